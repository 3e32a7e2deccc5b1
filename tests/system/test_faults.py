"""Faults around the agent during calls: the media gateway killed and
started again, the line controller restarted, and a SIP path that loses a
tenth of its datagrams. The line must come back and carry the next call
with its media; calls over the lossy path complete through retransmissions."""
import os
import random
import signal
import socket
import threading

from flowkit import Line, box, cdr, sipp  # noqa: F401 (fixtures)
from mgproto import Mg
from zeqtest import FakeLineController, free_port, wait_until

PCMU = {"media_c": "127.0.0.1", "pt": 0, "codec": "PCMU"}


def call_with_media(b, far):
    """One call to far: connected, its channel opened, set and switched on
    at mg, ended by the user."""
    ln = b.line
    mark = b.mg_mark()
    b.dial(far.uri())
    ln.expect("CONNECTED")
    assert b.chan_kinds(mark)[:3] == ["open", "set", "enable 1"]
    ln.send("hu")
    ln.expect("idle", cdr("O", "200"))
    far.passed()
    b.wait_closed(mark)


def test_gateway_killed_in_a_call_and_started_again(box, sipp):
    b = box()
    ln = b.line
    far = sipp("far", "uas_answer.xml", media=True, keys=PCMU)
    b.dial(far.uri())
    ln.expect("CONNECTED")
    b.agent.mark()
    greeted = b.agent.log().count("type: zeq-mg")
    os.kill(b.mg.proc.pid, signal.SIGKILL)
    b.mg.proc.proc.wait(5)
    b.mg = Mg(b.procs, b.root, "--lines", "1", name="mg2")
    wait_until(lambda: b.agent.log().count("type: zeq-mg") > greeted, timeout=10.0,
               what="the agent greeted the new gateway")
    # The call is still there to be ended properly.
    ln.send("hu")
    ln.expect("idle", cdr("O", "200"))
    far.passed()
    call_with_media(b, sipp("far2", "uas_answer.xml", media=True, keys=PCMU))
    assert b.agent.alive()


def test_line_controller_restarted(box, sipp):
    b = box()
    b.ctls[0].close()
    # While the controller is away, the agent's messages go nowhere.
    b.ctls[0] = FakeLineController(b.root, 0)
    b.lines[0] = Line(b.ctls[0])
    call_with_media(b, sipp("far", "uas_answer.xml", media=True, keys=PCMU))
    assert b.agent.alive()


class LossyRelay:
    """A UDP relay between the agent and one far end that drops every
    datagram with probability `loss` (a fixed seed: the same datagrams are
    lost on every run). The agent talks to `port`; the far end sees the
    relay's other socket as the agent."""

    def __init__(self, far_port, loss=0.1, seed=15):
        self.near = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.near.bind(("127.0.0.1", 0))
        self.port = self.near.getsockname()[1]
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.out.bind(("127.0.0.1", 0))
        self.far = ("127.0.0.1", far_port)
        self.agent = None
        self.loss = loss
        self.rng = random.Random(seed)
        self.passed = self.dropped = 0
        self._stop = False
        self._lock = threading.Lock()
        self._threads = [threading.Thread(target=self._pump, args=(s,), daemon=True)
                         for s in (self.near, self.out)]
        for t in self._threads:
            t.start()

    def _pump(self, sock):
        sock.settimeout(0.05)
        while not self._stop:
            try:
                d, a = sock.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            if sock is self.near:
                self.agent = a
                dest, via = self.far, self.out
            else:
                dest, via = self.agent, self.near
            with self._lock:
                drop = self.rng.random() < self.loss
            if drop or dest is None:
                self.dropped += 1
                continue
            self.passed += 1
            via.sendto(d, dest)

    def close(self):
        self._stop = True
        for t in self._threads:
            t.join(1.0)
        self.near.close()
        self.out.close()


def test_calls_complete_over_a_path_losing_a_tenth(box, sipp):
    far_port = free_port()
    relay = LossyRelay(far_port)
    try:
        b = box()
        far = sipp("far", "uas_answer_relayed.xml", media=True, keys=PCMU, calls=3,
                   port=far_port, fill={"contact_port": relay.port})
        ln = b.line
        for _ in range(3):
            mark = b.mg_mark()
            b.dial(f"sip:200@127.0.0.1:{relay.port}")
            ln.expect("CONNECTED", timeout=15.0)
            assert b.chan_kinds(mark)[:3] == ["open", "set", "enable 1"]
            ln.send("hu")
            ln.expect("idle", cdr("O", "200"), timeout=15.0)
        far.passed(timeout=30.0)
        assert relay.dropped > 0, "the relay lost nothing"
        # Seven datagrams make a call here: more crossed, so lost ones were sent again.
        assert relay.passed + relay.dropped > 7 * 3
    finally:
        relay.close()
