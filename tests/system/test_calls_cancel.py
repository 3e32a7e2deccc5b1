"""Hanging up an outgoing call before the answer: CANCEL after ringing, a
CANCEL held back until the first provisional response, and the 2xx that
crosses the CANCEL, acknowledged and ended with BYE."""
import pytest

from callkit import Box, uas_cancelled as cancelled


@pytest.fixture
def box(procs, root):
    b = Box(procs, root)
    yield b
    b.close()


def test_hang_up_while_ringing_cancels(box):
    uas = box.uas("uas", cancelled())
    box.dial(uas.target())
    box.wait_msg(r"^wt$")
    at = box.mark()
    box.ctl.send("hu")
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    box.wait_msg(r"^idle$", after=at)
    box.wait_msg(r'^CDR O 2002 "" 0 0$', after=at)


def test_cancel_waits_for_the_first_provisional(box):
    uas = box.uas("uas", cancelled(ring_delay_ms=3000))
    box.dial(uas.target())
    box.wait_msg(r"^display CONNECTING")
    box.ctl.send("hu")
    box.agent.wait_log(r"on_dialing_lue_hook_off")
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    log = box.agent.log()
    assert "sending the CANCEL held back" in log
    # Nothing went out as CANCEL before the 180 came.
    assert log.index("SIP/2.0 180 Ringing") < log.index("\nCANCEL sip:")


def test_answer_crossing_the_cancel_is_acked_then_ended(box):
    uas = box.uas("uas", cancelled(answer_anyway=True))
    box.dial(uas.target())
    box.wait_msg(r"^wt$")
    box.ctl.send("hu")
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    log = box.agent.log()
    assert "2xx to a cancelled INVITE: ACK and BYE" in log
    assert log.index("\nACK sip:") < log.index("\nBYE sip:")
