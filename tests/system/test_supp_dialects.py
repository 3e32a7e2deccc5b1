"""Hold and transfer as the state-report dialect of the line controller sees
them (a STATE report after every step, the call record before it), and peer
text that could break a controller message (control characters in a
display name) cleaned in every callstate."""
import pytest

from suppkit import is_hold, shared_line


@pytest.fixture(scope="module")
def line(tmp_path_factory):
    yield from shared_line(tmp_path_factory, "dialects", old_ui=2)


@pytest.fixture(autouse=True)
def clean(line):
    yield
    line.end_flow()


def state(name):
    return rf"^STATE CCP/1\.0\nphone-state: {name}\n"


def answered(line, peer):
    at = line.mark()
    d = peer.call(line.agent_uri(), wait=False)
    line.wait_msg(state("RINGING"), after=at)
    line.key("hd", state("CONNECTED"))
    peer.wait(lambda: d.state == "confirmed", what="ACK of the answer")
    return d


def test_hold_and_far_end_hold_in_state_reports(line):
    alice = line.phone("alice")
    a = answered(line, alice)
    line.key(":hold", state("HOLDING"))
    assert is_hold(alice.wait_request("INVITE", d=a, count=1))
    back = line.key(":hold", state("CONNECTED"))
    assert "number: alice\nname: \nduration: " in back
    alice.reinvite(a, hold=True)
    alice.wait_response("INVITE", 200, d=a)
    line.wait_msg(state("HELD"))
    # Hanging up while held: the call record, then the report of IDLE.
    at = line.mark()
    line.ctl.send("hu")
    line.wait_msg(state("IDLE"), after=at)
    msgs = line.msgs()[at:]
    cdr = next(i for i, m in enumerate(msgs) if m.startswith("INFO CCP/1.0\ninfo-type: CDR"))
    assert "direction: IN\nnumber: alice\n" in msgs[cdr]
    assert cdr < next(i for i, m in enumerate(msgs) if m.startswith("STATE CCP/1.0\nphone-state: IDLE"))
    alice.wait_request("BYE", d=a)


def test_transfer_steps_in_state_reports(line):
    alice, carol = line.phone("alice"), line.phone("carol")
    a = answered(line, alice)
    assert "reason: transfer" in line.key(":transfer", state("CT-DIAL"))
    assert "message: HANGUP FOR BLIND TRANSFER" in line.key(carol.target(), state("CT-WAITING"))
    line.key("hu", state("IDLE"))
    alice.wait_request("REFER", d=a)
    alice.notify(a, "SIP/2.0 200 OK\r\n")
    alice.wait_request("BYE", d=a)


def test_display_name_with_control_characters_is_cleaned(line):
    eve = line.phone("eve")
    eve.display = "Ev\x07e\x1b[2J"
    d = answered(line, eve)
    back = line.key(":hold", state("HOLDING")) and line.key(":hold", state("CONNECTED"))
    assert "name: Ev e [2J\n" in back, back
    assert not any(c in m for m in line.msgs() for c in "\x07\x1b")
    eve.display = None
    line.key("hu", state("IDLE"))
    eve.wait_request("BYE", d=d)
