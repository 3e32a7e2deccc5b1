"""The GSM modem simulator of a test's root (sim/gsmsim): start it, drive it
through its control socket and read what the module received, with the
simulator's millisecond stamps (the clock of time.monotonic())."""
import re
import socket
import time

import zeqtest


class GsmSim:
    """gsmsim in the root: the module on the root's /dev/ttyS0 (or tty).

    cmd() sends one control command and returns the answer; ok() insists on
    "OK" and returns what follows it. log() is the list of (ms, text) the
    module received (commands without their "\\r", SMS texts ending in
    "\\x1a"; entries starting with "#" are module events such as
    "#power 1" and "#restart power key")."""

    CTL = "/var/run/gsmsim.ctl"

    def __init__(self, procs, root, name="gsmsim", model=None, status_line=None, args=(),
                 tty="/dev/ttyS0"):
        self.root = root
        self.tty = tty
        self.ctl_path = str(root.p(self.CTL))
        argv = [zeqtest.bin_path("gsmsim"), "--tty", tty]
        if model is not None:
            argv += ["--model", model]
        if status_line is not None:
            argv += ["--status-line", status_line]
        self.proc = procs.start(name, argv + list(args))
        zeqtest.wait_until(self._ready, what="gsmsim control socket")

    def _ready(self):
        if not self.proc.alive():
            raise AssertionError("gsmsim exited:\n" + self.proc.log()[-2000:])
        try:
            return self.cmd("ping") == "OK pong" and self.root.p(self.tty).is_symlink()
        except OSError:
            return False

    def cmd(self, command, timeout=5.0):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            s.settimeout(timeout * zeqtest.SLOW)
            s.connect(self.ctl_path)
            s.send(command.encode())
            return s.recv(1 << 20).decode()
        finally:
            s.close()

    def ok(self, command):
        a = self.cmd(command)
        if a != "OK" and not a.startswith(("OK ", "OK\n")):
            raise AssertionError(f"gsmsim {command!r}: {a}")
        return a[3:]

    def state(self):
        return dict(w.split("=", 1) for w in self.ok("state").split() if "=" in w)

    def log(self):
        """[(ms, text), ...] in arrival order."""
        out = []
        for line in self.ok("log").split("\n"):
            if line:
                ms, _, text = line.partition(" ")
                out.append((int(ms), text))
        return out

    def commands(self):
        """Texts of the log without the module events."""
        return [t for _, t in self.log() if not t.startswith("#")]

    def stamps(self, pattern):
        """Stamps of the log entries that match pattern (a regular expression,
        matched in full)."""
        rx = re.compile(pattern)
        return [ms for ms, t in self.log() if rx.fullmatch(t)]

    def wait_cmd(self, pattern, timeout=5.0, count=1, after=None):
        """Waits until count entries match pattern (in full, stamp > after when
        given); returns their stamps."""
        last = []

        def seen():
            s = [ms for ms in self.stamps(pattern) if after is None or ms > after]
            last[:] = s
            return s if len(s) >= count else None
        try:
            return zeqtest.wait_until(seen, timeout, what=f"/{pattern}/ at the GSM module")
        except TimeoutError:
            raise AssertionError(f"GSM module never got {count} x /{pattern}/ (got {len(last)}); log:\n"
                                 + "\n".join(f"{ms} {t}" for ms, t in self.log()[-60:]))

    def sms_sent(self):
        """[(ms, number, text), ...] of the SMS the module sent."""
        out = []
        for line in self.ok("smslog").split("\n"):
            if line:
                ms, number, text = line.split(" ", 2)
                out.append((int(ms), number, text))
        return out

    def forwarding(self):
        """{reason: (mode, number)} of the call forwarding told (AT+CCFC)."""
        out = {}
        for w in self.ok("ccfc").split():
            reason, mode, number = w.split(":", 2)
            out[int(reason)] = (int(mode), number)
        return out

    @staticmethod
    def now_ms():
        return int(time.monotonic() * 1000)


class GsmBox:
    """The board simulator, the GSM modem simulator and ata in one root
    (one channel, no agent): what the module control does on its own.
    settings go to the store before ata starts; sim_kw to GsmSim."""

    def __init__(self, procs, root, settings=None, **sim_kw):
        import os
        self.root, self.procs = root, procs
        cfg = dict(TELPORT=1, LED_BLINKING=1, MG_RESTART="pidfile",
                   MG_PID_FILE="/var/run/mg.pid", REBOOT_CMD="none")
        cfg.update(settings or {})
        root.syscfg_set(**cfg)
        os.mkfifo(root.p("/etc/ipin"), 0o600)
        self.board = zeqtest.BoardSim(procs, root, channels=1)
        self.sim = GsmSim(procs, root, **sim_kw)
        self.started_ms = GsmSim.now_ms()
        self.ata = procs.start("ata", [zeqtest.bin_path("ata")])
        self.ata.wait_log(r"GSM module of channel 0")

    def pipe(self, text):
        """A line on the box's control pipe "/etc/ipin"."""
        from test_ata import write_pipe
        write_pipe(self.root.p("/etc/ipin"), text.encode() + b"\n")

    def wait_cfg(self, key, value, timeout=10.0):
        zeqtest.wait_until(lambda: self.root.syscfg(key) == value, timeout, what=f"{key}={value}")


class CallBox:
    """boardsim, gsmsim, ata (one channel), mg and sipagent (peer-to-peer,
    line 100 on a free port) in one root: both call paths with every
    process real. settings go to the store before ata starts; registered
    False starts the module unregistered (reg 0); agent_args go to
    sipagent."""

    def __init__(self, root, procs, settings=None, registered=True, agent_args=()):
        from mgproto import Mg
        self.root, self.procs = root, procs
        cfg = dict(TELPORT=1, MG_RESTART="none", REBOOT_CMD="none", ENDPOINT_TYPE="SIP", LED_BLINKING=1)
        cfg.update(settings or {})
        root.syscfg_set(**cfg)
        self.board = zeqtest.BoardSim(procs, root, channels=1)
        self.gsm = GsmSim(procs, root)
        if not registered:
            self.gsm.ok("reg 0")
        self.ata = procs.start("ata", [zeqtest.bin_path("ata")])
        self.ata.wait_log(r"FXO create: 0")
        zeqtest.wait_until(lambda: root.p("/tmp/.ippui0").exists(), what=".ippui0")
        self.mg = Mg(procs, root, "--lines", "1")
        self.port = zeqtest.free_port()
        self.agent = zeqtest.start_sipagent(procs, root, ["--p2p", "-u", "100", "--lport", self.port,
                                                          *agent_args])
        self.agent.wait_log(r"mg_map_print", timeout=10.0)
        self.ata.wait_log(r"channel 0: SVRD")

    def caller(self, name, xml):
        """A sipp caller of line 100 with the scenario xml."""
        return zeqtest.Sipp(self.procs, self.root, name, xml, f"127.0.0.1:{self.port}",
                            args=("-mp", zeqtest.free_media_port()))
