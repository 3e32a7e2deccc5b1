"""Hold, retrieve and call waiting on one line against scripted phones, with
the media at a real mg: the waiting call and the flash that swaps, the
third call refused, the hold key both ways, the far end holding and
resuming, a held call resumed by its far end after the user hung up, and a
held call ending while another one waits. Every flow ends with nothing left
behind (calls, sessions, channels)."""
import pytest

from suppkit import is_hold, shared_line


@pytest.fixture(scope="module")
def line(tmp_path_factory):
    yield from shared_line(tmp_path_factory, "hold")


@pytest.fixture(autouse=True)
def clean(line):
    yield
    line.end_flow()


def test_waiting_call_flash_swaps_and_a_third_is_refused(line):
    alice, bob, carl = line.phone("alice"), line.phone("bob"), line.phone("carl")
    a = line.answered_call(alice)
    at = line.mark()
    b = bob.call(line.agent_uri(), wait=False)
    bob.wait_response("INVITE", 180, d=b)
    line.wait_msg(r"^SCRI bob pending$", after=at)
    # One flash: alice held, bob answered, in one pass.
    line.key("hf", r"^callstate bob,")
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    bob.wait(lambda: b.state == "confirmed", what="bob answered")
    # Flash again: bob held, alice resumed.
    line.key("hf", r"^callstate alice,")
    assert is_hold(bob.wait_request("INVITE", d=b, count=1))
    resume = alice.wait_request("INVITE", d=a, count=2)
    assert not is_hold(resume) and "a=sendrecv" in resume.body
    # A third caller finds the line full.
    c = carl.call(line.agent_uri())
    assert c.answer_code == 486
    line.key("hu")
    alice.wait_request("BYE", d=a)
    # Bob, still held, hangs up: the pending display empties.
    bob.bye(b)
    bob.wait_response("BYE", 200, d=b)


def test_hold_key_twice_and_far_end_hold_and_resume(line):
    alice = line.phone("alice")
    a = line.answered_call(alice)
    mark = len(line.enables())
    line.key(":hold", r"^display HOLDING$")
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    line.key(":hold", r"^callstate alice,")
    assert "a=sendrecv" in alice.wait_request("INVITE", d=a, count=2).body
    assert line.enables(mark)[-2:] == [0, 1]
    # The far end holds (c=0.0.0.0): the channel goes off; its resume turns it on.
    mark = len(line.enables())
    alice.reinvite(a, hold=True)
    alice.wait_response("INVITE", 200, d=a)
    line.agent.wait_log(r"on_connected_lne_held")
    alice.reinvite(a, hold=False)
    alice.wait_response("INVITE", 200, d=a)
    line.agent.wait_log(r"on_held_lne_retrieve")
    assert line.enables(mark)[-2:] == [0, 1]
    line.key("hu")
    alice.wait_request("BYE", d=a)


@pytest.mark.parametrize("pick_up", [True, False], ids=["picked-up", "refused"])
def test_held_call_resumed_by_far_end_after_hang_up(line, pick_up):
    alice = line.phone("alice")
    a = line.answered_call(alice)
    line.key(":hold", r"^display HOLDING$")
    alice.wait_request("INVITE", d=a, count=1)
    # Hang-up with the call held: it stays pending; its resume rings back.
    line.key("hu", r"^idle$")
    at = line.mark()
    alice.reinvite(a, hold=False)
    alice.wait_response("INVITE", 200, d=a)
    line.wait_msg(r"^lchold$", after=at)
    if pick_up:
        line.key("hd", r"^callstate alice,")
        line.agent.wait_log(r"on_retrieving_lue_hook_on")
        line.key("hu")
    else:
        # Refused while it rings back: the answered dialog ends with BYE.
        line.key("hu")
    alice.wait_request("BYE", d=a)


def test_held_call_ends_while_another_waits(line):
    alice, bob = line.phone("alice"), line.phone("bob")
    a = line.answered_call(alice)
    at = line.mark()
    b = bob.call(line.agent_uri(), wait=False)
    bob.wait_response("INVITE", 180, d=b)
    line.wait_msg(r"^SCRI bob pending$", after=at)
    # Hold key with bob waiting: alice held behind him.
    line.key(":hold", r"^display HOLDING$")
    alice.wait_request("INVITE", d=a, count=1)
    # The held party hangs up: that call ends, the waiting one stays.
    at = line.mark()
    alice.bye(a)
    alice.wait_response("BYE", 200, d=a)
    line.wait_msg(r"^display CALL END$", after=at)
    line.wait_msg(r'^CDR I alice ', after=at)
    assert line.alive()[0] == 1
    # The user takes the waiting call from the call-end state.
    line.key("hf", r"^callstate bob,")
    bob.wait(lambda: b.state == "confirmed", what="bob answered")
    line.key("hu")
    bob.wait_request("BYE", d=b)


def test_retrieve_sent_before_the_hold_is_answered_keeps_the_call(line):
    alice = line.phone("alice")
    a = line.answered_call(alice)
    # Two flashes close together: the retrieve goes out while alice has not
    # yet answered the hold; her late 200 gets its ACK, not a BYE.
    alice.reinvite_delay = 0.4
    line.key("hf", r"^dl$")
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    line.key("hf", r"^callstate alice,")
    assert "a=sendrecv" in alice.wait_request("INVITE", d=a, count=2).body
    alice.wait(lambda: len([m for dr, m in alice.log if dr == "in" and m.method == "ACK"
                            and m.call_id() == a.call_id]) >= 2, what="both answers acknowledged")
    assert a.state == "confirmed" and not a.received("BYE")

