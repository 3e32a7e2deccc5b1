"""The GSM modem simulator on its own: the AT dialogue on the root's
/dev/ttyS0, the network played through its control socket, and its log."""
import os
import termios
import time

import pytest

import gsmkit
import zeqtest


class Port:
    """The controller's end of the serial port, raw."""

    def __init__(self, root):
        self.fd = os.open(root.p("/dev/ttyS0"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.buf = b""

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, token, timeout=3.0):
        """Everything up to and including token; the rest stays buffered."""
        def got():
            try:
                self.buf += os.read(self.fd, 4096)
            except BlockingIOError:
                pass
            return token in self.buf
        zeqtest.wait_until(got, timeout, what=f"{token!r} from the module (have {self.buf!r})")
        i = self.buf.index(token) + len(token)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def at(self, cmd, final=b"OK\r\n"):
        self.write(cmd.encode() + b"\r\n")
        return self.read_until(final)

    def quiet(self, seconds=0.3):
        time.sleep(seconds)
        try:
            self.buf += os.read(self.fd, 4096)
        except BlockingIOError:
            pass
        out, self.buf = self.buf, b""
        return out

    def close(self):
        os.close(self.fd)


@pytest.fixture
def sim(root, procs):
    made = []

    def make(**kw):
        g = gsmkit.GsmSim(procs, root, **kw)
        p = Port(root)
        made.append(p)
        return g, p
    yield make
    for p in made:
        p.close()


def test_the_at_dialogue_and_its_log(root, sim):
    g, port = sim(model="MC55i")
    port.at("ATE0")
    cases = [
        ("AT", b"\r\nOK\r\n"),
        ("AT+CGMM", b"\r\nMC55i\r\n\r\nOK\r\n"),
        ("AT+CREG?", b"\r\n+CREG: 0,1\r\n\r\nOK\r\n"),
        ("AT+CSQ", b"\r\n+CSQ: 18,99\r\n\r\nOK\r\n"),
        ("AT+CPAS", b"\r\n+CPAS: 0\r\n\r\nOK\r\n"),
        ("AT+CMGF=1", b"\r\nOK\r\n"),
        ("AT+CNMI=2,2,,1", b"\r\nOK\r\n"),
        ("AT%NFI=0,-12,1", b"\r\nOK\r\n"),
        ("AT+CLIP=1", b"\r\nOK\r\n"),
        ("AT+CCFC=0,4", b"\r\nOK\r\n"),
        ("AT+CCFC=0,3,\"+4930123\"", b"\r\nOK\r\n"),
        ("AT+CCFC=0,2", b"\r\n+CCFC: 1,1,\"+4930123\",145\r\n\r\nOK\r\n"),
        ("AT+VTS=5", b"\r\nERROR\r\n"),       # no call
        ("ATA", b"\r\nERROR\r\n"),            # nothing rings
        ("AT+FOO", b"\r\nERROR\r\n"),
    ]
    for cmd, answer in cases:
        final = b"ERROR\r\n" if answer.endswith(b"ERROR\r\n") else b"OK\r\n"
        assert port.at(cmd, final) == answer, cmd
    assert g.forwarding() == {0: (3, "+4930123")}
    g.ok("reg 5")
    g.ok("csq 7")
    assert port.at("AT+CREG?") == b"\r\n+CREG: 0,5\r\n\r\nOK\r\n"
    assert port.at("AT+CSQ") == b"\r\n+CSQ: 7,99\r\n\r\nOK\r\n"

    # Echo on: the command comes back before its answer.
    port.at("ATE1")
    assert port.at("AT") == b"AT\r\r\nOK\r\n"

    texts = g.commands()
    assert texts[:3] == ["ATE0", "AT", "AT+CGMM"]
    assert "AT+CCFC=0,3,\"+4930123\"" in texts
    stamps = [ms for ms, _ in g.log()]
    assert stamps == sorted(stamps)
    now = g.now_ms()
    assert now - 10000 < stamps[-1] <= now + 5


def test_sms_both_ways(root, sim):
    g, port = sim(args=["--echo", "0"])
    # Sent: the prompt, then the text up to Ctrl-Z; ESC cancels.
    port.write(b"AT+CMGS=\"+4930999\"\r\n")
    assert port.read_until(b"> ") == b"\r\n> "
    port.write(b"hello\nworld\x1a\r\n")
    assert port.read_until(b"OK\r\n") == b"\r\n+CMGS: 1\r\n\r\nOK\r\n"
    port.write(b"AT+CMGS=12345\r\n")
    port.read_until(b"> ")
    port.write(b"never\x1b\r\n")
    assert port.read_until(b"OK\r\n") == b"\r\nOK\r\n"
    assert [(n, t) for _, n, t in g.sms_sent()] == [("+4930999", "hello\\x0aworld")]
    assert g.commands()[-4:] == ["AT+CMGS=\"+4930999\"", "hello\\x0aworld\\x1a", "AT+CMGS=12345", "never\\x1b"]
    # Received: the +CMT header and the text line.
    g.ok("sms +4930111 RING me")
    assert port.read_until(b"RING me\r\n") == b"\r\n+CMT: \"+4930111\",,\"26/12/25,12:00:00+00\"\r\nRING me\r\n"


def test_calls_each_way(root, sim):
    g, port = sim(args=["--echo", "0"])
    # Outgoing: alerting until the far end answers, then in call.
    assert port.at("ATD5551234;") == b"\r\nOK\r\n"
    assert g.state()["call"] == "alerting"
    assert port.at("AT+CPAS") == b"\r\n+CPAS: 3\r\n\r\nOK\r\n"
    g.ok("answer")
    assert port.at("AT+CPAS") == b"\r\n+CPAS: 4\r\n\r\nOK\r\n"
    assert port.at("AT+VTS=#") == b"\r\nOK\r\n"
    g.ok("hangup")
    assert port.read_until(b"NO CARRIER\r\n") == b"\r\nNO CARRIER\r\n"
    assert port.at("AT+CPAS") == b"\r\n+CPAS: 0\r\n\r\nOK\r\n"
    for fail, report in (("busy", b"BUSY"), ("noanswer", b"NO ANSWER")):
        port.at("ATD5551234;")
        g.ok(fail)
        assert port.read_until(report + b"\r\n") == b"\r\n" + report + b"\r\n"
    assert g.cmd("busy").startswith("ERR")
    # Not registered: the dial fails at once.
    g.ok("reg 0")
    assert port.at("ATD5551234;", b"NO CARRIER\r\n") == b"\r\nNO CARRIER\r\n"
    g.ok("reg 1")

    # Incoming: RING with the caller every 3 s until answered.
    g.ok("incoming +4930777")
    ring = b"\r\nRING\r\n\r\n+CLIP: \"+4930777\",145,,,,0\r\n"
    assert port.read_until(b",0\r\n") == ring
    t0 = time.monotonic()
    assert port.read_until(b",0\r\n", timeout=5) == ring
    assert 2.5 < time.monotonic() - t0 < 3.6
    assert port.at("AT+CPAS") == b"\r\n+CPAS: 3\r\n\r\nOK\r\n"
    assert port.at("ATA") == b"\r\nOK\r\n"
    assert port.at("AT+CPAS") == b"\r\n+CPAS: 4\r\n\r\nOK\r\n"
    assert port.at("ATH") == b"\r\nOK\r\n"
    assert g.state()["call"] == "none"
    g.ok("cpas 4")
    assert port.at("AT+CPAS") == b"\r\n+CPAS: 4\r\n\r\nOK\r\n"


def test_a_silent_module_answers_nothing(root, sim):
    g, port = sim(args=["--echo", "0"])
    g.ok("silent on")
    port.write(b"AT+CSQ\r\n")
    assert g.cmd("incoming 123").startswith("OK")
    assert port.quiet() == b""
    assert g.cmd("sms 123 x").startswith("ERR")
    assert g.commands()[-1] == "AT+CSQ"
    g.ok("hangup")
    g.ok("silent off")
    assert port.at("AT") == b"\r\nOK\r\n"
    # Control text reaches the controller as given (\r \n \xNN escapes).
    g.ok(r"send +CREG: 0,\x35\r\n")
    assert port.read_until(b"\n") == b"+CREG: 0,5\r\n"


def test_board_lines_power_reset_and_heartbeat(root, procs, sim):
    board = zeqtest.BoardSim(procs, root, channels=1)
    g, port = sim(status_line=7, args=["--echo", "0", "--heartbeat", "100"])
    zeqtest.wait_until(lambda: g.state()["board"] == "1", what="gsmsim reading the board")
    # Nothing drove the lines yet: the module runs.
    assert port.at("AT") == b"\r\nOK\r\n"
    board.ok("gpio 6 1")
    g.wait_cmd(r"#reset 1")
    board.ok("gpio 6 0")            # reset held low
    g_wait = lambda pred, what: zeqtest.wait_until(lambda: pred(g.state()), what=what)
    g_wait(lambda s: s["reset"] == "1" and s["alive"] == "0", "module in reset")
    port.write(b"AT\r\n")
    assert port.quiet() == b""
    board.ok("gpio 6 1")
    g.wait_cmd(r"#restart reset")
    zeqtest.wait_until(lambda: g.state()["alive"] == "1", what="module back")
    port.at("ATE0")
    g.ok("silent on")
    # A pulse too short to count leaves it silent; a long one restarts it.
    board.ok("gpio 5 1")
    g.wait_cmd(r"#power 1")
    board.ok("gpio 5 0")
    g.wait_cmd(r"#power 0")
    assert g.state()["silent"] == "on"
    board.ok("gpio 5 1")
    on = g.wait_cmd(r"#power 1", count=2)[-1]
    time.sleep(0.6)
    board.ok("gpio 5 0")
    off = g.wait_cmd(r"#restart power key")[0]
    assert off - on >= 500
    zeqtest.wait_until(lambda: g.state()["alive"] == "1", what="module back after the pulse")
    assert port.at("AT") == b"AT\r\r\nOK\r\n"   # restarted: echo on again

    # A module that is on: a long pulse switches it off, the next one on.
    def pulse(n):
        board.ok("gpio 5 1")
        g.wait_cmd(r"#power 1", count=n)
        time.sleep(0.6)
        board.ok("gpio 5 0")
    pulse(3)
    g.wait_cmd(r"#off power key")
    zeqtest.wait_until(lambda: g.state()["on"] == "0", what="module off")
    port.write(b"AT\r\n")
    assert port.quiet() == b""
    pulse(4)
    g.wait_cmd(r"#restart power key", count=2)
    zeqtest.wait_until(lambda: g.state()["alive"] == "1", what="module on again")
    assert port.at("AT") == b"AT\r\r\nOK\r\n"
