"""The cap on server transactions waiting for the agent's answer
(SIP_MAX_SERVER_TRANS): beyond it a new request is refused with 503 and
keeps nothing, copies of what is held are still answered by their
transactions, and the agent's registration and calls carry on. Answered
transactions are not counted (their answers are kept apart for copies):
calls at a steady rate and floods of answered requests never fill it, and
the requests of a call have room of their own."""
import re

import callkit
from regbox import Box as RegBox
from sippreg import answer, pause, scenario as reg_scenario
from sippreg import recv as reg_recv
from zeqtest import SippUas, UdpPeer



def request(method, port, peer, branch, cseq, user="100", to_tag=""):
    to = f"<sip:{user}@127.0.0.1:{port}>" + (f";tag={to_tag}" if to_tag else "")
    return (f"{method} sip:{user}@127.0.0.1:{port} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{peer.port};branch=z9hG4bK{branch}\r\n"
            f"From: <sip:flood@127.0.0.1:{peer.port}>;tag=fl{branch}\r\n"
            f"To: {to}\r\nCall-ID: {branch}@flood\r\nCSeq: {cseq} {method}\r\n"
            f"Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n")


def answer_of(peer, branch):
    """(status, To tag) of the next answer to the request with this branch."""
    d, _ = peer.wait_datagram(lambda d, a: f"branch=z9hG4bK{branch}".encode() in d)
    text = d.decode("utf-8", "replace")
    status = int(text.split(" ", 2)[1])
    tag = re.search(r"^To:.*;tag=([^;\r\n]+)", text, re.M | re.I)
    return status, tag.group(1) if tag else ""


SDP = ("v=0\r\no=flood 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")


def invite(port, peer, branch, user="100"):
    return (f"INVITE sip:{user}@127.0.0.1:{port} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{peer.port};branch=z9hG4bK{branch}\r\n"
            f"From: <sip:flood@127.0.0.1:{peer.port}>;tag=fl{branch}\r\n"
            f"To: <sip:{user}@127.0.0.1:{port}>\r\nCall-ID: {branch}@flood\r\n"
            f"CSeq: 1 INVITE\r\nContact: <sip:flood@127.0.0.1:{peer.port}>\r\n"
            f"Max-Forwards: 70\r\nContent-Type: application/sdp\r\n"
            f"Content-Length: {len(SDP)}\r\n\r\n{SDP}")


def ringing_of(peer, branch):
    """(status, To tag) of the first answer to an INVITE past its 100."""
    status, tag = answer_of(peer, branch)
    return answer_of(peer, branch) if status == 100 else (status, tag)


def fill(port, peer, cap):
    """New INVITEs, which wait for the line's answer, until the agent
    refuses one: the To tags of those it holds, and the branch it refused."""
    taken = {}
    for i in range(cap + 2):
        b = f"fill{i}"
        peer.send(invite(port, peer, b), ("127.0.0.1", port))
        status, tag = ringing_of(peer, b)
        if status == 503:
            return taken, b
        assert status == 180, status
        taken[b] = tag
    raise AssertionError(f"no 503 after {len(taken)} requests held")


def check_full(port, peer, cap):
    taken, refused = fill(port, peer, cap)
    assert 0 < len(taken) <= cap
    # The refused request keeps nothing: a copy is refused again, and so is
    # any other new request.
    peer.send(invite(port, peer, refused), ("127.0.0.1", port))
    assert answer_of(peer, refused)[0] == 503
    peer.send(request("PUBLISH", port, peer, "pub", 1), ("127.0.0.1", port))
    assert answer_of(peer, "pub")[0] == 503
    # A copy of a held request is answered by its transaction: same answer.
    first = next(iter(taken))
    peer.send(invite(port, peer, first), ("127.0.0.1", port))
    assert answer_of(peer, first) == (180, taken[first])


def test_full_agent_refuses_new_requests_and_keeps_registering(procs, root):
    # "Expires: 0" granted: the agent refreshes after 5 s, while full.
    sipp = SippUas(procs, root, "reg", reg_scenario(
        "reg", reg_recv("REGISTER"), answer(200, extra=["Expires: 0"]), pause(3000),
        reg_recv("REGISTER", timeout=6000), answer(200, extra=["Expires: 60"])))
    box = RegBox(procs, root, [dict(digits=100, server=sipp.server, expires=10)],
                 store={"SIP_MAX_SERVER_TRANS": 3})
    peer = UdpPeer()
    try:
        box.wait_log(r"LNE_CONNECT")
        box.wait_log(r"mg_map_print")  # the line's gateway: INVITEs can ring
        # A cap of 3: an INVITE's and a dialog's room of one each, and one
        # shared: the ringing call and one waiting call fill it.
        check_full(box.port, peer, 3)
        assert sipp.wait(timeout=15.0) == 0, sipp.report()
    finally:
        peer.close()
        box.close()


def test_call_ends_and_new_call_is_placed_while_full(procs, root):
    # A cap of 2: an INVITE's and a dialog's room of one each, nothing
    # shared: one waiting call fills it for everything but the dialog.
    box = callkit.Box(procs, root, store={"SIP_MAX_SERVER_TRANS": 2})
    peer = UdpPeer()
    try:
        s = box.answered_call(callkit.call_then_bye(1500))
        check_full(box.port, peer, 2)
        # The far end's BYE belongs to the call: it is served while full.
        assert s.wait() == 0, s.proc.log()[-3000:]
        box.wait_msg(r"^display CALL END$")
        at = box.mark()
        box.ctl.send("hu")
        box.wait_msg(r"^idle$", after=at)
        # The agent's own calls need no server transaction: one placed
        # while full is answered and ended.
        uas = box.uas("uas", callkit.uas_answer())
        at = box.mark()
        box.dial(uas.target())
        box.wait_msg(r"^CONNECTED$", after=at)
        box.ctl.send("hu")
        assert uas.wait() == 0, uas.proc.log()[-3000:]
    finally:
        peer.close()
        box.close()
