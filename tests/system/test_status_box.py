"""The status of a whole box (boardsim, gsmsim, ata, mg, sipagent) read with
zeqctl: the GSM module's registration, signal and model, and a VoIP call
carried to the GSM side while it is up and after it ended."""
import zeqtest
from test_gsm_calls import FIXED_PSTN, box, caller_xml  # noqa: F401  (box: fixture)
from test_status import status, zeqctl


def registered(box):
    """The module registered (the box of test_gsm_calls starts without)."""
    box.gsm.ok("reg 1")
    zeqtest.wait_until(lambda: box.root.syscfg("GSM_STATUS") == "LOGIN", timeout=15.0,
                       what="GSM_STATUS=LOGIN")


def gsm_status(box):
    return status(box.root)["ata"]["gsm"]


def test_gsm_registration_signal_and_model(box):
    registered(box)
    box.gsm.ok("csq 23")
    g = zeqtest.wait_until(lambda: (lambda g: g if g["signal"] == 23 else None)(gsm_status(box)),
                           timeout=15.0, what="signal 23 in the status")
    assert g["registered"] is True and g["registration"] == "home" and g["creg"] == 1
    assert g["signal_dbm"] == -67 and g["ber"] == 99
    assert g["model"] == "GTM900B"
    table = zeqctl(box.root, "status").stdout
    assert "23 (-67 dBm)" in table and "GTM900B" in table and "home" in table


def test_voip_call_to_the_gsm_side_while_up_and_after(box):
    registered(box)
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    uac = box.caller("uac-status", caller_xml(wait_ms=2500, pause_after_ack=500))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    st = zeqtest.wait_until(
        lambda: (lambda s: s if s["sipagent"]["calls"] and s["sipagent"]["calls"][0]["state"] == "connected"
                 and s["ata"]["gsm"]["call"] and s["ata"]["gsm"]["call"]["answered"] else None)(status(box.root)),
        timeout=10.0, what="both legs up in the status")
    (c,) = st["sipagent"]["calls"]
    assert c["direction"] == "in" and c["from"] == "sipp" and c["codec"] == "PCMU"
    assert st["sipagent"]["lines"][0]["registration"] == "off"  # peer to peer
    g = st["ata"]["gsm"]["call"]
    assert g["direction"] == "out" and g["number"] == FIXED_PSTN
    assert st["ata"]["channels"][0]["hook"] == "off"
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    box.idle()
    st = zeqtest.wait_until(lambda: (lambda s: s if s["ata"]["history"] and s["sipagent"]["history"] else None)(
        status(box.root)), what="both call records")
    assert st["ata"]["gsm"]["call"] is None and not st["sipagent"]["calls"]
    rec = st["ata"]["history"][0]
    assert rec["direction"] == "out" and rec["number"] == FIXED_PSTN and rec["result"] == "answered"
    assert st["sipagent"]["history"][0]["result"] == "answered"
    calls = zeqctl(box.root, "calls").stdout
    assert "gsm" in calls and "sip" in calls and FIXED_PSTN in calls
