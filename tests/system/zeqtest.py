"""Fixture library of the system tests.

Every test runs its box in a private runtime root (ZEQ_ROOT) on free
loopback ports; every process it starts logs to a file of that root and is
stopped by its pid when the test ends.
"""
import os
import re
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

SRC = Path(os.environ.get("ZEQ_SRC", Path(__file__).resolve().parents[2]))
BIN = Path(os.environ.get("ZEQ_BIN", SRC / "build" / "bin"))
SANITIZED = os.environ.get("ZEQ_SANITIZE", "0") in ("1", "ON", "TRUE", "true")
# The programs of a cross tree run under qemu-user.
EMULATED = os.environ.get("ZEQ_EMULATED", "0") == "1"
# Sanitized and emulated builds are slower: time-outs scale with this.
SLOW = 3.0 if SANITIZED or EMULATED else 1.0

ANSI = re.compile(r"\x1b\[[0-9;]*m")
SANITIZER_ERRORS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def bin_path(name):
    return str(BIN / name)


def wait_until(pred, timeout=5.0, interval=0.02, what="condition"):
    """Polls pred until it returns a true value; returns it or raises."""
    deadline = time.monotonic() + timeout * SLOW
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


_handed_out = set()
_port_lock = threading.Lock()


def free_port(kind="udp"):
    """A loopback port free for UDP and TCP at the time of the call."""
    with _port_lock:
        for _ in range(200):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                u.bind(("127.0.0.1", 0))
                port = u.getsockname()[1]
                try:
                    t.bind(("127.0.0.1", port))
                except OSError:
                    continue
                if port in _handed_out:
                    continue
                _handed_out.add(port)
                return port
            finally:
                u.close()
                t.close()
    raise RuntimeError("no free port")


def free_port_pair():
    """A loopback port p free for UDP and TCP with p + 1 free for TCP too
    (baresip listens for SIP over TLS on p + 1); neither is handed out again."""
    for _ in range(200):
        p = free_port()
        with _port_lock:
            if p + 1 in _handed_out:
                continue
            t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                t.bind(("127.0.0.1", p + 1))
            except OSError:
                continue
            finally:
                t.close()
            _handed_out.add(p + 1)
            return p
    raise RuntimeError("no free port pair")


class Root:
    """A private runtime root: the box's / for one test."""

    def __init__(self, path):
        self.path = Path(path)
        for d in ("etc/zeq", "tmp", "dev", "var/run", "logs", "usr/au"):
            (self.path / d).mkdir(parents=True, exist_ok=True)
        # An empty resolver configuration unless the test writes one.
        self.write("/etc/resolv.conf", "")
        self.write("/etc/hosts", "127.0.0.1 localhost\n")
        # The agent logs the text of every message it sends and receives:
        # tests read them (syscfg_unset for the box's own default).
        self.write("/etc/zeq/syscfg.conf", "SIP_LOG_LEVEL=4\n", mode=0o600)

    def __str__(self):
        return str(self.path)

    def p(self, box_path):
        """The real path of a box path such as "/tmp/.ippui0"."""
        return self.path / box_path.lstrip("/")

    def write(self, box_path, text, mode=None):
        f = self.p(box_path)
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(text)
        if mode is not None:
            os.chmod(f, mode)
        return f

    def read(self, box_path):
        return self.p(box_path).read_text()

    def env(self, **extra):
        e = dict(os.environ)
        e["ZEQ_ROOT"] = str(self.path)
        e.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        e.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        e.update({k: str(v) for k, v in extra.items()})
        return e

    # Configuration store of the box (the file format of platform/syscfg.h).
    def syscfg_set(self, **kv):
        for k, v in kv.items():
            self.syscfg(k, v)

    def syscfg_unset(self, key):
        subprocess.run([bin_path("syscfg"), "unset", key], env=self.env(), check=True)

    def syscfg(self, key, value=None):
        args = [bin_path("syscfg")]
        if value is None:
            r = subprocess.run(args + ["get", key], env=self.env(), capture_output=True, text=True)
            return r.stdout.rstrip("\n") if r.returncode == 0 else None
        subprocess.run(args + ["set", key, str(value)], env=self.env(), check=True)
        return value


class Proc:
    """A process of the test, its output in a log file of the root."""

    def __init__(self, name, argv, root, env=None, cwd=None, stdin=subprocess.DEVNULL):
        self.name = name
        self.argv = [str(a) for a in argv]
        self.log_path = root.path / "logs" / f"{name}.log"
        self._logf = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            self.argv, stdin=stdin, stdout=self._logf, stderr=subprocess.STDOUT,
            env=env if env is not None else root.env(), cwd=cwd or str(root.path),
            start_new_session=True)
        self.pid = self.proc.pid
        self._offset = 0

    def log(self):
        try:
            return ANSI.sub("", self.log_path.read_bytes().decode("utf-8", "replace"))
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, timeout=5.0, since_mark=False):
        """Waits until the log matches pattern (a regular expression)."""
        rx = re.compile(pattern)
        start = self._offset if since_mark else 0

        def found():
            m = rx.search(self.log(), start)
            if m:
                return m
            if self.proc.poll() is not None:
                # One last look: the process may have written and exited.
                m = rx.search(self.log(), start)
                if m:
                    return m
                raise AssertionError(
                    f"{self.name} exited ({self.proc.returncode}) before /{pattern}/:\n"
                    + self.log()[-4000:])
            return None

        try:
            return wait_until(found, timeout, what=f"/{pattern}/ in {self.name} log")
        except TimeoutError:
            raise AssertionError(f"no /{pattern}/ in {self.name} log:\n" + self.log()[-4000:])

    def mark(self):
        """Later wait_log(..., since_mark=True) look only past this point."""
        self._offset = len(self.log())

    def alive(self):
        return self.proc.poll() is None

    def signal(self, sig):
        if self.alive():
            os.kill(self.pid, sig)

    def stop(self, timeout=5.0):
        if self.alive():
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout * SLOW)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait()
        self._logf.close()
        return self.proc.returncode

    def sanitizer_report(self):
        text = self.log()
        for marker in SANITIZER_ERRORS:
            i = text.find(marker)
            if i >= 0:
                return text[max(0, i - 200):i + 3000]
        return None


class Procs:
    """Starts processes and stops every one of them by pid at the end."""

    def __init__(self, root):
        self.root = root
        self.all = []

    def start(self, name, argv, env=None, **kw):
        p = Proc(name, argv, self.root, env=env, **kw)
        self.all.append(p)
        return p

    def stop_all(self):
        reports = []
        for p in reversed(self.all):
            p.stop()
            r = p.sanitizer_report()
            if r:
                reports.append(f"--- {p.name}:\n{r}")
        return reports


class UdpPeer:
    """A UDP socket on loopback that a test speaks through."""

    def __init__(self, port=None, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port or 0))
        self.addr = self.sock.getsockname()
        self.port = self.addr[1]

    def send(self, data, addr):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendto(data, addr)

    def recv(self, timeout=2.0):
        """One datagram as (bytes, address), or None after the time-out."""
        self.sock.settimeout(timeout * SLOW)
        try:
            return self.sock.recvfrom(65535)
        except socket.timeout:
            return None

    def wait_datagram(self, pred=lambda d, a: True, timeout=5.0):
        """The first datagram for which pred(data, addr) holds; raises on time-out."""
        deadline = time.monotonic() + timeout * SLOW
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no matching datagram")
            self.sock.settimeout(left)
            try:
                d, a = self.sock.recvfrom(65535)
            except socket.timeout:
                raise TimeoutError("no matching datagram")
            if pred(d, a):
                return d, a

    def close(self):
        self.sock.close()


class UnixDgramPeer:
    """An AF_UNIX datagram socket bound at a path of the root."""

    def __init__(self, path):
        self.path = str(path)
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def send(self, data, path):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendto(data, str(path))

    def recv(self, timeout=2.0):
        self.sock.settimeout(timeout * SLOW)
        try:
            return self.sock.recvfrom(65535)
        except socket.timeout:
            return None

    def wait_datagram(self, pred=lambda d, a: True, timeout=5.0):
        deadline = time.monotonic() + timeout * SLOW
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no matching datagram")
            self.sock.settimeout(left)
            try:
                d, a = self.sock.recvfrom(65535)
            except socket.timeout:
                raise TimeoutError("no matching datagram")
            if pred(d, a):
                return d, a

    def close(self):
        self.sock.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


# ---- board simulator (sim/boardsim) ----

def kv(text):
    """"a=1 b=x" -> {"a": "1", "b": "x"}; words without "=" are left out."""
    out = {}
    for w in text.split():
        if "=" in w:
            k, v = w.split("=", 1)
            out[k] = v
    return out


class BoardSim:
    """The board simulator of a root: its device nodes under /dev of the
    root and its control socket. ctl() sends one command and returns the
    answer; ok() insists on "OK" and returns what follows it."""

    CTL = "/var/run/boardsim.ctl"

    def __init__(self, procs, root, channels=8, name="boardsim", args=()):
        self.root = root
        self.ctl_path = str(root.p(self.CTL))
        self.proc = procs.start(name, [bin_path("boardsim"), "-c", channels, *args])
        wait_until(self._ready, what="boardsim control socket")

    def _ready(self):
        if not self.proc.alive():
            raise AssertionError("boardsim exited:\n" + self.proc.log()[-2000:])
        try:
            return self.ctl("ping") == "OK pong"
        except OSError:
            return False

    def ctl(self, command, timeout=5.0):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            s.settimeout(timeout * SLOW)
            s.connect(self.ctl_path)
            s.send(command.encode())
            return s.recv(65536).decode()
        finally:
            s.close()

    def ok(self, command):
        a = self.ctl(command)
        if a != "OK" and not a.startswith("OK "):
            raise AssertionError(f"boardsim {command!r}: {a}")
        return a[3:]

    def wait(self, command, pred, timeout=5.0, what=None):
        """Polls command until pred(answer after OK) holds; returns it."""
        last = []

        def check():
            a = self.ok(command)
            last[:] = [a]
            return a if pred(a) else None
        try:
            return wait_until(check, timeout, interval=0.02, what=what or command)
        except TimeoutError:
            raise AssertionError(f"boardsim {command!r} never matched; last: {last}")

    def words(self, command):
        """The answer of a list command ("tones 1") as a list of words."""
        return self.ok(command).split()

    def lamp(self, output):
        """{"level":..., "changes":..., "period":..., ...} as integers."""
        return {k: int(v) for k, v in kv(self.ok(f"lamp {output}")).items()}

    def wait_open(self, node, timeout=5.0):
        """Waits until a device connection to node ("vpdspctl0") is open."""
        return self.wait("nodes", lambda a: any(w.split(":")[0] == node for w in a.split()),
                         timeout, what=f"{node} opened")


# ---- line controller and media gateway stand-ins for sipagent ----

class FakeLineController:
    """What ata is to line n of sipagent: binds the controller path
    ("/tmp/.ippui%d" under the root), records every datagram the agent sends
    and can send what ata would to the agent's own path."""

    def __init__(self, root, line=0, path=None, agent_path=None):
        self.root = root
        self.line = line
        self.path = str(root.p(path or f"/tmp/.ippui{line}"))
        self.agent_path = str(root.p(agent_path or f"/tmp/.ippui_cli{line}"))
        self.peer = UnixDgramPeer(self.path)
        self.received = []
        self._lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        self.peer.sock.settimeout(0.05)
        while not self._stop:
            try:
                d, _ = self.peer.sock.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            with self._lock:
                self.received.append(d.decode("utf-8", "replace"))

    def messages(self):
        with self._lock:
            return list(self.received)

    def wait_message(self, pattern, timeout=5.0):
        """The first recorded message matching pattern (a regular expression)."""
        rx = re.compile(pattern)
        return wait_until(lambda: next((m for m in self.messages() if rx.search(m)), None),
                          timeout, what=f"/{pattern}/ from the agent")

    def send(self, text):
        """Sends one message to the agent's side of the line."""
        self.peer.send(text, self.agent_path)

    def close(self):
        self._stop = True
        self._thread.join(1.0)
        self.peer.close()


class MgListener:
    """A listener on the media gateway address of a line ("/tmp/mg%d",
    AF_UNIX stream) that accepts connections and records what arrives, until
    the media gateway stand-in takes its place."""

    def __init__(self, root, line=0, path=None):
        self.path = str(root.p(path or f"/tmp/mg{line}"))
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(8)
        self.sock.settimeout(0.05)
        self.connections = 0
        self.data = b""
        self._conns = []
        self._stop = False
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        import select
        while not self._stop:
            try:
                c, _ = self.sock.accept()
                with self._lock:
                    self.connections += 1
                    self._conns.append(c)
            except (socket.timeout, OSError):
                pass
            with self._lock:
                conns = list(self._conns)
            if not conns:
                continue
            ready, _, _ = select.select(conns, [], [], 0.02)
            for c in ready:
                try:
                    d = c.recv(65535)
                except OSError:
                    d = b""
                with self._lock:
                    if d:
                        self.data += d
                    else:
                        self._conns.remove(c)
                        c.close()

    def close(self):
        self._stop = True
        self._thread.join(1.0)
        with self._lock:
            for c in self._conns:
                c.close()
            self._conns = []
        self.sock.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


class Sipp:
    """One sipp run against the agent: a scenario file written into the
    root, free loopback ports, the trace in the root's logs."""

    def __init__(self, procs, root, name, scenario, target, port=None, args=()):
        self.port = port or free_port()
        self.scenario = root.write(f"/logs/{name}.xml", scenario)
        argv = ["/usr/bin/sipp", "-sf", str(self.scenario), "-i", "127.0.0.1",
                "-p", self.port, "-m", "1", "-nostdin", "-timeout", "20s",
                "-trace_err", "-error_file", str(root.p(f"/logs/{name}.err")),
                *args, target]
        self.proc = procs.start(name, argv)

    def wait(self, timeout=20.0):
        """sipp's exit status (0: the scenario passed)."""
        try:
            return self.proc.proc.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"sipp did not finish:\n{self.proc.log()[-3000:]}")


def start_sipagent(procs, root, args, name="sipagent", ready=r"Display ="):
    """Starts sipagent in the root with the given arguments and waits until
    its start-up summary is printed."""
    p = procs.start(name, [bin_path("sipagent"), *[str(a) for a in args]])
    p.wait_log(ready, timeout=10.0)
    return p


def udp_port_taken(port, host="127.0.0.1"):
    """True when some process has bound the UDP port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def wait_udp_bound(port, timeout=5.0, what=None):
    """Waits until a process (a sipp just started, say) listens on the UDP
    port, so that nothing sent to it is lost."""
    return wait_until(lambda: udp_port_taken(port), timeout,
                      what=what or f"a listener on UDP port {port}")


# ---- registrars for the account tests ----

KAMAILIO_CFG = SRC / "tests" / "system" / "peers" / "kamailio_registrar.cfg"


def sip_options_status(port, user="ping", timeout=0.2):
    """The status code of the answer to an OPTIONS for user at
    127.0.0.1:port, or None without answer."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", 0))
        me = s.getsockname()[1]
        s.sendto((f"OPTIONS sip:{user}@127.0.0.1:{port} SIP/2.0\r\n"
                  f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKping{me}\r\n"
                  f"From: <sip:ping@127.0.0.1>;tag=p\r\nTo: <sip:ping@127.0.0.1>\r\n"
                  f"Call-ID: ping{me}@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                  "Content-Length: 0\r\n\r\n").encode(), ("127.0.0.1", port))
        s.settimeout(timeout)
        d, _ = s.recvfrom(65535)
        m = re.match(rb"SIP/2\.0 (\d{3}) ", d)
        return int(m.group(1)) if m else None
    except (socket.timeout, OSError):
        return None
    finally:
        s.close()


def sip_options_answered(port, timeout=0.2):
    """True when something on 127.0.0.1:port answers an OPTIONS."""
    return sip_options_status(port, timeout=timeout) is not None


class Kamailio:
    """kamailio as registrar with digest authentication on a free loopback
    port (configuration tests/system/peers/kamailio_registrar.cfg), in the
    foreground with its own runtime directory and pid file in the root.
    stop() ends it by pid; start() brings it back on the same port."""

    def __init__(self, procs, root, name="kamailio", password="zeqpass", max_expires=60,
                 min_expires=10, port=None, cfg=KAMAILIO_CFG):
        self.procs, self.root, self.name = procs, root, name
        self.port = port or free_port()
        self.password = password
        text = (cfg.read_text().replace("@PASSWORD@", password)
                .replace("@MAXEXP@", str(max_expires)).replace("@MINEXP@", str(min_expires)))
        self.cfg = root.write(f"/etc/{name}.cfg", text)
        self.rundir = root.p(f"/var/run/{name}")
        self.rundir.mkdir(parents=True, exist_ok=True)
        self.runs = 0
        self.proc = None
        self.start()

    @property
    def server(self):
        return f"127.0.0.1:{self.port}"

    def start(self):
        self.runs += 1
        self.proc = self.procs.start(
            f"{self.name}-{self.runs}",
            ["/usr/sbin/kamailio", "-DD", "-E", "-f", self.cfg, "-l", f"udp:127.0.0.1:{self.port}",
             "-P", self.rundir / "kamailio.pid", "-Y", self.rundir, "-w", self.rundir,
             "-m", "32", "-M", "4", "-n", "1"])
        wait_until(lambda: self._up(), 10.0, interval=0.1, what=f"{self.name} to answer")

    def _up(self):
        if not self.proc.alive():
            raise AssertionError(f"{self.name} exited:\n" + self.proc.log()[-3000:])
        return sip_options_answered(self.port)

    def stop(self):
        self.proc.stop()

    def log(self):
        """The script's log lines of every run so far."""
        return "".join(p.log() for p in self.procs.all if p.name.startswith(self.name + "-"))

    def count(self, pattern):
        return len(re.findall(pattern, self.log()))

    def wait_log(self, pattern, timeout=10.0):
        return self.proc.wait_log(pattern, timeout=timeout)

    def bound(self, user):
        """True while user has a binding in the location table."""
        return sip_options_status(self.port, f"bound-{user}", timeout=1.0) == 200


class SippUas:
    """sipp playing a server scenario (registrar, notifier) on a free
    loopback port; wait() gives its exit status."""

    def __init__(self, procs, root, name, scenario, port=None, args=()):
        self.port = port or free_port()
        self.scenario = root.write(f"/logs/{name}.xml", scenario)
        argv = ["/usr/bin/sipp", "-sf", str(self.scenario), "-i", "127.0.0.1", "-p", self.port,
                "-m", "1", "-nostdin", "-timeout", "30s", "-trace_err", "-error_file",
                str(root.p(f"/logs/{name}.err")), "-trace_msg", "-message_file",
                str(root.p(f"/logs/{name}.msg")), *args]
        self.root, self.name = root, name
        self.proc = procs.start(name, argv)
        wait_listening(self.proc, self.port)

    @property
    def server(self):
        return f"127.0.0.1:{self.port}"

    def wait(self, timeout=30.0):
        try:
            return self.proc.proc.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"sipp {self.name} did not finish:\n{self.report()}")

    def report(self):
        out = self.proc.log()[-2000:]
        for ext in ("err", "msg"):
            try:
                out += f"\n--- {ext}:\n" + self.root.read(f"/logs/{self.name}.{ext}")[-4000:]
            except FileNotFoundError:
                pass
        return out


def free_media_port():
    """An even UDP port p with p + 1 .. p + 3 free too, for sipp's media
    (-mp p): sipp binds p and p + 2 and gives up when either is taken."""
    for _ in range(100):
        p = free_port() & ~1
        socks = []
        try:
            for q in range(p, p + 4):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(("127.0.0.1", q))
            return p
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free media ports")


def wait_listening(proc, port, timeout=10.0, what=None):
    """Waits until proc (a sipp just started) listens on the UDP port;
    fails at once with its log when it ends first."""
    def bound():
        if not proc.alive():
            raise AssertionError(f"{proc.name} ended at start ({proc.proc.returncode}):\n"
                                 + proc.log()[-2000:])
        return udp_port_taken(port)
    return wait_until(bound, timeout, what=what or f"{proc.name} on UDP port {port}")
