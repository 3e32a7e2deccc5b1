"""The agent's SIP traffic through a relay server of our own (tests/system/
socks5.py): the challenge method with its scrambling, registration at a
sipp registrar through the tunnel, the keep-alives on the UDP path, the
walk to the next server of the list, a datagram from a stranger, the
end of the process when no server can be bound, a refused request named
by its reply code, and random local ports that differ from one start to
the next."""
import socket
import struct

import pytest

from regbox import Box
from sippreg import answer, recv, scenario
from socks5 import ACK, Socks5
from zeqtest import SippUas, bin_path, free_port, wait_until


@pytest.fixture
def relay():
    made = []

    def make(**kw):
        s = Socks5(**kw)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


def registrar(procs, root):
    return SippUas(procs, root, "registrar", scenario("reg", recv("REGISTER"), answer(200)))


def relay_args(servers, encrypt=True):
    args = ["--relay-server", servers, "--relay-user", "zeq"]
    return args + (["--relay-encrypt"] if encrypt else [])


def test_registers_through_the_challenge_method_with_scrambling(procs, root, relay):
    srv = relay(method=173)
    sipp = registrar(procs, root)
    # The relay password comes from the store, never from the command line.
    box = Box(procs, root, [dict(digits=100, server=sipp.server)],
              args=relay_args(srv.server), store={"SIP_RELAY_PASSWD": "s3cret"})
    try:
        assert sipp.wait() == 0, sipp.report()
        box.wait_log(r"LNE_CONNECT|registered", timeout=10.0)
    finally:
        box.close()
    assert srv.digest_ok and srv.scramble != 0
    out = [p for d, p in srv.relayed if d == "out"]
    assert out and out[0].startswith(b"REGISTER sip:"), out[:1]
    assert any(p.startswith(b"SIP/2.0 200") for d, p in srv.relayed if d == "in")
    log = box.log()
    assert "the new encrypt method enabled" in log
    assert "s3cret" not in log
    # Our Via and Contact name the relay's address and our data port.
    assert f"udp bind succeed: 127.0.0.1:{srv.client[1]}/{srv.udp.getsockname()[1]}" in log
    assert f"Via: SIP/2.0/UDP 127.0.0.1:{srv.client[1]}" in out[0].decode()
    # The login's keep-alive came on both paths.
    assert srv.ctl_keepalives >= 1 and srv.udp_keepalives >= 1


def test_relay_keepalive_on_the_udp_path_is_acknowledged(procs, root, relay):
    srv = relay(method=2, password="pw2")
    box = Box(procs, root, [dict(digits=100, server="127.0.0.1:9")],
              args=["--relay-passwd", "pw2", *relay_args(srv.server, encrypt=False)])
    try:
        box.wait_log(r"udp bind succeed")
        wait_until(lambda: srv.client is not None, what="association")
        srv.send_udp_keepalive()
        wait_until(lambda: srv.udp_acks >= 1, what="acknowledgement")
        # A well-formed tunnelled datagram from a stranger is dropped.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(bytes([0, 0, 0, 1, 127, 0, 0, 1]) + struct.pack("!H", 5060) +
                 b"OPTIONS sip:100@127.0.0.1 SIP/2.0\r\n\r\n", srv.client)
        s.close()
        box.wait_log(r"not the relay, dropped")
        assert "pw2" not in box.log()
    finally:
        box.close()


def test_walks_to_the_next_relay_server(procs, root, relay):
    srv = relay(method=173)
    closed = free_port()  # nothing listens there: refused at once, tried 5 times
    # An entry without a port takes --relay-port.
    box = Box(procs, root, [dict(digits=100, server="127.0.0.1:9")],
              args=[*relay_args(f"127.0.0.1,{srv.server}"), "--relay-port", closed],
              store={"SIP_RELAY_PASSWD": "s3cret"})
    try:
        box.wait_log(r"udp bind succeed")
        log = box.log()
        assert f"trying relay server: 127.0.0.1:{closed}" in log
        assert log.count("relay login failed") == 5
        assert f"trying relay server: {srv.server}" in log
    finally:
        box.close()


def test_no_relay_server_bound_ends_the_process(procs, root, relay):
    srv = relay(method=173, password="other")  # the digest will not match
    p = procs.start("sipagent", [bin_path("sipagent"), "-u", "100", "--p2p",
                                 "--relay-passwd", "s3cret", *relay_args(srv.server)])
    assert p.proc.wait(20) == 255
    log = p.log()
    assert log.count("relay login failed") == 5
    assert "cannot bind relay socket!" in log
    assert srv.digest_ok is False


def refused_agent(procs, srv, name):
    """An agent whose every request the relay refuses: it ends after five logins."""
    p = procs.start(name, [bin_path("sipagent"), "-u", "100", "--p2p",
                           "--relay-passwd", "s3cret", *relay_args(srv.server)])
    assert p.proc.wait(20) == 255
    return p.log()


def test_refused_request_is_logged_with_the_meaning_of_its_reply_code(procs, root, relay):
    srv = relay(method=173, reply=7)
    log = refused_agent(procs, srv, "sipagent")
    assert log.count("relay login failed: Command not supported (reply 7)") == 5, log[-2000:]
    assert "Argument list too long" not in log


def test_random_local_port_differs_from_one_start_to_the_next(procs, root, relay):
    # Each start draws five ports (one per login); two starts must not draw the same.
    srv = relay(method=173, reply=1)
    refused_agent(procs, srv, "first")
    refused_agent(procs, srv, "second")
    ports = [struct.unpack("!H", r[8:10])[0] for r in srv.requests]
    assert len(ports) == 10
    assert ports[:5] != ports[5:], ports


def n2c(data, decode=False):
    """The N2C cipher with the built-in substitution (b * 167 + 91)."""
    enc = [(b * 167 + 91) & 0xFF for b in range(256)]
    if not decode:
        return struct.pack("!HH", 1, len(data)) + bytes(enc[b] for b in data)
    dec = [0] * 256
    for b, e in enumerate(enc):
        dec[e] = b
    assert data[:2] == b"\x00\x01" and struct.unpack("!H", data[2:4])[0] == len(data) - 4
    return bytes(dec[b] for b in data[4:])


def test_signalling_cipher_rides_inside_the_tunnel_both_ways(procs, root, relay, udp_peer):
    srv = relay(method=173)
    reg = udp_peer()
    box = Box(procs, root, [dict(digits=100, server=f"127.0.0.1:{reg.port}")],
              args=[*relay_args(srv.server), "--n2c-crypt"], store={"SIP_RELAY_PASSWD": "s3cret"})
    try:
        d, addr = reg.wait_datagram(lambda d, a: d[:2] == b"\x00\x01")
        # Unscrambled by the relay, still ciphered: the relay never saw plain SIP.
        assert not any(p.startswith(b"REGISTER") for _, p in srv.relayed)
        text = n2c(d, decode=True).decode()
        assert text.startswith("REGISTER sip:")
        heads = [l for l in text.split("\r\n") if l.split(":")[0] in ("Via", "From", "Call-ID", "CSeq", "Contact")]
        to = next(l for l in text.split("\r\n") if l.startswith("To:"))
        ok = "\r\n".join(["SIP/2.0 200 OK", *heads, to + ";tag=r1", "Expires: 60",
                          "Content-Length: 0", "", ""])
        reg.send(n2c(ok.encode()), addr)
        box.wait_log(r"LNE_CONNECT", timeout=10.0)
    finally:
        box.close()
