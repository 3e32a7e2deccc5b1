"""Three boxes behind kamailio with the fleet recipe, each box and the proxy
in a network namespace of its own on one bridge: calls are spread over the
boxes, a busy box is skipped at once, a busy GSM party's 486 goes back after
one try, a box that is gone is probed out and back in, and a GSM call into
a box reaches the phone registered at the proxy."""
import os
import shutil
import subprocess
import uuid

import pytest

import netkit
import zeqtest
from fleetkit import (BUSY_NUMBER, GSM_NUMBER, REGISTER_XML, SIP_PORT, FleetBox, Proxy, caller_xml,
                      sipp_argv)
from callkit import uas_answer
from test_gsm_calls import caller_xml as gsm_caller_xml

BOXES = 3


def netns_possible():
    name = f"zqprobe{uuid.uuid4().hex[:8]}"
    r = subprocess.run(["ip", "netns", "add", name], capture_output=True)
    if r.returncode != 0:
        return False
    subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return True


pytestmark = pytest.mark.skipif(not os.path.exists("/usr/sbin/kamailio"),
                                reason="kamailio is not installed")


class Fleet:
    def __init__(self, base):
        self.base = base
        self.lan = netkit.Lan()
        self.proxy_ns = self.lan.host(0)  # the proxy and the callers
        self.boxes = []
        self.proxy = None
        self.ctl = zeqtest.Root(base / "callers")
        self.callers = zeqtest.Procs(self.ctl)
        self.runs = 0

    def start(self):
        proxy_addr = self.lan.addr(0)
        self.boxes = [FleetBox(self.lan, self.base, i, proxy_addr) for i in range(1, BOXES + 1)]
        for b in self.boxes:
            b.ata.mark()
            b.start_agent()
        for b in self.boxes:
            b.wait_ready()
        self.proxy = Proxy(self.lan, self.base, self.proxy_ns, self.boxes)

    def sipp(self, xml, calls=1, limit=1, rate=10, port=5070, args=()):
        """A sipp run from the proxy's namespace; its exit status."""
        self.runs += 1
        name = f"sipp-{self.runs}"
        p = self.callers.start(name, sipp_argv(self.lan, self.proxy, self.ctl, name, xml, port, [
            "-m", calls, "-l", limit, "-r", rate, "-mp", 6000 + 10 * self.runs, *args]))
        try:
            rc = p.proc.wait(60 * zeqtest.SLOW)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{name} did not finish:\n{p.log()[-3000:]}")
        return rc, p

    def direct(self, box, xml, port=5090):
        """sipp calling box itself, past the proxy (the box takes calls from
        anyone peer-to-peer); the process."""
        self.runs += 1
        name = f"direct-{self.runs}"
        path = self.ctl.write(f"/logs/{name}.xml", xml)
        box.ata.mark()
        return self.callers.start(name, self.lan.exec_argv(self.proxy.ns, [
            "/usr/bin/sipp", "-sf", path, "-i", self.proxy.addr, "-p", port, "-m", 1,
            "-mp", 6950, "-nostdin", "-timeout", "30s", f"{box.addr}:{SIP_PORT}"]))

    def wait_listening(self, port):
        """Something in the proxy's namespace listens on UDP port."""
        def bound():
            out = subprocess.run(["ip", "netns", "exec", self.proxy.ns, "ss", "-Hlun"],
                                 capture_output=True, text=True).stdout
            return f":{port} " in out
        zeqtest.wait_until(bound, what=f"a listener on UDP {port}")

    def stop(self):
        reports = self.callers.stop_all()
        if self.proxy:
            reports += self.proxy.stop()
        for b in self.boxes:
            reports += b.stop()
        self.lan.close()
        return reports


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    if not netns_possible():
        pytest.skip("no network namespace can be made here")
    f = Fleet(tmp_path_factory.mktemp("fleet"))
    try:
        f.start()
        yield f
    finally:
        reports = f.stop()
        shutil.rmtree(f.base, ignore_errors=True)
        if reports:
            pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


def all_dials(fleet):
    return {b.i: len(b.dialled()) for b in fleet.boxes}


def test_calls_are_spread_over_every_box_one_at_a_time(fleet):
    """30 callers, three at a time, each giving up half a second after
    the box rang: every call rings one box once, every box gets some, and
    no box has two at once (the second gets 503 and goes on)."""
    before = {b.i: len(b.offers()) for b in fleet.boxes}
    rc, p = fleet.sipp(caller_xml(final="cancel", hold_ms=500), calls=30, limit=3, rate=20)
    assert rc == 0, p.log()[-4000:]
    got = {b.i: b.offers()[before[b.i]:] for b in fleet.boxes}
    rung = {i: sum(1 for o in offers if o.startswith("fw")) for i, offers in got.items()}
    assert sum(rung.values()) == 30, (rung, fleet.proxy.log()[-3000:])
    assert all(n > 0 for n in rung.values()), rung
    for i, offers in got.items():
        # A call, its end, the next call: never two calls on one box.
        assert all(o.startswith("fw") == (k % 2 == 0) for k, o in enumerate(offers)), (i, offers)
    assert "(408)" not in fleet.proxy.log()


def test_busy_box_is_skipped_at_once(fleet):
    """A box whose GSM side is busy (a call placed to it directly, its GSM
    party answered) answers 503 or is probed out: the calls land on the
    others, none waits for the proxy's INVITE timer on it."""
    busy = fleet.boxes[0]
    dialled = len(busy.dialled())
    xml = gsm_caller_xml(end_by_box=True, pause_after_ack=0).replace(
        "INVITE sip:100@", f"INVITE sip:{GSM_NUMBER}@").replace("To: <sip:100@", f"To: <sip:{GSM_NUMBER}@")
    xml = xml.replace('<recv response="200"', '<recv response="183" optional="true"/>\n<recv response="200"', 1)
    direct = fleet.direct(busy, xml)
    zeqtest.wait_until(lambda: len(busy.dialled()) > dialled, what="the direct call dialled")
    busy.ata.wait_log(r"(?m)text=hd$", timeout=10.0, since_mark=True)
    try:
        before = all_dials(fleet)
        rc, p = fleet.sipp(caller_xml(), calls=4, limit=2)
        assert rc == 0, p.log()[-4000:]
        dials = {i: n - before[i] for i, n in all_dials(fleet).items()}
        assert dials[busy.i] == 0 and sum(dials.values()) == 4, dials
        assert "(408)" not in fleet.proxy.log()
    finally:
        busy.gsm.ok("hangup")  # the box ends the direct call with BYE
    assert direct.proc.wait(10 * zeqtest.SLOW) == 0, direct.log()[-3000:]


def test_busy_gsm_party_is_the_callers_answer_after_one_try(fleet):
    tries = len(fleet.proxy.tries())
    rc, p = fleet.sipp(caller_xml(BUSY_NUMBER, final="486"))
    assert rc == 0, p.log()[-4000:]
    assert len(fleet.proxy.tries()) == tries + 1, fleet.proxy.log()[-3000:]
    assert sum(len(b.dialled(BUSY_NUMBER)) for b in fleet.boxes) == 1


def test_box_that_is_gone_is_left_out_and_probed_back_in(fleet):
    gone = fleet.boxes[2]
    for b in fleet.boxes:
        fleet.proxy.wait_box(b, "up", timeout=15.0)
    gone.kill_agent()
    before = all_dials(fleet)
    # Its first INVITE goes unanswered and goes on to the next box; the
    # box is out from then on.
    rc, p = fleet.sipp(caller_xml(), calls=4, limit=2)
    assert rc == 0, p.log()[-4000:]
    dials = {i: n - before[i] for i, n in all_dials(fleet).items()}
    assert dials[gone.i] == 0 and sum(dials.values()) == 4, dials
    assert not fleet.proxy.is_up(gone)
    # Back: probed in, it takes calls again.
    gone.ata.mark()
    gone.start_agent()
    gone.wait_ready()
    fleet.proxy.wait_box(gone, "up")
    before = len(gone.dialled())
    rc, p = fleet.sipp(caller_xml(), calls=3, limit=3)
    assert rc == 0, p.log()[-4000:]
    assert len(gone.dialled()) > before, all_dials(fleet)


def test_gsm_calls_into_the_boxes_reach_the_phone_registered_at_the_proxy(fleet):
    rc, p = fleet.sipp(REGISTER_XML, port=5080, args=["-s", "phone", "-au", "phone"])
    assert rc == 0, p.log()[-3000:]
    phone_xml = fleet.ctl.write("/logs/phone.xml", uas_answer())
    phone = fleet.callers.start("phone", fleet.lan.exec_argv(fleet.proxy.ns, [
        "/usr/bin/sipp", "-sf", phone_xml, "-i", fleet.proxy.addr, "-p", 5080, "-m", BOXES,
        "-mp", 6900, "-nostdin", "-timeout", "30s", "-trace_err", "-error_file",
        fleet.ctl.p("/logs/phone.err")]))
    fleet.wait_listening(5080)
    for b in fleet.boxes:
        # The module's hang-up of the last call may still be queued.
        zeqtest.wait_until(lambda: b.gsm.state()["call"] == "none", what="no GSM call")
        b.gsm.ok("log clear")
        b.gsm.ok("incoming 5551234")
    for b in fleet.boxes:
        b.gsm.wait_cmd("ATA", timeout=10.0)  # answered once the phone answered
        b.gsm.ok("hangup")
    try:
        assert phone.proc.wait(20 * zeqtest.SLOW) == 0, phone.log()[-3000:]
    except subprocess.TimeoutExpired:
        raise AssertionError("the phone did not get every call:\n" + phone.log()[-3000:])


def test_least_calls_gives_each_call_a_free_box(fleet):
    """The recipe's other choice: the box with the fewest calls, one call
    per box (maxload=1); three calls at once on three boxes: one each, none
    tried on a busy box."""
    reports = fleet.proxy.stop()
    assert not reports, reports
    fleet.proxy = Proxy(fleet.lan, fleet.base, fleet.proxy_ns, fleet.boxes, least_calls=True,
                        name="proxy-least")
    for b in fleet.boxes:
        zeqtest.wait_until(lambda: b.gsm.state()["call"] == "none", what="no GSM call")
    before = all_dials(fleet)
    rc, p = fleet.sipp(caller_xml(hold_ms=1500), calls=3, limit=3, rate=50)
    assert rc == 0, p.log()[-4000:]
    dials = {i: n - before[i] for i, n in all_dials(fleet).items()}
    assert list(dials.values()) == [1, 1, 1], dials
    assert len(fleet.proxy.tries()) == 3, fleet.proxy.log()[-3000:]
