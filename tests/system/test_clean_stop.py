"""The orderly stop on SIGTERM: sipagent unregisters its accounts at the
registrar, ends its calls with BYE or CANCEL, tells its line controllers
and exits 0; a second SIGTERM ends it at once; ata releases a GSM call and
exits 0. In the sanitizer tree the leak check runs at these exits (the
procs fixture fails the test on any report)."""
import signal

import pytest

import callkit
import regbox
from zeqtest import SLOW, Kamailio, wait_until

STOP_S = 3.0  # the agent is gone within this after SIGTERM


def terminate(proc, limit=STOP_S):
    """SIGTERM, then the exit status within limit (sanitizer tree: longer)."""
    proc.signal(signal.SIGTERM)
    return proc.proc.wait(limit * SLOW)


@pytest.fixture
def boxes():
    made = []

    def make(cls, *a, **kw):
        b = cls(*a, **kw)
        made.append(b)
        return b

    yield make
    for b in made:
        b.close()


def test_registered_box_unbinds_at_kamailio(procs, root, boxes):
    kam = Kamailio(procs, root)
    box = boxes(regbox.Box, procs, root, [dict(digits=100, login=100, password=kam.password,
                                               server=kam.server, expires=60)])
    kam.wait_log(r"REGISTERED 100")
    box.controller().wait_message(r"^SVRD0")
    assert kam.bound(100)
    assert terminate(box.proc) == 0, box.log()[-3000:]
    # The REGISTER with expiry 0 was challenged and sent again with credentials.
    assert not kam.bound(100)
    assert kam.count(r"REQUEST REGISTER from 100") >= 3
    box.controller().wait_message(r"^RSIP")
    assert "stopped (1 account(s) unregistered)" in box.log()


def test_call_in_progress_gets_its_bye(procs, root, boxes):
    box = boxes(callkit.Box, procs, root)
    uas = box.uas("uas", callkit.uas_answer())
    box.dial(uas.target())
    box.wait_msg(r"^CONNECTED$")
    wait_until(lambda: box.mg_requests("open"), what="media channel opened")
    at = box.mark()
    assert terminate(box.agent) == 0, box.agent.log()[-3000:]
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    # The line's controller heard that the line goes; the media channel closed.
    box.wait_msg(r"^RSIP$", after=at)
    wait_until(lambda: box.mg.events("close_conn") or box.mg_requests("close"),
               what="media session closed")


def test_unanswered_outgoing_call_is_cancelled(procs, root, boxes):
    box = boxes(callkit.Box, procs, root)
    uas = box.uas("uas", callkit.uas_cancelled())
    box.dial(uas.target())
    box.wait_msg(r"^wt$")
    assert terminate(box.agent) == 0, box.agent.log()[-3000:]
    assert uas.wait() == 0, uas.proc.log()[-3000:]


def test_second_sigterm_ends_the_agent_at_once(procs, root, boxes):
    kam = Kamailio(procs, root)
    box = boxes(regbox.Box, procs, root, [dict(digits=100, login=100, password=kam.password,
                                               server=kam.server, expires=60)])
    kam.wait_log(r"REGISTERED 100")
    # The registrar goes silent: the first SIGTERM waits for its answer.
    kam.stop()
    box.proc.signal(signal.SIGTERM)
    box.wait_log(r"SIGTERM: ending calls")
    box.proc.signal(signal.SIGTERM)
    assert box.proc.proc.wait(1.0 * SLOW) == -signal.SIGTERM


def test_ata_releases_the_gsm_call_and_the_agent_ends_its_side(procs, root):
    from test_gsm_calls import FIXED_PSTN, GsmBox, caller_xml
    box = GsmBox(root, procs)
    box.gsm.ok("reg 1")
    wait_until(lambda: root.syscfg("GSM_STATUS") == "LOGIN", timeout=15.0, what="GSM_STATUS=LOGIN")
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    uac = box.caller("uac", caller_xml(end_by_box=True))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    wait_until(lambda: box.gsm.state()["call"] == "active", what="GSM call active")
    assert terminate(box.ata) == 0, box.ata.log()[-3000:]
    # The module got its release and the line is back where start-up finds it.
    box.gsm.wait_cmd("ATH")
    wait_until(lambda: box.gsm.state()["call"] == "none", what="GSM call released")
    assert box.board.lamp(int(root.syscfg("O_L1_LED") or 0))["level"] == 0
    assert box.board.words("tones 0")[-1:] == ["0x0"] or int(box.board.words("tones 0")[-1], 0) == 0
    # The agent ends the SIP side of the call with its BYE.
    assert terminate(box.agent) == 0, box.agent.log()[-3000:]
    assert uac.wait() == 0, uac.proc.log()[-3000:]
