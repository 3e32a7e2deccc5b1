"""The line's conference with the board simulator: mg mixes two conference
legs with the line's own voice, which is its DSP channel's GSM side. Each
party hears the two others and never itself."""
import socket
import threading

import zeqtest
from mgproto import Chrec, Mg, RtpPeer, exchange, g711_decode, g711_encode, goertzel_ratio, tone, ulaw_fmt

GSM, LEG_A, LEG_B = 700, 440, 1000


class GsmSide(threading.Thread):
    """The GSM side of DSP channel 0: answers every 10 ms frame it hears
    with 10 ms of its own tone, as the GSM simulator's far party does."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.connect(str(root.p("/var/run/boardsim/gsm0")))
        self.sock.settimeout(0.5)
        self.heard, self.n, self.stop = [], 0, False

    def run(self):
        while not self.stop:
            try:
                f = self.sock.recv(256)
            except socket.timeout:
                continue
            if not f:
                return
            self.heard.extend(g711_decode(f, 8))
            self.sock.send(g711_encode(tone(GSM, 80, 6000, self.n), 8))
            self.n += 80


def share(samples, freq):
    return goertzel_ratio(samples, freq)


def test_conference_legs_and_the_gsm_side_hear_each_other(procs, root):
    board = zeqtest.BoardSim(procs, root, channels=1)
    mg = Mg(procs, root, "--lines", "1", "--detect", "none")
    gsm = GsmSide(root)
    gsm.start()
    c = mg.connect(0)
    peers = []
    for cid, freq in ((1, LEG_A), (2, LEG_B)):
        p = RtpPeer(freq=freq)
        local = c.open(Chrec(cid)).addr[0]
        c.set(cid, Chrec(cid, addr=[None, None, p.addr, None], fmt=ulaw_fmt()))
        c.enable(cid, 2)
        p.to = local
        peers.append(p)
    zeqtest.wait_until(lambda: "voip0:voice" in board.ok("nodes"), what="mg on the DSP channel")
    exchange(peers, 2.0)
    gsm.stop = True
    a, b = peers[0].audio()[-8000:], peers[1].audio()[-8000:]
    g = gsm.heard[-8000:]
    for who, heard, present, absent in (("leg A", a, (GSM, LEG_B), LEG_A), ("leg B", b, (GSM, LEG_A), LEG_B),
                                        ("the GSM side", g, (LEG_A, LEG_B), GSM)):
        assert len(heard) == 8000, who
        assert all(share(heard, f) > 0.2 for f in present), (who, [share(heard, f) for f in (GSM, LEG_A, LEG_B)])
        assert share(heard, absent) < 0.05, (who, [share(heard, f) for f in (GSM, LEG_A, LEG_B)])
    for p in peers:
        p.close()
    gsm.join(2)
