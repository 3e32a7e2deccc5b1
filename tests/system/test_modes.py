"""The operation modes against scripted phones, one agent per mode: what
each mode does differently from the default set (immediate blind transfer,
blind transfer by hang-up and conference by REFER, the key transfer, the
flash signalled to the server, one held call and no waiting), and the
modes without a set of their own (6, 7) behaving as the default one."""
import re
import urllib.parse

import pytest

from suppkit import is_hold, shared_line


def mode_line(mode):
    @pytest.fixture(scope="module")
    def fixture(tmp_path_factory):
        yield from shared_line(tmp_path_factory, f"mode{mode}", args=["--mode", str(mode)])
    return fixture


mode1 = mode_line(1)
mode2 = mode_line(2)
mode3 = mode_line(3)
mode4 = mode_line(4)
mode5 = mode_line(5)
mode6 = mode_line(6)
mode7 = mode_line(7)


def refer_to(msg):
    return urllib.parse.unquote(msg.get("Refer-To") or msg.get("Refer-to"))


def held(line, alice):
    a = line.answered_call(alice)
    line.key(":hold", r"^display HOLDING$")
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    return a


def test_mode1_number_after_the_transfer_key_refers_at_once(mode1):
    line = mode1
    alice, carol = line.phone("alice"), line.phone("carol")
    a = line.answered_call(alice)
    line.key(":transfer", r"^dl$")
    at = line.mark()
    line.ctl.send(carol.target())
    refer = alice.wait_request("REFER", d=a)
    assert carol.target() in refer_to(refer) and "Replaces" not in refer_to(refer)
    line.wait_msg(r"^idle$", after=at)
    assert not any("BLNDXFR" in m for m in line.msgs()[at:])
    alice.notify(a, "SIP/2.0 200 OK\r\n")
    alice.wait_request("BYE", d=a)
    assert not carol.calls_in
    line.end_flow()


def test_mode2_consultation_placed_after_the_window_then_blind_transfer(mode2):
    line = mode2
    # carol answers nothing but 100: the line stays in DIALING.
    alice, carol = line.phone("alice"), line.phone("carol", answer="silent")
    a = line.answered_call(alice)
    line.key("hf", r"^dl$")
    line.key(carol.target(), r"^display HANGUP FOR BLNDXFR$")
    # After 2 s the consultation call is placed; the hang-up gives it up and
    # transfers the held party blindly.
    c = carol.incoming(timeout=4)
    line.key("hu")
    carol.wait_request("CANCEL", d=c)
    refer = alice.wait_request("REFER", d=a)
    assert carol.target() in refer_to(refer) and "Replaces" not in refer_to(refer)
    alice.notify(a, "SIP/2.0 200 OK\r\n")
    alice.wait_request("BYE", d=a)
    # The window's timer is gone: a new seizure stays in dial tone.
    line.key("hd", r"^dl$")
    line.key("hu")
    line.end_flow()


def test_mode2_conference_key_refers_the_current_call(mode2):
    line = mode2
    alice, bob = line.phone("alice"), line.phone("bob")
    a = held(line, alice)
    at = line.mark()
    line.ctl.send(bob.target())
    b = bob.incoming()
    line.wait_msg(r"^CONNECTED$", after=at)
    line.key(":conf")
    refer = bob.wait_request("REFER", d=b)
    target = refer_to(refer)
    # conf_ and our user in the held call's dialog, Replaces of that call.
    assert re.search(r"<sip:conf_100@", target), target
    assert f"Replaces={a.call_id};to-tag={a.local_tag};from-tag={a.remote_tag}" in target
    line.agent.wait_log(r"on_mode2_connected_lue_conf")
    line.end_flow()


def test_mode3_transfer_key_with_a_held_party_transfers_at_once(mode3):
    line = mode3
    alice, carol = line.phone("alice"), line.phone("carol")
    alice.follow_refer = True
    a = held(line, alice)
    at = line.mark()
    line.ctl.send(carol.target())
    consult = carol.incoming()
    line.wait_msg(r"^CONNECTED$", after=at)
    line.key(":transfer", r"^idle$")
    refer = alice.wait_request("REFER", d=a)
    assert f"Replaces={consult.call_id};to-tag={consult.local_tag}" in refer_to(refer)
    carol.wait_response("BYE", 200, d=consult)
    alice.wait_request("BYE", d=a)
    alice.bye(alice.wait_transferred())
    # Without a held party the key holds the call and asks for a target.
    b = line.answered_call(alice)
    line.key(":transfer", r"^dl$")
    assert is_hold(alice.wait_request("INVITE", d=b, count=1))
    line.end_flow()


def test_mode4_flash_goes_to_the_server_and_a_transfer_keeps_its_call(mode4):
    line = mode4
    alice, carol = line.phone("alice"), line.phone("carol")
    a = line.answered_call(alice)
    line.key("hf")
    info = alice.wait_request("INFO", d=a)
    assert info.body == "event flashhook\r\n"
    # As transferee the new call stays (the mode's resume handler must not end it).
    at = line.mark()
    alice.refer(a, carol.uri())
    alice.wait_response("REFER", 202, d=a)
    c = carol.incoming()
    line.wait_msg(r"^callstate carol,", after=at)
    alice.wait_request("BYE", d=a, timeout=4)
    assert not [m for d, m in alice.log if d == "in" and not m.is_response and m.method == "INVITE"]
    assert not c.received("BYE")
    line.end_flow()


def test_mode5_one_held_call_488_and_btransfer(mode5):
    line = mode5
    alice, bob = line.phone("alice"), line.phone("bob", answer="ring")
    # A 488 to the hold re-INVITE takes the held call back.
    alice.reinvite_reply = 488
    a = line.answered_call(alice)
    line.key(":hold", r"^callstate alice,")
    alice.reinvite_reply = 200
    # Held, then a consultation call ringing: ":btransfer" ends both calls.
    line.key(":hold", r"^display HOLDING$")
    line.key("hf", r"^dl$")
    line.key(bob.target(), r"^display PRESS 'Esc' FOR UNATTENDED TRANSFER$")
    b = bob.incoming()
    line.key(":btransfer", r"^idle$")
    alice.wait_request("BYE", d=a)
    bob.wait_request("CANCEL", d=b)
    line.end_flow()


def test_mode5_second_hold_refused_and_busy_line_answers_180_then_486(mode5):
    line = mode5
    alice, bob, carl = line.phone("alice"), line.phone("bob"), line.phone("carl")
    a = held(line, alice)
    # No digits while HOLDING in this mode: flash for dial tone first.
    line.key("hf", r"^dl$")
    at = line.mark()
    line.ctl.send(bob.target())
    b = bob.incoming()
    line.wait_msg(r"^CONNECTED$", after=at)
    line.key(":hold")
    line.agent.wait_log(r"disable retrieve")
    # The refused hold sent nothing to bob.
    assert [m for m in b.requests if m.method == "INVITE"] == [b.invite]
    # No call waiting in this mode: 180, then 486.
    c = carl.call(line.agent_uri())
    assert c.answer_code == 486
    codes = [m.code for d, m in carl.log if d == "in" and m.is_response and m.call_id() == c.call_id]
    assert codes[-2:] == [180, 486], codes
    line.key("hu")
    bob.wait_request("BYE", d=b)
    alice.bye(a)
    line.end_flow()


@pytest.mark.parametrize("mode", ["mode6", "mode7"])
def test_modes_without_a_set_run_the_default_one(mode, request):
    line = request.getfixturevalue(mode)
    alice, bob = line.phone("alice"), line.phone("bob")
    a = line.answered_call(alice)
    # The flash holds the call and gives dial tone (mode 4 would tell the
    # server, mode 5 hold without dial tone); a second flash takes it back.
    line.key("hf", r"^dl$")
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    line.key("hf", r"^callstate alice,")
    assert "a=sendrecv" in alice.wait_request("INVITE", d=a, count=2).body
    assert not a.received("INFO")
    # A second call waits (mode 5 would refuse it) and the flash swaps to it.
    at = line.mark()
    b = bob.call(line.agent_uri(), wait=False)
    bob.wait_response("INVITE", 180, d=b)
    line.wait_msg(r"^SCRI bob pending$", after=at)
    line.key("hf", r"^callstate bob,")
    assert is_hold(alice.wait_request("INVITE", d=a, count=3))
    bob.wait(lambda: b.state == "confirmed", what="bob answered")
    line.end_flow()
