"""Hostile bodies on every path that reads a session description: an SDP
with LF-only line ends whose last media line has no payload list, in an
INVITE, the ACK of the answer, a re-INVITE, and in the 183 and 200 of an
outgoing call. A raw UDP far end sends the exact bytes; the agent answers,
keeps serving, and (in the sanitized build) reads nothing outside them."""
import re

import pytest

from callkit import Box
from zeqtest import UdpPeer, sip_options_answered

EVIL_SDP = ("v=0\no=f 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
            "m=audio 4000 RTP/AVP\n")
GOOD_SDP = ("v=0\r\no=f 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")


@pytest.fixture
def box(procs, root):
    b = Box(procs, root)
    yield b
    b.close()


@pytest.fixture
def far():
    u = UdpPeer()
    yield u
    u.close()


def status(d):
    m = re.match(rb"SIP/2.0 (\d{3})", d)
    return int(m.group(1)) if m else 0


def header(d, name):
    m = re.search(rb"^" + name.encode() + rb":\s*(.*?)\r$", d, re.M | re.I)
    return m.group(1).decode() if m else ""


class Dialog:
    """The far end's side of one call with the agent, in raw datagrams."""

    def __init__(self, far, agent_port, call_id):
        self.far = far
        self.agent = ("127.0.0.1", agent_port)
        self.call_id = call_id
        self.from_tag = "far" + call_id
        self.to = f"<sip:100@127.0.0.1:{agent_port}>"
        self.n = 0

    def request(self, method, cseq, body="", ctype="application/sdp", to=None):
        self.n += 1
        p = self.far.port
        head = (f"{method} sip:100@127.0.0.1:{self.agent[1]} SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP 127.0.0.1:{p};branch=z9hG4bK{self.call_id}{self.n}\r\n"
                f"From: <sip:far@127.0.0.1:{p}>;tag={self.from_tag}\r\n"
                f"To: {to or self.to}\r\nCall-ID: {self.call_id}@127.0.0.1\r\n"
                f"CSeq: {cseq} {method}\r\nContact: <sip:far@127.0.0.1:{p}>\r\n"
                f"Max-Forwards: 70\r\n")
        if body:
            head += f"Content-Type: {ctype}\r\n"
        self.far.send(f"{head}Content-Length: {len(body)}\r\n\r\n{body}", self.agent)

    def final(self, method, timeout=5.0):
        d, _ = self.far.wait_datagram(
            lambda d, a: status(d) >= 200 and header(d, "CSeq").endswith(method), timeout)
        return d


def test_invite_ack_and_reinvite_with_unterminated_media_line(box, far):
    """The offer itself, the ACK of an answered call and a re-INVITE in it
    each carry the body; the agent answers every request."""
    first = Dialog(far, box.port, "evil1")
    first.request("INVITE", 1, EVIL_SDP)
    refused = first.final("INVITE")
    assert status(refused) >= 300
    first.request("ACK", 1, to=header(refused, "To"))

    call = Dialog(far, box.port, "evil2")
    call.request("INVITE", 1, GOOD_SDP)
    box.wait_msg(r"^rg1$")
    box.ctl.send("hd")
    ok = call.final("INVITE")
    assert status(ok) == 200
    call.to = header(ok, "To")
    call.request("ACK", 1, EVIL_SDP)
    call.request("INVITE", 2, EVIL_SDP)
    assert status(call.final("INVITE")) >= 200
    call.request("ACK", 2)
    # An offer it cannot take may end the call from the agent's side first.
    call.request("BYE", 3)
    assert status(call.final("BYE")) in (200, 481)
    assert box.agent.alive() and sip_options_answered(box.port, timeout=2.0)


def test_early_and_final_answers_with_unterminated_media_line(box, far):
    """The agent's own call: the 183 and the 200 carry the body."""
    box.dial(f"2002@127.0.0.1:{far.port}")
    inv, agent = far.wait_datagram(lambda d, a: d.startswith(b"INVITE "), 10.0)
    head = b"\r\n".join(l for l in inv.split(b"\r\n\r\n")[0].split(b"\r\n")[1:]
                        if re.match(rb"(Via|From|To|Call-ID|CSeq):", l, re.I)).decode()
    head = head.replace("To: " + header(inv, "To"), "To: " + header(inv, "To") + ";tag=uas1")

    def answer(code, reason, body):
        far.send(f"SIP/2.0 {code} {reason}\r\n{head}\r\n"
                 f"Contact: <sip:2002@127.0.0.1:{far.port}>\r\n"
                 f"Content-Type: application/sdp\r\nContent-Length: {len(body)}\r\n\r\n{body}",
                 agent)

    answer(183, "Session Progress", EVIL_SDP)
    answer(200, "OK", EVIL_SDP)
    # The agent acknowledges the 200 (and may then end the call it cannot use).
    far.wait_datagram(lambda d, a: d.startswith(b"ACK "), 5.0)
    assert box.agent.alive() and sip_options_answered(box.port, timeout=2.0)
