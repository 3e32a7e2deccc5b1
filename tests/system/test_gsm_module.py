"""ata's control of the GSM module, timed by the GSM modem simulator's
stamps: the start-up (model query, power pulse), registration and signal,
the paced SMS set-up and call control going ahead of it."""
import gsmkit


def kept(gap, pause, late=500):
    """A pause kept: never shorter, and late by less than a loaded host may
    make a timer."""
    return pause - 50 <= gap <= pause + late


def test_start_up_registration_and_paced_set_up(root, procs):
    # A model other than the recognised one: its name is never stored, so the
    # module is asked again, but never more than one query waits.
    box = gsmkit.GsmBox(procs, root, model="MC55i", args=["--echo", "0", "--power", "off"])
    sim = box.sim
    cgmm = sim.wait_cmd(r"AT\+CGMM")[0]
    assert 900 <= cgmm - box.started_ms <= 1600, cgmm - box.started_ms
    on = sim.wait_cmd(r"#power 1", timeout=10)[0]
    off = sim.wait_cmd(r"#power 0", count=2, timeout=10)[-1]
    assert kept(on - box.started_ms, 3000, 800), on - box.started_ms
    assert kept(off - on, 2000), off - on
    sim.wait_cmd(r"#restart power key", timeout=10)

    # Registration and signal from the information poll.
    box.wait_cfg("GSM_STATUS", "LOGIN")
    sim.ok("csq 23")
    box.wait_cfg("GSM_SIGNAL", " 23")
    assert box.root.syscfg("GSM_MODEL") is None

    # The SMS set-up, once, each command followed by its pause; a dial from
    # the control pipe, queued during the 3 s after AT+CMGF=1, goes ahead of
    # the rest and waits at most the default pause.
    first = sim.wait_cmd(r"AT\+CMGF=1", timeout=25)[0]
    box.pipe("ATD5551234;")
    ccfc = sim.wait_cmd(r"AT\+CCFC=0,4", timeout=15)[0]
    sim.wait_cmd(r"AT\+CSQ", after=ccfc, timeout=10)
    log = [(ms, t) for ms, t in sim.log() if not t.startswith("#")]
    setup = ["AT+CSQ", "AT+CMGF=1", "AT+CNMI=2,2,,1", "AT+CSQ", "AT%NFI=0,-12,1", "AT+CLIP=1",
             "AT+CCFC=0,4", "AT+CSQ"]
    pauses = [10000, 3000, 2000, 1000, 1000, 1000, 5000]
    i = next(k for k, (_, t) in enumerate(log) if t == "AT+CMGF=1") - 1
    steps = [(ms, t) for ms, t in log[i:] if t in setup or t.startswith("ATD")]
    dial = [ms for ms, t in steps if t == "ATD5551234;"]
    assert len(dial) == 1 and first < dial[0] < first + 3000, (first, steps)
    plain = [(ms, t) for ms, t in steps if not t.startswith("ATD")][:len(setup)]
    assert [t for _, t in plain] == setup, plain
    for (a, ta), (b, _), pause in zip(plain, plain[1:], pauses):
        between = [ms for ms in dial if a < ms < b]
        if between:
            # Call control cut in: at most the default pause behind the
            # command before it; the rest still keeps its pause.
            assert kept(between[0] - a, 1000), (ta, between[0] - a)
            assert kept(b - a, pause, 1500), (ta, b - a)
        else:
            assert kept(b - a, pause), (ta, b - a, pause)
    assert sim.commands().count("AT+CMGF=1") == 1
    assert first == plain[1][0]

    # The model query repeats while the module's model is unknown, one at a
    # time: never two in a row without a pause.
    q = sim.stamps(r"AT\+CGMM")
    assert len(q) >= 5, q
    assert all(b - a >= 900 for a, b in zip(q, q[1:])), q



def test_a_module_that_is_on_is_never_switched_off_by_a_restart(root, procs):
    # ata starts (or starts again) with the module on: the model answer ends
    # the power sequence, and the key is never pressed (a press would switch
    # the module off). The first registration poll comes after the time of
    # the pulse.
    box = gsmkit.GsmBox(procs, root, args=["--echo", "0"])
    sim = box.sim
    sim.wait_cmd(r"AT\+CREG\?", timeout=10)
    assert not sim.stamps(r"#power 1|#off power key"), sim.log()
    box.ata.wait_log(r"GSM module answers: no power pulse")
    st = sim.state()
    assert st["on"] == "1" and st["alive"] == "1", st
    box.wait_cfg("GSM_STATUS", "LOGIN")
    assert box.root.syscfg("GSM_MODEL") == "GTM900B"
