"""A SIP caller that never ACKs the 200 through the whole box (boardsim,
gsmsim, ata, mg, sipagent in peer-to-peer mode): once the 200's repetitions
are over the agent ends the session with BYE, the line is released and ata
hangs up the GSM call, and the next INVITE to the line is served."""
import pytest

import zeqtest
from callkit import recv, scenario, send, invite_from, reply
from test_gsm_calls import FIXED_PSTN, caller_xml, running_box

# Short transaction timers: the BYE and its answer take milliseconds.
TIMERS = dict(RETRANSMIT_T1=200, RETRANSMIT_T2=2000, NON_INVITE_TS_EXP=2, INVITE_TS_EXP=5)

# INVITE, its answers and no ACK; the box's BYE is answered.
NO_ACK = scenario("uac", "\n".join([
    send(invite_from()), recv("100", optional="true"), recv("180", optional="true"),
    recv("200", rrs="true"), recv("BYE", timeout="30000"), send(reply(200, "OK", tag=False))]))


def registered(b):
    b.gsm.ok("reg 1")
    zeqtest.wait_until(lambda: b.root.syscfg("GSM_STATUS") == "LOGIN", timeout=15.0,
                       what="GSM_STATUS=LOGIN")


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    yield from running_box(tmp_path_factory, "gsmnoack", store=TIMERS, ready=registered)


def test_caller_that_never_acks_gets_bye_and_the_gsm_call_ends(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    uac = box.caller("uac-noack", NO_ACK)
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    assert uac.wait(timeout=30.0) == 0, uac.proc.log()[-3000:]
    box.agent.wait_log(r"no ACK for the 200", since_mark=True)
    # ata was told and hung the GSM call up; the line is free again.
    box.gsm.wait_cmd("ATH")
    box.idle()
    # The next caller is served as usual.
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    uac = box.caller("uac-next", caller_xml(pause_after_ack=500))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    box.gsm.wait_cmd("ATH")
    box.idle()
