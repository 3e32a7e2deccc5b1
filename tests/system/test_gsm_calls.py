"""Both call paths of the box with every process real: sipp calls the box
and the GSM modem simulator sees the call dialled; the simulator rings the
box and a sipp far end gets the SIP call. One box serves the whole module
(its settings change between the calls; ata reads them at each call)."""
import re
import shutil
import subprocess
import time

import pytest

import zeqtest
from callkit import ACK_2XX, in_dialog, invite_from, recv, reply, scenario, send, uas_answer
from callkit import SippUas, ACK_ERR
from gsmkit import CallBox
from sippeer import SipPeer

FIXED_PSTN = "5550100"
CALLER = "5551234"
# Settings the calls of one test may set; every test starts without them.
CALL_KEYS = ("L1_FW_NUM_TO_PSTN", "L1_FW_NUM_TO_VOIP", "L1_FW_TO_PSTN_PASSWD", "L1_FW_TO_VOIP_PASSWD",
             "PSTN_FW_FAIL", "L1_V_DIGIT_MAP", "L1_P_DIGIT_MAP")


class GsmBox(CallBox):
    """boardsim, gsmsim, ata, mg and sipagent (peer-to-peer, line 100) in
    one root. The module starts unregistered (reg 0)."""

    def __init__(self, root, procs, agent_args=()):
        self.stamp = 0
        for prompt in ("busy", "not_found", "passwd", "enter", "wrong_pw", "login_fail"):
            root.write(f"/usr/au/{prompt}.au", "\xd5" * 800)
        super().__init__(root, procs, registered=False, agent_args=agent_args)

    def reset(self, **cfg):
        for k in CALL_KEYS:
            syscfg_unset(self.root, k)
        self.root.syscfg_set(**cfg)
        self.gsm.ok("cpas auto")
        self.gsm.ok("log clear")
        self.board.ok("clear")
        self.ata.mark()
        self.agent.mark()

    def sent(self, text, timeout=5.0):
        """Waits until ata sent text to the agent (after the mark)."""
        return self.ata.wait_log(rf"(?m)channel id=0 login=1 text={text}$", timeout, since_mark=True)

    def far_end(self, name, xml):
        return SippUas(self.procs, self.root, name, xml)

    def at(self):
        """The commands the module got since the last reset, without polls."""
        return [c for c in self.gsm.commands() if c not in ("AT+CREG?", "AT+CSQ")]

    def tones(self):
        return [int(w, 0) for w in self.board.words("tones 0")]

    def hang_up(self):
        """The GSM caller hangs up ("NO CARRIER"): the line is released (a
        stray ATH after it would hang up the next test's call)."""
        self.gsm.ok("hangup")
        self.idle()

    def keys(self, typed):
        """DSP keys on the line, 100 ms of stamps apart (the same key twice
        within the minimum gap is one key)."""
        for k in typed:
            self.stamp = (self.stamp + 400) & 0xffff
            self.board.ok(f"key 0 {k} {self.stamp}")

    def idle(self):
        self.ata.wait_log(r"(?m)channel id=0 login=1 text=hu$", since_mark=True)
        zeqtest.wait_until(lambda: self.gsm.state()["call"] == "none", what="no GSM call")


def syscfg_unset(root, key):
    subprocess.run([zeqtest.bin_path("syscfg"), "unset", key], env=root.env(), capture_output=True,
                   check=False)


def running_box(tmp_path_factory, name, store=None, ready=None, factory=GsmBox):
    """A GsmBox (or what factory makes) in a root of its own (store: keys
    set before it starts; ready(box) runs before it is handed out), stopped
    and removed after."""
    path = tmp_path_factory.mktemp(name)
    root = zeqtest.Root(path / "root")
    procs = zeqtest.Procs(root)
    try:
        if store:
            root.syscfg_set(**store)
        b = factory(root, procs)
        if ready:
            ready(b)
        yield b
    finally:
        reports = procs.stop_all()
        shutil.rmtree(path, ignore_errors=True)
        if reports:
            pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    yield from running_box(tmp_path_factory, "gsmcalls")


def info(cseq, key):
    return send(in_dialog("INFO", cseq, extra="Content-Type: application/dtmf-relay\r\n")
                + f"\nSignal={key}\r\nDuration=160\r\n") + "\n" + recv("200")


def caller_xml(keys="", wait_ms=0, bye=True, end_by_box=False, pause_after_ack=1000):
    """A sipp caller: INVITE, answer, ACK, the keys as INFO, then its BYE
    (or the box's BYE)."""
    steps = [send(invite_from()), recv("100", optional="true"), recv("180", optional="true"),
             recv("200", rrs="true"), send(ACK_2XX)]
    if pause_after_ack and not (end_by_box and not keys):
        steps.append(f'<pause milliseconds="{pause_after_ack}"/>')
    for i, k in enumerate(keys):
        steps.append(info(2 + i, k))
    if wait_ms:
        steps.append(f'<pause milliseconds="{wait_ms}"/>')
    if end_by_box:
        steps += [recv("BYE"), send(reply(200, "OK", tag=False))]
    elif bye:
        steps += [send(in_dialog("BYE", 2 + len(keys))), recv("200")]
    return scenario("uac", "\n".join(steps))


# A key of the caller in ata's log.
TYPED_KEY = re.compile(r"key=[0-9#]|(?<!T_OB_)DTMF [0-9#]|detected: [0-9]|2468|4321")

REFUSED = scenario("uac", "\n".join([send(invite_from()), recv("100", optional="true"),
                                     recv("180", optional="true"), recv("486"), send(ACK_ERR)]))


def test_voip_call_is_refused_while_the_module_is_not_registered(box):
    box.reset()
    uac = box.caller("uac-noreg", REFUSED)
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    assert not any(c.startswith(("ATD", "AT+CPAS")) for c in box.at())
    # Registered from now on, for the other calls.
    box.gsm.ok("reg 1")
    zeqtest.wait_until(lambda: box.root.syscfg("GSM_STATUS") == "LOGIN", timeout=15.0,
                       what="GSM_STATUS=LOGIN")


def test_voip_call_dials_the_gsm_number_and_carries_a_key(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    uac = box.caller("uac-main", caller_xml(keys="5", wait_ms=1500, pause_after_ack=2500))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    box.gsm.wait_cmd("ATH")
    cmds = box.at()
    order = [c for c in cmds if c in ("AT+CPAS", f"ATD{FIXED_PSTN};", "AT+VTS=5", "ATH")]
    assert order[0] == "AT+CPAS" and order[-1] == "ATH", cmds
    assert order.index(f"ATD{FIXED_PSTN};") < order.index("AT+VTS=5") < order.index("ATH"), cmds
    # A call we dialled is never answered with ATA.
    assert "ATA" not in cmds, cmds
    box.idle()
    for req in ("open", "set", "enable", "close"):
        zeqtest.wait_until(lambda: box.mg.events("req", req=req) or box.mg.events(req), what=f"mg {req}")


def test_voip_offer_refused_by_a_busy_module(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    box.gsm.ok("cpas 4")
    uac = box.caller("uac-busy", REFUSED)
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    assert "AT+CPAS" in box.at() and not any(c.startswith("ATD") for c in box.at())


@pytest.mark.parametrize("where", ["pdial", "fixed"])
def test_number_that_would_chain_commands_is_refused(box, where):
    # Refused before the SIP call is answered: the caller gets a final error
    # answer, never 200 and a hang-up after it.
    bad = '555;AT+CCFC=0,3,"999"'
    if where == "fixed":
        box.reset(L1_FW_NUM_TO_PSTN=bad)
    else:
        box.reset()
        with open(box.root.p("/tmp/ipin0"), "w") as pipe:
            pipe.write(f"PDIAL {bad}\n")
        box.ata.wait_log(r"channel 0: PDIAL", since_mark=True)
    uac = box.caller(f"uac-inject-{where}", REFUSED)
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    assert not any(c.startswith(("ATD", "AT+CCFC=0,3")) for c in box.at()), box.at()
    box.idle()
    assert "text=hd" not in box.ata.log()[box.ata._offset:]


def test_voip_password(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN, L1_FW_TO_PSTN_PASSWD="4321")
    start = len(box.ata.log())
    uac = box.caller("uac-pw-wrong", caller_xml(keys="98#", end_by_box=True))
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    assert not any(c.startswith("ATD") for c in box.at())
    box.idle()
    box.ata.mark()
    uac = box.caller("uac-pw-right", caller_xml(keys="4321#", wait_ms=1500))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    box.gsm.wait_cmd("ATH")
    box.idle()
    # The typed keys stay out of the log.
    typed = TYPED_KEY.search(box.ata.log()[start:])
    assert not typed, typed
    assert box.board.words("tones 0").count("0x80808004") >= 2  # the prompt tone, each call


def test_two_stage_dialling_from_the_voip_side(box):
    box.reset(L1_P_DIGIT_MAP="1xx")
    uac = box.caller("uac-two-stage", caller_xml(keys="123", wait_ms=1500, pause_after_ack=4500))
    box.gsm.wait_cmd(r"ATD123;", timeout=10.0)
    # The dial tone was renewed every 2 s while the caller waited.
    assert box.tones().count(0x80808005) >= 3, box.tones()
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    box.gsm.wait_cmd("ATH")
    box.idle()


def uas_checks_caller(number):
    """A far end that answers and insists on the caller identity."""
    xml = uas_answer()
    check = (f'<recv request="INVITE" crlf="true"><action><ereg regexp="{number}" search_in="hdr" '
             f'header="Remote-Party-ID:" check_it="true" assign_to="rpid"/></action></recv>')
    xml = xml.replace('<recv request="INVITE" crlf="true"/>', check, 1)
    return xml.replace("</scenario>", '<Reference variables="rpid"/>\n</scenario>')


def test_gsm_call_reaches_the_fixed_voip_destination(box):
    uas = box.far_end("uas-fixed", uas_checks_caller(CALLER))
    box.reset(L1_FW_NUM_TO_VOIP=uas.target())
    box.gsm.ok(f"incoming {CALLER}")
    box.sent("hd")
    box.sent(f"RPID {CALLER}")
    box.sent(rf"2002@127\.0\.0\.1:{uas.port}")
    # The GSM call is answered once the SIP call is.
    box.gsm.wait_cmd("ATA", timeout=10.0)
    box.hang_up()
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    box.idle()


@pytest.mark.parametrize("fail,answered", [("0", False), ("1", True), ("2", True)])
def test_failed_forward(box, fail, answered):
    uas = box.far_end(f"uas-busy-{fail}", uas_answer(final=(486, "Busy Here")))
    box.reset(L1_FW_NUM_TO_VOIP=uas.target(), PSTN_FW_FAIL=fail)
    box.gsm.ok(f"incoming {CALLER}")
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    if fail == "0":
        box.gsm.wait_cmd("ATH")
        assert "ATA" not in box.at()
    elif fail == "1":
        # The busy announcement, then the line hangs up 3.5 s after it began
        # (each command may wait up to a pause of 1 s in the module's queue).
        ata = box.gsm.wait_cmd("ATA")[0]
        ath = box.gsm.wait_cmd("ATH", timeout=8.0, after=ata)[0]
        assert 2000 <= ath - ata <= 6000, (ata, ath, box.gsm.log())
    else:
        box.gsm.wait_cmd("ATA")
        box.sent("hd")  # a second dial tone: the caller dials a number
        box.hang_up()
    box.idle()


def test_pstn_password_then_the_fixed_destination(box):
    uas = box.far_end("uas-pstn-pw", uas_answer())
    box.reset(L1_FW_NUM_TO_VOIP=uas.target(), L1_FW_TO_VOIP_PASSWD="2468")
    start = len(box.ata.log())
    box.gsm.ok(f"incoming {CALLER}")
    box.gsm.wait_cmd("ATA")
    box.ata.wait_log(r"channel 0: dl", since_mark=True)
    box.keys("2468#")
    box.sent(rf"2002@127\.0\.0\.1:{uas.port}")
    box.ata.wait_log(r"channel 0: CONNECTED", timeout=10.0, since_mark=True)
    box.hang_up()
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    box.idle()
    typed = TYPED_KEY.search(box.ata.log()[start:])
    assert not typed, typed


def test_two_stage_dialling_from_the_gsm_side(box):
    uas = box.far_end("uas-dialled", uas_answer())
    # The plan turns the four digits typed into the far end's address.
    box.reset(L1_V_DIGIT_MAP=f"2xxx:-2002+2002@127.0.0.1:{uas.port}")
    box.gsm.ok(f"incoming {CALLER}")
    box.gsm.wait_cmd("ATA")
    box.sent("hd")
    box.ata.wait_log(r"channel 0: dl", since_mark=True)
    # Typed as tones in the line's audio: the channel's software detector.
    box.board.ok("dtmf 0 2002 80 80")
    box.sent(f"RPID {CALLER}")
    box.sent(rf"2002@127\.0\.0\.1:{uas.port}")
    box.ata.wait_log(r"channel 0: CONNECTED", timeout=10.0, since_mark=True)
    box.hang_up()
    assert uas.wait() == 0, uas.proc.log()[-3000:]
    box.idle()


def test_sms_reading_ring_is_no_call(box):
    box.reset()
    box.gsm.ok(f"sms {CALLER} RING")
    box.gsm.ok(f"sms {CALLER} NO CARRIER")
    zeqtest.wait_until(lambda: box.ata.log()[box.ata._offset:].count("+CMT") >= 2, what="two SMS headers")
    # Well past the ring delay: the channel never took a call.
    time.sleep(0.5)
    assert "ATA" not in box.at()
    assert "text=hd" not in box.ata.log()[box.ata._offset:]


def test_gsm_caller_who_hangs_up_at_once_leaves_no_call(box):
    # RING and NO CARRIER 50 ms apart (a missed call): the ring's delay stops
    # with the call, so no SIP call is made; one that went out all the same
    # (a slow host) is cancelled at once.
    phone = SipPeer("2003", answer="ring")
    try:
        box.reset(L1_FW_NUM_TO_VOIP=phone.target())
        box.gsm.ok(r"send \r\nRING\r\n")
        time.sleep(0.05)
        box.gsm.ok(r"send \r\nNO CARRIER\r\n")
        box.ata.wait_log(r"GSM: NO CARRIER", since_mark=True)
        time.sleep(0.5)  # well past the ring delay
        invites = [m for d, m in phone.log if d == "in" and m.method == "INVITE"]
        if invites:
            zeqtest.wait_until(lambda: all(c.ended() for c in phone.calls_in), timeout=3.0,
                               what="the stray SIP call cancelled")
        assert "ATA" not in box.at()
        assert box.gsm.state()["call"] == "none"
    finally:
        phone.close()


def test_sip_call_ends_when_its_gsm_side_is_gone(box):
    # A ring the module never had a call for: the SIP phone answers, the
    # module answers ATA with ERROR, and the SIP call is ended (BYE).
    uas = box.far_end("uas-gone", uas_answer())
    box.reset(L1_FW_NUM_TO_VOIP=uas.target())
    box.gsm.ok(r"send \r\nRING\r\n")
    box.gsm.wait_cmd("ATA", timeout=10.0)
    box.sent("hu", timeout=5.0)
    assert uas.wait(timeout=10.0) == 0, uas.proc.log()[-3000:]
    assert "ATH" not in box.at()
