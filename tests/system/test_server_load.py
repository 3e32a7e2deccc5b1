"""Load on the server side of a box with a small cap on server transactions
waiting for an answer (SIP_MAX_SERVER_TRANS): answered transactions are not
counted, so calls at a steady rate are never refused; a flood of requests,
forged To tags or not, neither keeps a call out nor refuses a dialog's BYE;
a copy of a request after its final answer still gets that answer."""
import re
import time

import callkit
from zeqtest import UdpPeer

CAP = 8
FLOOD = 300

CALL = callkit.call_then_bye(20, ring=False)


def message(port, peer, branch, to_tag=""):
    to = f"<sip:100@127.0.0.1:{port}>" + (f";tag={to_tag}" if to_tag else "")
    body = "flood"
    return (f"MESSAGE sip:100@127.0.0.1:{port} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{peer.port};branch=z9hG4bK{branch}\r\n"
            f"From: <sip:flood@127.0.0.1:{peer.port}>;tag=fl{branch}\r\n"
            f"To: {to}\r\nCall-ID: {branch}@flood\r\nCSeq: 1 MESSAGE\r\n"
            f"Max-Forwards: 70\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\n\r\n{body}")


def flood(box, peer, to_tag=""):
    """FLOOD MESSAGEs, each answered before the next goes: their statuses."""
    statuses = []
    for i in range(FLOOD):
        b = f"m{to_tag}{i}"
        peer.send(message(box.port, peer, b, to_tag), ("127.0.0.1", box.port))
        d, _ = peer.wait_datagram(lambda d, a: f"branch=z9hG4bK{b}".encode() in d)
        statuses.append(int(d.split(b" ", 2)[1]))
    return statuses


def refusals(box):
    return len(re.findall(r"server transactions full", box.agent.log()))


def test_calls_at_a_steady_rate_are_never_refused(procs, root):
    box = callkit.Box(procs, root, store={"SIP_MAX_SERVER_TRANS": CAP})
    stop = box.auto_answer()
    try:
        # Four times the cap in calls, one after the other at 10 per
        # second: every BYE's transaction has answered and is not counted.
        s = box.sipp("rate", CALL, args=("-m", str(4 * CAP), "-r", "10", "-l", "1"))
        assert s.wait(timeout=30.0) == 0, s.proc.log()[-3000:]
        assert refusals(box) == 0
    finally:
        stop.set()
        box.close()


def test_a_call_gets_through_a_message_flood(procs, root):
    box = callkit.Box(procs, root, store={"SIP_MAX_SERVER_TRANS": CAP})
    stop = box.auto_answer()
    peer = UdpPeer()
    try:
        assert 503 not in flood(box, peer)
        s = box.sipp("call", CALL)
        assert s.wait() == 0, s.proc.log()[-3000:]
        assert refusals(box) == 0
    finally:
        peer.close()
        stop.set()
        box.close()


def test_forged_to_tag_flood_never_refuses_a_dialogs_bye(procs, root):
    box = callkit.Box(procs, root, store={"SIP_MAX_SERVER_TRANS": CAP})
    peer = UdpPeer()
    try:
        s = box.answered_call(callkit.call_then_bye(2500))
        # Out-of-dialog MESSAGEs whose To tag matches no dialog of the agent,
        # before the far end's BYE, a request of the call's dialog.
        t0 = time.monotonic()
        flood(box, peer, to_tag="forged")
        assert time.monotonic() - t0 < 2.0, "the flood outlasted the call"
        assert s.wait() == 0, s.proc.log()[-3000:]
        box.wait_msg(r"^display CALL END$")
    finally:
        peer.close()
        box.close()


def test_copy_after_the_final_answer_gets_the_same_answer(procs, root):
    box = callkit.Box(procs, root, store={"SIP_MAX_SERVER_TRANS": CAP})
    peer = UdpPeer()
    try:
        peer.send(message(box.port, peer, "copy"), ("127.0.0.1", box.port))
        first, _ = peer.wait_datagram(lambda d, a: b"branch=z9hG4bKcopy" in d)
        assert first.startswith(b"SIP/2.0 200 ")
        for _ in range(2):
            peer.send(message(box.port, peer, "copy"), ("127.0.0.1", box.port))
            again, _ = peer.wait_datagram(lambda d, a: b"branch=z9hG4bKcopy" in d)
            assert again == first
        # The copies were answered from the kept answer: one MESSAGE taken.
        assert len(re.findall(r"new transaction!", box.agent.log())) == 1
    finally:
        peer.close()
        box.close()
