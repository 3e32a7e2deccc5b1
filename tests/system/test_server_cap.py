"""The cap on live server transactions (SIP_MAX_SERVER_TRANS): beyond it a
new request is refused with 503 and keeps nothing, copies of what is held
are still answered by their transactions, and the agent's registration and
calls carry on."""
import re

import callkit
from callkit import ACK_2XX, in_dialog, invite_from, recv, scenario, send
from regbox import Box as RegBox
from sippreg import answer, pause, scenario as reg_scenario
from sippreg import recv as reg_recv
from zeqtest import SippUas, UdpPeer

CAP = 4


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


def fill(port, peer):
    """New requests until the agent refuses one: the To tags of those it
    took, and the branch it refused."""
    taken = {}
    for i in range(CAP + 2):
        b = f"fill{i}"
        peer.send(request("PUBLISH", port, peer, b, i + 1), ("127.0.0.1", port))
        status, tag = answer_of(peer, b)
        if status == 503:
            return taken, b
        assert status == 501
        taken[b] = tag
    raise AssertionError(f"no 503 after {len(taken)} requests held")


def check_full(port, peer):
    taken, refused = fill(port, peer)
    assert 0 < len(taken) <= CAP
    # The refused request keeps nothing: a copy is refused again.
    peer.send(request("PUBLISH", port, peer, refused, 99), ("127.0.0.1", port))
    assert answer_of(peer, refused)[0] == 503
    # A copy of a held request is answered by its transaction: same answer.
    first = next(iter(taken))
    peer.send(request("PUBLISH", port, peer, first, 1), ("127.0.0.1", port))
    assert answer_of(peer, first) == (501, taken[first])


def test_full_agent_refuses_new_requests_and_keeps_registering(procs, root):
    # "Expires: 0" granted: the agent refreshes after 5 s, while full.
    sipp = SippUas(procs, root, "reg", reg_scenario(
        "reg", reg_recv("REGISTER"), answer(200, extra=["Expires: 0"]), pause(3000),
        reg_recv("REGISTER", timeout=6000), answer(200, extra=["Expires: 60"])))
    box = RegBox(procs, root, [dict(digits=100, server=sipp.server, expires=10)],
                 store={"SIP_MAX_SERVER_TRANS": CAP})
    peer = UdpPeer()
    try:
        box.wait_log(r"LNE_CONNECT")
        check_full(box.port, peer)
        assert sipp.wait(timeout=15.0) == 0, sipp.report()
    finally:
        peer.close()
        box.close()


def test_call_ends_and_new_call_is_placed_while_full(procs, root):
    box = callkit.Box(procs, root, store={"SIP_MAX_SERVER_TRANS": CAP})
    peer = UdpPeer()
    try:
        s = box.sipp("uac", scenario("uac", "\n".join([
            send(invite_from()), recv("100", optional="true"), recv("180"),
            recv("200", rrs="true"), send(ACK_2XX), '<pause milliseconds="1500"/>',
            send(in_dialog("BYE", 2)), recv("200")])))
        box.wait_msg(r"^rg1$")
        box.ctl.send("hd")
        box.wait_msg(r"^CONNECTED$")
        check_full(box.port, peer)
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
