"""The GSM module's heartbeat on the board's status line: a module that goes
silent is logged out and its power key pulsed about 21 s after its last
heartbeat, and it comes back."""
import gsmkit
import zeqtest


def test_silent_module_is_power_cycled_and_comes_back(root, procs):
    box = gsmkit.GsmBox(procs, root, settings=dict(GSM_ST=7), status_line=7,
                        args=["--echo", "0", "--power", "off"])
    sim, board = box.sim, box.board
    board.wait("irqcfg", lambda a: "mask=0x80 edge=1 debounce=10" in a, what="status line interrupt")
    sim.wait_cmd(r"#restart power key", timeout=10)
    box.wait_cfg("GSM_STATUS", "LOGIN")
    box.wait_cfg("GSM_MODEL", "GTM900B")
    pulses = len(sim.stamps(r"#power 1"))

    # Heartbeats stop, and so do the answers that count as one.
    sim.ok("silent on")
    silent = sim.now_ms()
    box.wait_cfg("GSM_STATUS", "LOGOUT", timeout=25)
    lost = sim.now_ms()
    assert lost - silent >= 18500, lost - silent
    on = sim.wait_cmd(r"#power 1", count=pulses + 1, timeout=5)[-1]
    assert 19000 <= on - silent <= 23500, on - silent
    back = sim.wait_cmd(r"#restart power key", count=2, timeout=5)[-1]
    assert 1950 <= back - on <= 2600, back - on
    assert sim.state()["silent"] == "off"
    box.wait_cfg("GSM_STATUS", "LOGIN")
    # While it was silent nothing asked for the model again: it is known.
    assert not [ms for ms in sim.stamps(r"AT\+CGMM") if silent < ms < back]
