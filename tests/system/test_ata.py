"""ata on the board simulator in a private root, with a fake agent on the
agent's socket of each line."""
import errno
import os
import signal
import socket
import stat
import subprocess
import time

import pytest

import zeqtest


def status(root, line):
    return root.syscfg(f"STATUS_LINE{line}")


def wait_cfg(root, key, value, timeout=5.0):
    zeqtest.wait_until(lambda: root.syscfg(key) == value, timeout, what=f"{key}={value}")


def near(value, target, slack=0.15):
    return abs(value - target) <= target * slack


def write_pipe(path, data):
    """Writes to a control pipe once ata reads it (opening a pipe without a
    reader fails with ENXIO: ata may still be starting)."""
    def opened():
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK) + 1
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            return None
    fd = zeqtest.wait_until(opened, what=f"a reader of {path}") - 1
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


class Box:
    """boardsim and ata in one root; agent(n) is a fake agent of line n."""

    def __init__(self, root, procs, ports=2, cfg=None, ipin=True):
        """ports=None leaves TELPORT unset (four channels) on a board of
        eight."""
        self.root, self.procs = root, procs
        settings = dict(LED_BLINKING=1, MG_RESTART="pidfile",
                        MG_PID_FILE="/var/run/mg.pid", REBOOT_CMD="none")
        if ports is not None:
            settings["TELPORT"] = ports
        settings.update(cfg or {})
        root.syscfg_set(**settings)
        if ipin:
            os.mkfifo(root.p("/etc/ipin"), 0o600)
        self.board = zeqtest.BoardSim(procs, root, channels=ports or 8)
        ports = ports or 4
        self.ports = ports
        self.ata = procs.start("ata", [zeqtest.bin_path("ata")])
        self.ata.wait_log(rf"FXO create: {ports - 1}")
        for n in range(ports):
            zeqtest.wait_until(lambda n=n: root.p(f"/tmp/.ippui{n}").exists(), what=f".ippui{n}")
        self.agents = []

    def agent(self, line=0):
        a = zeqtest.UnixDgramPeer(self.root.p(f"/tmp/.ippui_cli{line}"))
        self.agents.append(a)
        return a

    def send(self, line, text, sender=None):
        """A message of the agent: the text and a NUL, in one datagram."""
        data = text.encode() + b"\0"
        dest = str(self.root.p(f"/tmp/.ippui{line}"))
        if sender:
            sender.send(data, dest)
            return
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.sendto(data, dest)
        finally:
            s.close()

    def close(self):
        for a in self.agents:
            a.close()


@pytest.fixture
def box(root, procs):
    boxes = []

    def make(**kw):
        b = Box(root, procs, **kw)
        boxes.append(b)
        return b

    yield make
    for b in boxes:
        b.close()


def test_login_sets_status_and_blinks_the_lamp_slowly(root, box):
    b = box(cfg={"O_L1_LED": 0, "O_L2_LED": 1})
    assert status(root, 0) == "LOGOUT"  # no agent yet: the first "hu" failed
    agent = b.agent(0)
    b.send(0, "SVRD", agent)
    wait_cfg(root, "STATUS_LINE0", "LOGIN")
    assert root.syscfg("WD_TIMER") == "1000"
    lamp = b.board.wait("lamp 0", lambda a: near(int(zeqtest.kv(a)["period"]), 1000),
                        timeout=8, what="lamp 0 blinking at 1000 ms")
    # The other line is still logged out: fast blinking.
    assert near(b.board.lamp(1)["period"], 100, 0.5), lamp
    assert status(root, 1) == "LOGOUT"

    b.send(0, "RSIP", agent)
    wait_cfg(root, "STATUS_LINE0", "LOGOUT")
    assert root.syscfg("WD_TIMER") == "100"
    b.board.wait("lamp 0", lambda a: near(int(zeqtest.kv(a)["period"]), 100, 0.5),
                 timeout=5, what="lamp 0 blinking at 100 ms")


def test_offered_call_is_refused_and_lines_are_separate(root, box):
    b = box()
    a0, a1 = b.agent(0), b.agent(1)
    b.send(1, "ci(555,Bob)\nrg1", a1)
    d, _ = a1.wait_datagram(lambda d, a: d == b"hu\n")
    assert a0.recv(0.3) is None
    b.ata.wait_log(r"channel 1: rg1")


def test_six_failed_sends_log_out_and_restart_the_media_gateway(root, box, procs):
    mg = procs.start("mg", ["sleep", "120"])
    root.write("/var/run/mg.pid", f"{mg.pid}\n")
    b = box()
    agent = b.agent(0)
    b.send(0, "SVRD", agent)
    wait_cfg(root, "STATUS_LINE0", "LOGIN")
    agent.close()  # the agent goes away
    b.agents.remove(agent)
    b.ata.mark()
    b.send(0, "rg1")  # the answer "hu" cannot be delivered
    wait_cfg(root, "STATUS_LINE0", "LOGOUT")
    zeqtest.wait_until(lambda: not mg.alive(), what="mg stopped")
    assert mg.proc.returncode == -signal.SIGTERM
    log = b.ata.log()[b.ata._offset:]
    assert log.count("sock ") == 6, log
    assert root.syscfg("WD_TIMER") == "100"


def test_control_pipes(root, box):
    b = box()
    p0 = root.p("/tmp/ipin0")
    st = os.lstat(p0)
    assert stat.S_ISFIFO(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600
    for n in range(2):
        assert stat.S_IMODE(os.stat(root.p(f"/tmp/.ippui{n}")).st_mode) == 0o600

    write_pipe(p0, b"SVRD\n")
    wait_cfg(root, "STATUS_LINE0", "LOGIN")
    # An over-long line is dropped whole: its tail does not run.
    write_pipe(p0, b"display " + b"x" * 300 + b"RSIP\nSCRI\n")
    b.ata.wait_log(r"channel 0: SCRI")
    assert status(root, 0) == "LOGIN"
    assert "FAILED" in b.ata.log()

    # Nor does the cut end of a datagram larger than the receive buffer.
    b.send(0, "x" * 1000 + "\nRSIP" + "y" * 500)
    b.send(0, "SCRI two")
    b.ata.wait_log(r"channel 0: SCRI two")
    assert status(root, 0) == "LOGIN"

    write_pipe(root.p("/etc/ipin"), b"STATE\nNETDOWN\n")
    b.ata.wait_log(r"ata state=FXO IDLE STATE")
    b.ata.wait_log(r"gsm state=GSM (INIT|IDLE) STATE")
    wait_cfg(root, "STATUS_LINE0", "DOWN")
    wait_cfg(root, "STATUS_LINE1", "DOWN")


def test_foreign_files_at_the_pipe_paths_are_left_alone(root, box):
    root.write("/tmp/ipin0", "keep me\n")
    # A link to a pipe that someone could read from: not followed.
    os.mkfifo(root.p("/tmp/target"), 0o600)
    os.symlink(root.p("/tmp/target"), root.p("/tmp/ipin1"))
    # A pipe of ours left over from an earlier run: made afresh, mode 0600.
    os.mkfifo(root.p("/tmp/ipin2"))
    os.chmod(root.p("/tmp/ipin2"), 0o666)
    root.write("/etc/ipin", "not a pipe\n")
    b = box(ipin=False, ports=3)
    b.ata.wait_log(r"create ipin callback fail!")
    assert root.read("/tmp/ipin0") == "keep me\n"
    assert os.path.islink(root.p("/tmp/ipin1"))
    with pytest.raises(OSError) as e:  # nobody reads the linked pipe
        os.close(os.open(root.p("/tmp/target"), os.O_WRONLY | os.O_NONBLOCK))
    assert e.value.errno == errno.ENXIO
    st = os.lstat(root.p("/tmp/ipin2"))
    assert stat.S_ISFIFO(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600
    write_pipe(root.p("/tmp/ipin2"), b"SVRD\n")
    wait_cfg(root, "STATUS_LINE2", "LOGIN")
    # The channels still work over their sockets, and nothing spins.
    agent = b.agent(0)
    b.send(0, "SVRD", agent)
    wait_cfg(root, "STATUS_LINE0", "LOGIN")
    time.sleep(0.3)
    assert b.ata.log().count("SYS ERROR") < 10


def test_without_gpio_device_ata_ends(root, procs):
    ata = procs.start("ata", [zeqtest.bin_path("ata")])
    ata.wait_log(r"gpio init failed!")
    ata.proc.wait(5 * zeqtest.SLOW)
    assert ata.proc.returncode == 255


def lamp_edges(board, output, since=0):
    """(ms, level) of every level change of a lamp output after since."""
    edges, prev = [], None
    for w in board.words(f"lamplog {output}"):
        t, level = (int(x) for x in w.split(":"))
        if level != prev and t > since and prev is not None:
            edges.append((t, level))
        prev = level
    return edges


def aligned(a, b, slack_ms=30, same_level=True):
    """Every edge of a has an edge of b within slack_ms (with its level)."""
    return all(any(abs(t - u) <= slack_ms and (not same_level or lv == lu) for u, lu in b)
               for t, lv in a)


def test_lamps_of_all_lines_blink_in_one_phase(root, box):
    b = box(cfg={"O_L1_LED": 0, "O_L2_LED": 1})
    b.board.wait("lamp 1", lambda a: int(zeqtest.kv(a)["changes"]) >= 8, what="lamp 1 blinking")
    e0, e1 = lamp_edges(b.board, 0), lamp_edges(b.board, 1)
    assert len(e0) >= 6 and aligned(e0, e1), (e0, e1)

    # Logged in, lines blink slower; every login restarts all lamps together.
    a0, a1 = b.agent(0), b.agent(1)
    b.send(0, "SVRD", a0)
    time.sleep(0.35)
    start = int(b.board.ok("now"))
    b.send(1, "SVRD", a1)
    for n in range(2):
        b.board.wait(f"lamp {n}", lambda a: near(int(zeqtest.kv(a)["period"]), 1000), timeout=8,
                     what=f"lamp {n} at 1000 ms")
    e0, e1 = lamp_edges(b.board, 0, start), lamp_edges(b.board, 1, start)
    assert len(e0) >= 3 and aligned(e0, e1), repr((e0, e1))


def test_logout_restarts_a_steady_lamp_in_the_phase_of_the_others(root, box):
    # Mode 2: blinking while logged out, steady while logged in.
    b = box(cfg={"LED_BLINKING": 2, "O_L1_LED": 0, "O_L2_LED": 1})
    b.board.wait("lamp 1", lambda a: int(zeqtest.kv(a)["changes"]) >= 6, what="lamp 1 blinking")
    a0 = b.agent(0)
    synced = int(b.board.ok("now"))
    b.send(0, "SVRD", a0)
    wait_cfg(root, "STATUS_LINE0", "LOGIN")
    time.sleep(0.1)
    held, other = b.board.lamp(0), b.board.lamp(1)
    time.sleep(0.4)
    now = b.board.lamp(0)
    assert now["level"] == 1 and now["changes"] == held["changes"], (held, now)
    assert b.board.lamp(1)["changes"] > other["changes"]  # line 1 still logged out

    # Log out half a period off the beat of lamp 1: the "SYNC" that comes
    # with it puts both lamps on one beat, both lit at once.
    beat = int(b.board.words("lamplog 1")[-1].split(":")[0])  # lamp 1 writes on its beat

    def off_beat():
        now = int(b.board.ok("now"))
        return now if now >= synced + 600 and 45 <= (now - beat) % 100 <= 60 else None
    start = zeqtest.wait_until(off_beat, interval=0.002, what="the off-beat moment")
    b.send(0, "RSIP", a0)
    wait_cfg(root, "STATUS_LINE0", "LOGOUT")
    b.board.wait("lamp 0", lambda a: int(zeqtest.kv(a)["changes"]) >= now["changes"] + 5,
                 what="lamp 0 blinking again")
    first = [next((int(t), int(lv)) for t, lv in (w.split(":") for w in b.board.words(f"lamplog {n}"))
                  if int(t) >= start) for n in (0, 1)]
    assert first[0][1] == 1 and first[1][1] == 1 and abs(first[0][0] - first[1][0]) <= 30, first
    e0, e1 = lamp_edges(b.board, 0, start), lamp_edges(b.board, 1, start)
    assert len(e0) >= 4 and aligned(e0, e1), (e0, e1)


def test_secrets_stay_out_of_the_log(root, box):
    b = box()
    agent = b.agent(0)
    b.send(0, "DTMF 5", agent)       # a key typed on the SIP side
    b.send(0, "DTMF E", agent)       # not a key at all
    write_pipe(root.p("/tmp/ipin0"), b"DTMF 7\n")
    write_pipe(root.p("/etc/ipin"), b"AT+CPIN=4321\n")
    b.board.ok("key 0 9")            # a key of the DSP detector
    b.ata.wait_log(r"no valid DTMF key")
    zeqtest.wait_until(lambda: b.ata.log().count("channel 0: DTMF *") == 3, what="three keys logged")
    b.ata.wait_log(r"AT\+CPIN=\*\*\*\*")
    b.ata.wait_log(r"dtmf detected: \*")
    log = b.ata.log()
    for secret in ("DTMF 5", "DTMF 7", "4321", "VTS=5", "dtmf detected: 9"):
        assert secret not in log, secret


def test_four_channels_with_steady_lamps_by_default(root, box):
    b = box(ports=None)
    b.board.wait("lamp 3", lambda a: zeqtest.kv(a)["level"] == "1", what="lamp 3 lit")
    time.sleep(0.3)
    assert "FXO create: 4" not in b.ata.log()
    assert not root.p("/tmp/.ippui4").exists()
    # A box of one port (TELPORT absent) never blinks: lit while free.
    for out in range(4):
        lamp = b.board.lamp(out)
        assert lamp["level"] == 1 and lamp["changes"] <= 1, (out, lamp)
