"""Call flows of sipagent against real peers: a box made of mg, a fake line
controller per line and the agent in peer-to-peer mode; sipp runs of the
scenarios in sipp/ with their message traces; ordered waits on what the
controller of a line receives."""
import re
import subprocess
import time
from pathlib import Path

import pytest

import zeqtest
from mgproto import Mg
from zeqtest import (FakeLineController, free_media_port, free_port, free_port_pair, start_sipagent,
                     wait_listening, wait_until)

SCENARIOS = Path(__file__).resolve().parent / "sipp"


# ---- sipp ------------------------------------------------------------------

class SipMsg:
    """One message of a sipp trace: direction ("sent"/"received") and text."""

    def __init__(self, direction, text):
        self.direction = direction
        self.text = text
        first = text.split("\r\n", 1)[0] if "\r\n" in text else text.split("\n", 1)[0]
        self.first = first.strip()
        m = re.match(r"SIP/2\.0 (\d{3})", self.first)
        self.status = int(m.group(1)) if m else 0
        self.method = None if m else self.first.split(" ", 1)[0]
        head, _, body = text.replace("\r\n", "\n").partition("\n\n")
        self.head = head
        self.body = body

    def header(self, name):
        """The first value of a header (long or compact name), or None."""
        for line in self.head.split("\n")[1:]:
            k, _, v = line.partition(":")
            if k.strip().lower() == name.lower():
                return v.strip()
        return None

    def cseq_method(self):
        v = self.header("CSeq") or ""
        return v.split()[-1] if v else None

    def __repr__(self):
        return f"<{self.direction} {self.first}>"


def parse_trace(text):
    """sipp's -trace_msg file as a list of SipMsg."""
    out = []
    blocks = re.split(r"^-{10,}.*$", text, flags=re.M)
    for b in blocks:
        m = re.match(r"\s*(?:UDP|TCP) message (sent|received)[^\n]*\n\n?", b)
        if not m:
            continue
        body = b[m.end():]
        out.append(SipMsg(m.group(1), body.strip("\n") + ("\n" if body.endswith("\n\n") else "")))
    return out


class SippRun:
    """One sipp process of a scenario file in sipp/: keys (-key) fill the
    [keyword]s of the scenario's messages, fill its {{placeholders}} (where
    sipp takes no keyword), pause_ms (-d) is the length of its <pause/>; the
    messages it sent and received are traced."""

    def __init__(self, procs, root, name, scenario, target=None, keys=None, calls=1,
                 media=False, rtp_echo=False, timeout=20, port=None, pause_ms=None, fill=None,
                 args=()):
        self.root = root
        self.name = name
        self.port = port or free_port()
        path = SCENARIOS / scenario
        if fill:
            # Placeholders {{name}} where sipp takes no keyword (status codes).
            text = path.read_text()
            for k, v in fill.items():
                text = text.replace("{{%s}}" % k, str(v))
            path = root.write(f"/logs/{name}.xml", text)
        self.media_port = free_media_port() if (media or rtp_echo) else 0
        self.trace = root.p(f"/logs/{name}.msg")
        argv = ["/usr/bin/sipp", "-sf", str(path), "-i", "127.0.0.1",
                "-p", self.port, "-m", calls, "-nostdin", "-timeout", f"{int(timeout * zeqtest.SLOW)}s",
                "-trace_msg", "-message_file", str(self.trace),
                "-trace_err", "-error_file", str(root.p(f"/logs/{name}.err"))]
        if self.media_port:
            argv += ["-mi", "127.0.0.1", "-mp", self.media_port]
        if rtp_echo:
            argv += ["-rtp_echo"]
        if pause_ms is not None:
            argv += ["-d", int(pause_ms)]  # the scenario's <pause/>
        for k, v in (keys or {}).items():
            argv += ["-key", k, str(v)]
        argv += list(args)
        if target:
            argv.append(target)
        self.proc = procs.start(name, argv)
        self.addr = f"127.0.0.1:{self.port}"
        if not target:
            # A far end answering the agent: listening before it is called.
            wait_listening(self.proc, self.port)

    def uri(self, user="200"):
        return f"sip:{user}@127.0.0.1:{self.port}"

    def wait(self, timeout=20.0):
        """sipp's exit status (0: every call of the scenario passed)."""
        try:
            return self.proc.proc.wait(timeout * zeqtest.SLOW)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} did not finish:\n" + self.report())

    def passed(self, timeout=20.0):
        rc = self.wait(timeout)
        assert rc == 0, f"{self.name} failed ({rc}):\n" + self.report()

    def messages(self, direction=None):
        try:
            text = self.trace.read_text(errors="replace")
        except FileNotFoundError:
            return []
        return [m for m in parse_trace(text) if direction in (None, m.direction)]

    def received(self, method=None, status=None):
        return [m for m in self.messages("received")
                if (method is None or m.method == method) and (status is None or m.status == status)]

    def wait_received(self, method=None, status=None, count=1, timeout=10.0):
        return wait_until(lambda: (lambda r: r if len(r) >= count else None)(
            self.received(method, status)), timeout, what=f"{self.name}: {method or status}")

    def report(self):
        err = self.root.p(f"/logs/{self.name}.err")
        text = err.read_text(errors="replace")[-3000:] if err.exists() else ""
        return (self.proc.log()[-2000:] + "\n--- errors:\n" + text + "\n--- messages:\n"
                + "\n".join(f"{m.direction}: {m.first}" for m in self.messages()))


# ---- the box -----------------------------------------------------------------

class Line:
    """The controller side of one line with ordered waits on what it got."""

    def __init__(self, ctl):
        self.ctl = ctl
        self.cursor = 0

    def messages(self):
        return [m.rstrip("\0") for m in self.ctl.messages()]

    def send(self, text):
        """What ata sends: the text and one newline."""
        self.ctl.send(text + "\n")

    def expect(self, *patterns, timeout=5.0):
        """Waits for messages matching the patterns (full matches), in this
        order, each after the previous one and after earlier expects; returns
        the matched texts."""
        got = []
        for pat in patterns:
            rx = re.compile(pat, re.S)

            def find():
                msgs = self.messages()
                for i in range(self.cursor, len(msgs)):
                    if rx.fullmatch(msgs[i]):
                        return i, msgs[i]
                return None
            try:
                i, text = wait_until(find, timeout, what=pat)
            except TimeoutError:
                raise AssertionError(f"no /{pat}/ after message {self.cursor}; got "
                                     f"{self.messages()}")
            self.cursor = i + 1
            got.append(text)
        return got

    def skip(self):
        """Later expects look only at messages from now on."""
        self.cursor = len(self.messages())

    def since(self, start):
        return self.messages()[start:]

    def never(self, pattern, start=0):
        rx = re.compile(pattern, re.S)
        bad = [m for m in self.messages()[start:] if rx.fullmatch(m)]
        assert not bad, f"unexpected {bad} in {self.messages()}"


class Box:
    """mg with n lines, a fake line controller per line and sipagent with
    account 100 on a free SIP port: in peer-to-peer mode without a server
    unless p2p is false (agent_args then name the server)."""

    def __init__(self, procs, root, lines=1, agent_args=(), mg_args=(), store=None,
                 name="sipagent", p2p=True):
        self.procs = procs
        self.root = root
        # Short transaction timers keep failures quick; keys always come
        # from the store.
        cfg = {"RETRANSMIT_T1": 200, "RETRANSMIT_T2": 2000}
        cfg.update(store or {})
        root.syscfg_set(**cfg)
        self.mg = Mg(procs, root, "--lines", str(lines), *mg_args)
        self.ctls = [FakeLineController(root, i) for i in range(lines)]
        self.lines = [Line(c) for c in self.ctls]
        self.port = free_port()
        mode = ["--p2p"] if p2p else []
        self.agent = start_sipagent(procs, root, [*mode, "-u", "100", "--lport", self.port,
                                                  *agent_args], name=name)
        # Every line has greeted its gateway (it can open channels).
        wait_until(lambda: self.agent.log().count("type: zeq-mg") >= lines,
                   what="every line greeted mg")
        for ln in self.lines:
            wait_until(lambda: ln.messages(), what="the link's opening message")
            ln.skip()

    @property
    def line(self):
        return self.lines[0]

    def uri(self, user="100"):
        return f"sip:{user}@127.0.0.1:{self.port}"

    def dial(self, number, line=0, seized=("dial", "dl")):
        """Seizes the line and dials number, as ata does; seized are the
        messages the seizure gives in the dialect in force."""
        ln = self.lines[line]
        ln.send("hd")
        ln.expect(*seized)
        ln.send(number)

    def mg_mark(self):
        """A mark in mg's log for chan_events."""
        return len(self.mg.events())

    def chan_events(self, since=0):
        """What happened to channels after the mark, in order: records
        (kind, chan, request record or event) with kind "open", "set",
        "enable N" or "close" for requests and "closed" when mg closed a
        channel (its counters in the event)."""
        out = []
        for e in self.mg.events()[since:]:
            if e.get("ev") == "req" and e.get("req") in ("open", "set", "close"):
                out.append((e["req"], e.get("chan"), e.get("rec")))
            elif e.get("ev") == "req" and e.get("req") == "enable":
                out.append((f"enable {e.get('enable')}", e.get("chan"), None))
            elif e.get("ev") == "close":
                out.append(("closed", e.get("chan"), e))
        return out

    def chan_kinds(self, since=0):
        return [k for k, _, _ in self.chan_events(since)]

    def wait_closed(self, since=0):
        """Waits until a channel opened after the mark is closed again."""
        return wait_until(lambda: [e for k, _, e in self.chan_events(since) if k == "closed"],
                          what="the call's channel closed")

    def close(self):
        for c in self.ctls:
            c.close()


@pytest.fixture
def box(procs, root):
    made = []

    def make(**kw):
        b = Box(procs, root, **kw)
        made.append(b)
        return b

    yield make
    for b in made:
        b.close()


@pytest.fixture
def sipp(procs, root):
    """sipp(name, scenario, ...) -> SippRun in the test's root."""
    def make(name, scenario, **kw):
        return SippRun(procs, root, name, scenario, **kw)
    return make


def cdr(direction, number, name="", start=r"\d+", duration=r"\d+", raw=False):
    """The pattern of a default-dialect call record; number is a pattern
    itself when raw."""
    num = number if raw else re.escape(number)
    return rf'CDR {direction} {num} "{re.escape(name)}" {start} {duration}'


def cdr_times(ln):
    """(start, duration) of the last call record the line's controller got."""
    rec = [m for m in ln.messages() if m.startswith("CDR ")][-1]
    start, duration = rec.rsplit(" ", 2)[1:]
    return int(start), int(duration)


def voice_flowing(b, far_port, codec, pt):
    """Waits until mg's channel has sent and received a second of voice with
    the far end and heard its own tone back; returns the channel's counters."""
    rx = b.mg.wait_event("rtp_rx", timeout=10)
    assert rx["from"] == f"127.0.0.1:{far_port}" and rx["pt"] == pt
    tone = b.mg.wait_event("tone", timeout=10, state="on")
    assert tone["freq"] == 1000.0

    def counters():
        chans = b.mg.stats()["chans"]
        return chans[0] if len(chans) == 1 and chans[0]["rx_audio"] >= 50 else None
    ch = wait_until(counters, timeout=10, what="a second of voice each way")
    assert (ch["codec"], ch["pt"]) == (codec, pt)
    assert ch["remote"] == f"127.0.0.1:{far_port}"
    assert ch["tx"] >= 50 and ch["rx_bad"] == 0 and ch["tx_err"] == 0
    return ch


class Baresip:
    """baresip as a SIP phone on loopback: auto-answer, a sine of freq Hz
    as its voice, no audio device (what it hears goes to a bridge device
    nobody reads), and its sndfile filter writing what it decodes to WAV."""

    def __init__(self, procs, root, codec="PCMA", freq=440, name="baresip", modules=(), config="",
                 account=None, audio=None, record=True):
        """config: more configuration lines; account: the account line
        ({port} is its SIP port), by default bob on loopback; audio: (rate,
        channels) of source and player, the source then being the bridge
        of what it plays (it sends back what it hears; its sine source runs
        at 48 kHz stereo only); record: the sndfile recorder (heard())."""
        self.dir = root.p(f"/{name}")
        (self.dir / "snd").mkdir(parents=True)
        # Its SIP port, and the one after it for SIP over TLS.
        self.port = free_port_pair()
        rtp = free_media_port()
        (self.dir / "config").write_text(f"""poll_method poll
sip_listen 127.0.0.1:{self.port}
net_interface 127.0.0.1
audio_player aubridge,nowhere
audio_alert aubridge,nowhere
""" + (f"audio_source ausine,{freq}\nausrc_srate 48000\nausrc_channels 2\n" if not audio else
       f"audio_source aubridge,nowhere\nausrc_srate {audio[0]}\nausrc_channels {audio[1]}\n"
       f"auplay_srate {audio[0]}\nauplay_channels {audio[1]}\n") + f"""rtp_ports {rtp}-{rtp + 3}
module_path /usr/lib/baresip/modules
module g711.so
module ausine.so
module aubridge.so
""" + ("module sndfile.so\n" if record else "") + """module_app account.so
""" + "".join(f"module_app {m}.so\n" for m in modules) + f"""snd_path {self.dir}/snd
""" + config)
        if account is None:
            account = "<sip:bob@127.0.0.1:{port}>;regint=0;answermode=auto;audio_codecs=" + codec
        (self.dir / "accounts").write_text(account.format(port=self.port) + "\n")
        (self.dir / "contacts").write_text("")
        self.proc = procs.start(name, ["/usr/bin/baresip", "-4", "-f", str(self.dir)])
        self.proc.wait_log("baresip is ready")

    def uri(self):
        return f"sip:bob@127.0.0.1:{self.port}"

    def heard(self):
        """The samples baresip decoded in its call (8 kHz WAV of sndfile)."""
        from mgproto import wav_samples
        files = sorted((self.dir / "snd").glob("*-dec.wav"))
        return wav_samples(files[-1].read_bytes()) if files else []
