"""Call transfer against scripted phones with the media at a real mg. As
transferor: blind (hang-up within 2 s) and attended (consultation call,
REFER with Replaces, the replaced call ended) with a transferee that
really calls the target, and each failure (REFER refused, NOTIFY 486 or
503, no NOTIFY, the held party leaving) ringing the held party back, or
on a busy line putting it back in the pending list. As
transferee: REFER in CONNECTED and in HELD, the target answering or
failing, the referrer hanging up at each step, a second REFER refused.
Every flow ends with nothing left behind."""
import os
import re
import urllib.parse

import pytest

import zeqtest

from callkit import ACK_2XX, invite_from, recv, reply, scenario, send
from flowkit import Baresip
from sippeer import Msg
from suppkit import is_hold, shared_line


@pytest.fixture(scope="module")
def line(tmp_path_factory):
    # A transfer without outcome is given up after 2 s here.
    yield from shared_line(tmp_path_factory, "transfer", store={"SIP_TRANSFER_WAIT": "2"},
                           args=["-l", "u100", "-p", "secret"])


@pytest.fixture(autouse=True)
def clean(line):
    yield
    line.end_flow()


def held_for_transfer(line, alice, target):
    """alice answered, the transfer key holds her, target dialled."""
    a = line.answered_call(alice)
    line.key(":transfer", r"^dl$")
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    line.key(target, r"^display HANGUP FOR BLNDXFR$")
    return a


def refer_to(msg):
    return urllib.parse.unquote(msg.get("Refer-To") or msg.get("Refer-to"))


# ---- transferor ------------------------------------------------------------------

def test_blind_transfer_the_transferee_calls_the_target(line):
    alice, carol = line.phone("alice"), line.phone("carol")
    alice.follow_refer = True
    a = held_for_transfer(line, alice, carol.target())
    line.key("hu", r"^idle$")
    refer = alice.wait_request("REFER", d=a)
    assert carol.target() in refer_to(refer) and "Replaces" not in refer_to(refer)
    # alice calls carol and reports 200: the agent ends its call with alice.
    new = carol.incoming()
    alice.wait_request("BYE", d=a)
    assert alice.wait_transferred().call_id == new.call_id
    alice.bye(alice.wait_transferred())


def test_attended_transfer_replaces_the_consultation_call(line):
    alice, carol = line.phone("alice"), line.phone("carol")
    alice.follow_refer = True
    a = held_for_transfer(line, alice, carol.target())
    at = line.mark()
    # Off hook for 2 s: the consultation call to carol.
    consult = carol.incoming(timeout=4)
    line.wait_msg(r"^CONNECTED$", after=at)
    line.key("hu", r"^idle$")
    refer = alice.wait_request("REFER", d=a)
    target = refer_to(refer)
    m = re.search(r"Replaces=([^;&>]+);to-tag=([^;&>]+);from-tag=([^;&>]+)", target)
    assert m, target
    # Seen from carol: to-tag is her own tag, from-tag the agent's (RFC 3891).
    assert m.groups() == (consult.call_id, consult.local_tag, consult.remote_tag)
    # The new call from alice replaced the consultation call: carol ended it.
    carol.wait(lambda: len(carol.calls_in) == 2 and carol.calls_in[1].replaces, what="replacing INVITE")
    carol.wait_response("BYE", 200, d=consult)
    alice.wait_request("BYE", d=a)
    alice.bye(alice.wait_transferred())


def test_refer_challenge_is_answered_in_the_refers_own_dialog(line):
    alice, carol = line.phone("alice"), line.phone("carol")
    alice.refer_reply = 407
    a = held_for_transfer(line, alice, carol.target())
    at = line.mark()
    consult = carol.incoming(timeout=4)
    line.wait_msg(r"^CONNECTED$", after=at)
    line.key("hu", r"^idle$")
    first = alice.wait_request("REFER", d=a, count=1)
    again = alice.wait_request("REFER", d=a, count=2)
    assert again.get("Proxy-Authorization"), again.raw
    assert (again.call_id(), Msg.tag(again.get("From")), Msg.tag(again.get("To"))) == \
        (a.call_id, a.remote_tag, a.local_tag)
    assert again.cseq()[0] > first.cseq()[0]
    assert not consult.received("REFER")
    # The target took the call: the consultation call ends, then the held party's.
    carol.bye(consult)
    alice.notify(a, "SIP/2.0 200 OK\r\n")
    alice.wait_request("BYE", d=a)


FAILURES = {
    "refer-403": dict(refer_reply=403),
    "notify-486": dict(sipfrags=["SIP/2.0 180 Ringing\r\n", "SIP/2.0 486 Busy Here\r\n"]),
    "notify-503": dict(sipfrags=["SIP/2.0 503 Service Unavailable\r\n"]),
    "no-notify": dict(sipfrags=[]),
}


@pytest.mark.parametrize("case", list(FAILURES), ids=list(FAILURES))
def test_failed_blind_transfer_rings_the_held_party_back(line, case):
    alice, carol = line.phone("alice"), line.phone("carol")
    spec = FAILURES[case]
    alice.refer_reply = spec.get("refer_reply", 202)
    a = held_for_transfer(line, alice, carol.target())
    at = line.mark()
    line.key("hu", r"^idle$")
    alice.wait_request("REFER", d=a)
    for frag in spec.get("sipfrags", []):
        alice.notify(a, frag, state="active" if frag.split()[1].startswith("1") else "terminated")
        alice.wait_response("NOTIFY", 200, d=a)
    # The line rings with the held party; picking up resumes her.
    line.wait_msg(r"^display TRANSFER FAILED$", after=at, timeout=4)
    line.key("hd", r"^callstate alice,")
    resume = alice.wait_request("INVITE", d=a, count=2)
    assert "a=sendrecv" in resume.body
    assert not carol.calls_in
    line.key("hu")
    alice.wait_request("BYE", d=a)


def test_failed_transfer_on_a_busy_line_puts_the_held_party_back_in_the_list(line):
    alice, bob, carol = line.phone("alice"), line.phone("bob"), line.phone("carol")
    a = held_for_transfer(line, alice, carol.target())
    line.key("hu", r"^idle$")
    alice.wait_request("REFER", d=a)
    # The user takes another call before the transfer's outcome.
    b = line.answered_call(bob)
    at = line.mark()
    alice.notify(a, "SIP/2.0 486 Busy Here\r\n", state="terminated")
    alice.wait_response("NOTIFY", 200, d=a)
    # No ring-back on a busy line: the held party is pending again.
    line.wait_msg(r"^SCRI alice pending$", after=at, timeout=4)
    zeqtest.wait_until(lambda: line.alive() == (2, 0), what="the session gone, both calls kept")
    assert not any("TRANSFER FAILED" in m for m in line.msgs()[at:])
    # The flash swaps to her: bob held, alice resumed.
    line.key("hf", r"^callstate alice,")
    assert is_hold(bob.wait_request("INVITE", d=b, count=1))
    assert "a=sendrecv" in alice.wait_request("INVITE", d=a, count=2).body
    assert not carol.calls_in


def notify_from_sipp(cseq, sipfrag, state):
    """An in-dialog NOTIFY of the refer subscription from the sipp caller."""
    return f"""
NOTIFY sip:100@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Alice" <sip:alice@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:100@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: {cseq} NOTIFY
Contact: <sip:alice@[local_ip]:[local_port]>
Event: refer
Subscription-State: {state}
Max-Forwards: 70
Content-Type: message/sipfrag
Content-Length: [len]

{sipfrag}"""


def transferred_by_sipp(notifies):
    """sipp as the held party: calls the line, is held, takes the REFER and
    reports with the NOTIFYs (pause in ms before each, sipfrag, state); the
    last one is the 200, after which the line's BYE is awaited."""
    steps = [send(invite_from(caller="alice", display="Alice")), recv("100", optional="true"),
             recv("180"), recv("200", rrs="true"), send(ACK_2XX),
             recv("INVITE"), send(reply(200, "OK", sdp=True, tag=False)), recv("ACK"),
             recv("REFER"), send(reply(202, "Accepted", tag=False))]
    for i, (pause, frag, state) in enumerate(notifies):
        if pause:
            steps.append(f'<pause milliseconds="{pause}"/>')
        steps += [send(notify_from_sipp(2 + i, frag, state)), recv("200")]
    steps += [recv("BYE", timeout="5000"), send(reply(200, "OK", tag=False))]
    return scenario("transferred", "\n".join(steps))


def sipp_transfers(line, name, notifies):
    """The sipp held party's call answered, held and blind-transferred (the
    user hangs up); sipp and the controller's mark after the hang-up."""
    at = line.mark()
    alice = line.sipp(name, transferred_by_sipp(notifies))
    line.wait_msg(r"^rg\d$", after=at)
    line.key("hd", r"^CONNECTED$")
    line.key(":transfer", r"^dl$")
    line.key(line.phone("carol").target(), r"^display HANGUP FOR BLNDXFR$")
    at = line.mark()
    line.key("hu", r"^idle$")
    return alice, at


RINGING = "SIP/2.0 180 Ringing"
# The target rings longer than the 2 s wait; the transfer must not fail.
LONG_RINGS = {
    # NOTIFYs keep coming: each one restarts the wait.
    "notifies-restart-the-wait": [(0, "SIP/2.0 100 Trying", "active"), (1200, RINGING, "active"),
                                  (1200, RINGING, "active"), (1200, RINGING, "active"),
                                  (1200, "SIP/2.0 200 OK", "terminated;reason=noresource")],
    # One NOTIFY whose subscription lasts 10 s: the wait lasts that long.
    "subscription-expires": [(0, RINGING, "active;expires=10"),
                             (3000, "SIP/2.0 200 OK", "terminated;reason=noresource")],
}


@pytest.mark.parametrize("case", list(LONG_RINGS), ids=list(LONG_RINGS))
def test_transfer_target_ringing_long_is_waited_for(line, case):
    alice, at = sipp_transfers(line, "alice-sipp", LONG_RINGS[case])
    # The 200 NOTIFY ends the call with alice: BYE, no failure on the line.
    assert alice.wait() == 0, alice.proc.log()[-3000:]
    assert not any("TRANSFER FAILED" in m for m in line.msgs()[at:]), line.msgs()[at:]


def test_transfer_success_after_it_was_given_up_still_completes(line):
    # Silent for longer than the wait: the transfer is given up and the line
    # rings the held party back; then the target answers after all.
    alice, at = sipp_transfers(line, "alice-late", [
        (0, "SIP/2.0 100 Trying", "active"), (3500, "SIP/2.0 200 OK", "terminated;reason=noresource")])
    line.wait_msg(r"^display TRANSFER FAILED$", after=at, timeout=4)
    rang = line.mark()
    # The late 200: BYE to alice, and the ringing line is told she is gone.
    assert alice.wait() == 0, alice.proc.log()[-3000:]
    line.wait_msg(r"^idle$", after=rang)
    zeqtest.wait_until(lambda: line.alive() == (0, 0), what="no call or session left")


def test_held_party_leaving_before_the_refer_answer_ends_the_session(line):
    alice, carol = line.phone("alice"), line.phone("carol")
    alice.refer_reply = None  # the REFER stays unanswered
    a = held_for_transfer(line, alice, carol.target())
    line.key("hu", r"^idle$")
    alice.wait_request("REFER", d=a)
    alice.bye(a)
    alice.wait_response("BYE", 200, d=a)
    line.settle(timeout=4)


# ---- transferee ------------------------------------------------------------------

def transferee_setup(line, held):
    alice, carol = line.phone("alice"), line.phone("carol")
    a = line.answered_call(alice)
    if held:
        alice.reinvite(a, hold=True)
        alice.wait_response("INVITE", 200, d=a)
        line.agent.wait_log(r"on_connected_lne_held")
    return alice, carol, a


@pytest.mark.parametrize("held", [False, True], ids=["connected", "held"])
def test_refer_target_answers_and_the_line_takes_the_new_call(line, held):
    alice, carol, a = transferee_setup(line, held)
    at = line.mark()
    chans_before = len(line.mg.stats()["chans"])
    alice.refer(a, carol.uri())
    alice.wait_response("REFER", 202, d=a)
    first = alice.wait_request("NOTIFY", d=a, count=1)
    assert "SIP/2.0 100 Trying" in first.body and "refer" in first.get("Event")
    c = carol.incoming()
    last = alice.wait_request("NOTIFY", d=a, count=2)
    assert last.body.startswith("SIP/2.0 200 OK") and "terminated" in last.get("Subscription-State")
    line.wait_msg(r"^callstate carol,", after=at)
    # The referrer's call is ended 2 s later; the line stays with carol.
    alice.wait_request("BYE", d=a, timeout=4)
    zeqtest.wait_until(lambda: len(line.mg.stats()["chans"]) == chans_before,
                       what="the referrer's channel closed")
    assert line.enables()[-1] == 1
    line.key("hu")
    carol.wait_request("BYE", d=c)


def test_refer_target_fails_and_the_line_keeps_the_referrer(line):
    alice, carol, a = transferee_setup(line, held=False)
    carol.answer = 480
    mark = len(line.enables())
    alice.refer(a, carol.uri())
    alice.wait_response("REFER", 202, d=a)
    last = alice.wait_request("NOTIFY", d=a, count=2)
    assert last.body.startswith("SIP/2.0 480")
    # The first call is heard again and stays the line's.
    line.agent.wait_log(r"event 3 in state 6")
    assert line.enables(mark)[-1] == 1
    line.key("hu")
    alice.wait_request("BYE", d=a)


@pytest.mark.parametrize("when", ["ringing", "answered"])
def test_referrer_hangs_up_during_the_transfer(line, when):
    alice, carol, a = transferee_setup(line, held=False)
    carol.answer = "ring"
    at = line.mark()
    alice.refer(a, carol.uri())
    alice.wait_response("REFER", 202, d=a)
    c = carol.incoming()
    # A second REFER while the first one runs is refused.
    alice.refer(a, carol.uri())
    alice.wait_response("REFER", 400, d=a)
    if when == "ringing":
        alice.bye(a)
        alice.wait_response("BYE", 200, d=a)
        carol.answer_call(c)
    else:
        carol.answer_call(c)
        alice.wait_request("NOTIFY", d=a, count=2)
        alice.bye(a)
        alice.wait_response("BYE", 200, d=a)
    line.wait_msg(r"^callstate carol,", after=at)
    line.key("hu")
    carol.wait_request("BYE", d=c)


# ---- a real transferee -------------------------------------------------------------

@pytest.mark.skipif(not os.path.exists("/usr/bin/baresip"), reason="baresip not installed")
def test_baresip_as_transferee_calls_the_target(line):
    carol = line.phone("carol")
    phone = Baresip(line.procs, line.root, name="baresip-transferee", modules=("menu",))
    try:
        at = line.mark()
        line.dial(phone.uri().replace("sip:", ""))
        line.wait_msg(r"^CONNECTED$", after=at)
        # Held for the transfer (baresip answers our sendonly offer), then
        # handed to carol: baresip calls her and reports it by NOTIFY.
        line.key(":transfer", r"^dl$")
        line.key(carol.target(), r"^display HANGUP FOR BLNDXFR$")
        line.key("hu", r"^idle$")
        c = carol.incoming(timeout=10)
        carol.wait(lambda: c.state == "confirmed", timeout=10, what="baresip's ACK")
        line.agent.wait_log(r"event 7 in state [23]", timeout=10)
        line.settle(timeout=8)
        carol.bye(c)
        carol.wait_response("BYE", 200, d=c)
    finally:
        phone.proc.stop()
