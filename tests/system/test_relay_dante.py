"""The agent registers at a sipp registrar and calls sipp through a real SOCKS5 relay,
dante-server, started by the test: once with no authentication, once with
user name and password (RFC 1929) of a system user the test makes and
removes. A standard server never answers the private keep-alive: the agent
outlives seven keep-alive cycles behind it and ends when dante goes away."""
import os
import signal
import subprocess
import time

import pytest

from callkit import Box as CallBox, uas_answer
from regbox import Box
from sippreg import answer, recv, scenario
from zeqtest import SippUas, free_port, wait_until

DANTED = "/usr/sbin/danted"

CONF = """logoutput: stderr
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
socksmethod: {method}
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{
    from: 127.0.0.0/8 to: 0.0.0.0/0
    command: udpassociate
    log: connect iooperation
}}
socks pass {{ from: 0.0.0.0/0 to: 127.0.0.0/8 command: udpreply }}
"""


def start_dante(procs, root, method):
    port = free_port()
    conf = root.write("/etc/danted.conf", CONF.format(port=port, method=method))
    p = procs.start("danted", [DANTED, "-f", conf, "-p", root.p("/var/run/danted.pid"), "-N", "1"])
    p.wait_log(r"running", timeout=10.0)
    return p, f"127.0.0.1:{port}"


def _run(args):
    # useradd and userdel take the password file's lock; another test may hold it.
    for _ in range(50):
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 10 and "lock" not in r.stderr:
            return r
        time.sleep(0.1)
    return r


@pytest.fixture
def system_user():
    """A system user with a password, for dante's user name method; removed after."""
    name = f"zeqrl{os.getpid() % 100000}"
    password = "Rl-" + os.urandom(6).hex()
    r = _run(["useradd", "-M", "-N", "-s", "/usr/sbin/nologin", name])
    if r.returncode != 0:
        pytest.fail(f"useradd: {r.stderr}")
    try:
        subprocess.run(["chpasswd"], input=f"{name}:{password}\n", text=True, check=True)
        yield name, password
    finally:
        _run(["userdel", name])


def register_through(procs, root, dante, args, store=None):
    proc, relay = dante
    sipp = SippUas(procs, root, "registrar", scenario("reg", recv("REGISTER"), answer(200)))
    box = Box(procs, root, [dict(digits=100, server=sipp.server)],
              args=["--relay-server", relay, *args], store=store)
    try:
        assert sipp.wait() == 0, sipp.report()
        box.wait_log(r"LNE_CONNECT", timeout=10.0)
    finally:
        box.close()
    # dante carried the REGISTER to the registrar.
    assert f"127.0.0.1.{sipp.port} (" in proc.log(), proc.log()[-2000:]
    return box


def test_registers_through_dante_without_authentication(procs, root):
    box = register_through(procs, root, start_dante(procs, root, "none"), [])
    assert "udp bind succeed: 127.0.0.1:" in box.log()


def test_registers_through_dante_with_user_and_password(procs, root, system_user):
    user, password = system_user
    box = register_through(procs, root, start_dante(procs, root, "username"), ["--relay-user", user],
                           store={"SIP_RELAY_PASSWD": password})
    log = box.log()
    assert "using the simple auth method" in log
    assert password not in log


def test_calls_through_dante(procs, root):
    proc, relay = start_dante(procs, root, "none")
    box = CallBox(procs, root, args=["--relay-server", relay])
    try:
        uas = box.uas("uas", uas_answer())
        box.dial(uas.target())
        box.wait_msg(r"^CONNECTED$", timeout=10.0)
        at = box.mark()
        box.ctl.send("hu")
        assert uas.wait() == 0, uas.proc.log()[-3000:]
        box.wait_msg(r"^idle$", after=at)
    finally:
        box.close()
    # INVITE, ACK and BYE all went through dante to the far end.
    assert proc.log().count(f"127.0.0.1.{uas.port} (") >= 3, proc.log()[-2000:]


def test_agent_outlives_the_keepalive_cycles_behind_dante_and_ends_with_it(procs, root):
    proc, relay = start_dante(procs, root, "none")
    # One keep-alive cycle a second: an unanswered private keep-alive would
    # end the agent on the seventh.
    box = Box(procs, root, [dict(digits=100, server="127.0.0.1:9")],
              args=["--relay-server", relay], store={"SIP_RELAY_KEEPALIVE": 1})
    try:
        box.wait_log(r"udp bind succeed")
        wait_until(lambda: box.log().count("relay keep-alive cycle") >= 8 or not box.proc.alive(),
                   timeout=15.0, what="eight keep-alive cycles")
        assert box.proc.alive(), box.log()[-2000:]
        assert "relay keepalive error" not in box.log()
        # dante gone (the whole process group the test started, its session
        # processes too): the closed control connection ends the agent at the
        # next cycle.
        os.killpg(proc.pid, signal.SIGTERM)
        proc.stop()
        assert box.proc.proc.wait(5) == 255, box.log()[-2000:]
        assert "relay server closed the control connection" in box.log()
    finally:
        box.close()
