"""Registration against sipp registrar scenarios that real registrars are
not bent to: the expiry only in the Contact, a 200 granting 0, 423 again
and again; and a registrar that never answers."""
from regbox import Box
from sippreg import answer, pause, recv, scenario
from zeqtest import SippUas, UdpPeer, wait_until


def run(procs, root, name, steps, expires, args=(), variables=()):
    sipp = SippUas(procs, root, name, scenario(name, *steps, variables=variables))
    box = Box(procs, root, [dict(digits=100, server=sipp.server, expires=expires)],
              args=["--rereg-inval", "3", *args])
    try:
        assert sipp.wait() == 0, sipp.report()
    finally:
        box.close()
    return box


def test_expiry_only_in_the_contact_is_taken(procs, root):
    # Asked for 10 s, granted 16 in our Contact only: refreshed after 8 s
    # (not 5) and asking for 16 from then on.
    run(procs, root, "contact_expiry", [
        recv("REGISTER", grab=True),
        answer(200, extra=["Contact: <sip:100@127.0.0.9:5999>;expires=99",
                           "Contact: [$ct];expires=16"]),
        pause(6500),
        recv("REGISTER", check="expires=16", timeout=4000),
        answer(200, extra=["Contact: [$ct];expires=16"]),
    ], expires=10, variables=["chk", "ct"])


def test_zero_grant_does_not_storm(procs, root):
    # "Expires: 0" in a 200: still registered, refreshed after half the
    # floor (5 s for 10 asked), still asking for 10.
    box = run(procs, root, "zero_grant", [
        recv("REGISTER"),
        answer(200, extra=["Expires: 0"]),
        pause(4000),
        recv("REGISTER", check="expires=10", timeout=3000),
        answer(200, extra=["Expires: 10"]),
    ], expires=10, variables=["chk"])
    assert "LNE_CONNECT" in box.log()


def test_repeated_423_slows_down(procs, root):
    # Three 423 in a row are answered at once with the Min-Expires; after the
    # fourth the box waits the retry interval (3 s).
    m423 = ["Min-Expires: 20"]
    run(procs, root, "repeat_423", [
        recv("REGISTER"), answer(423, "Interval Too Brief", m423),
        recv("REGISTER", check="expires=20", timeout=1500), answer(423, "Interval Too Brief", m423),
        recv("REGISTER", timeout=1500), answer(423, "Interval Too Brief", m423),
        recv("REGISTER", timeout=1500), answer(423, "Interval Too Brief", m423),
        pause(2000),
        recv("REGISTER", check="expires=20", timeout=3000), answer(200, extra=["Expires: 20"]),
    ], expires=10, variables=["chk"])


def test_silent_registrar(procs, root):
    # Nothing ever answers: each REGISTER times out (2 s), the multi-server
    # report goes out again, the lines lose their registration, and the
    # box tries again after the retry interval.
    silent = UdpPeer()
    box = Box(procs, root, [dict(digits=100, server=f"127.0.0.1:{silent.port}", expires=60)],
              args=["--mul-svr", "--rereg-inval", "1"])
    try:
        ctl = box.controller()
        ctl.wait_message(r"^RSIP0")
        box.wait_log(r"line 1: LNE_DISCONNECT", timeout=8.0)
        # The second report may reach the controller just after the log line.
        wait_until(lambda: len([m for m in ctl.messages() if m.startswith("RSIP0")]) >= 2,
                   timeout=2.0, what="second RSIP0 report")
        calls = set()
        while len(calls) < 2:
            d, _ = silent.wait_datagram(lambda d, a: d.startswith(b"REGISTER"), timeout=6.0)
            calls.add(d.split(b"branch=")[1].split(b"\r\n")[0])
    finally:
        silent.close()
        box.close()
