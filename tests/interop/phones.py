"""Real phones for the interop suite, each driven by its own command
interface: linphone's console client (linphonec, commands on its standard
input) and baresip (its ctrl_tcp interface). Both speak a sine of their own
frequency and record what they hear to a WAV file, so a call's voice can be
checked both ways by tone."""
import json
import math
import re
import shutil
import socket
import struct
import subprocess
import wave

import flowkit
import zeqtest
from mgproto import block_ratio
from zeqtest import free_media_port, free_port, wait_until

LINPHONEC = "/usr/bin/linphonec"
BARESIP = "/usr/bin/baresip"


def installed(*paths):
    return all(shutil.which(p) for p in paths)


def write_tone(path, freq, seconds=30, rate=8000, amp=8000):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(amp * math.sin(2 * math.pi * freq * i / rate)))
                               for i in range(rate * seconds)))


def wav_tail(path):
    """Rate and samples of a WAV file still being written (its header may
    not name the length of its data yet): mono 16-bit, or the first channel."""
    try:
        b = path.read_bytes()
    except FileNotFoundError:
        return 0, []
    i = b.find(b"data")
    fmt = b.find(b"fmt ")
    if i < 0 or fmt < 0:
        # linphone writes the header when it closes the file: until then
        # the samples (8 kHz mono for G.711) follow 44 bytes left blank.
        if len(b) <= 44 or b[:4] not in (b"\0\0\0\0", b"RIFF"):
            return 0, []
        channels, rate, i = 1, 8000, 36
    else:
        channels, rate = struct.unpack("<HI", b[fmt + 10:fmt + 16])
    d = b[i + 8:]
    s = list(struct.unpack(f"<{len(d) // 2}h", d[:len(d) // 2 * 2]))
    return rate, s[::channels]


def hears(rate, samples, freq, skip=0.2):
    """True when the samples (after skip seconds) hold the tone."""
    if rate <= 0 or len(samples) < rate * (skip + 0.5):
        return False
    s = samples[int(rate * skip):]
    if rate != 8000:
        # Goertzel over 20 ms blocks works at any rate once rescaled.
        step = rate / 8000
        s = [s[int(k * step)] for k in range(int(len(s) / step))]
    return block_ratio(s, freq) > 0.6


class Phone:
    """What the scenarios need of a phone."""
    name = "phone"
    can_info = False       # sends digits as SIP INFO
    can_options = False    # sends OPTIONS on command
    can_message = False    # sends MESSAGE on command
    holds_sendonly = True  # its hold offer is a=sendonly

    def uri(self, host):
        return f"sip:{self.user}@{host}"

    def next_call(self):
        """What the phone hears in its next call goes to a new recording."""

    def local(self):
        return f"127.0.0.1:{self.port}"


class Linphone(Phone):
    """linphonec with wav files for sound: plays a sine, records what it hears."""
    name = "linphone"
    can_info = True
    can_message = True

    def __init__(self, procs, root, user="alice", freq=440, info=False, auto_answer=True,
                 server=None, password=None):
        self.user = user
        self.freq = freq
        self.dir = root.p(f"/{user}-linphone")
        # Without its database folder the core never starts (it refuses
        # incoming calls with 503).
        (self.dir / ".local" / "share" / "linphone").mkdir(parents=True)
        self.port = free_port()
        rtp = free_media_port()
        rc = self.dir / "linphonerc"
        rc.write_text(f"""[sip]
sip_port={self.port}
use_info={1 if info else 0}
use_rfc2833=1
contact=sip:{user}@127.0.0.1:{self.port}
register_only_when_network_is_up=0
[rtp]
audio_rtp_port={rtp}
[net]
bind_address=127.0.0.1
[sound]
echocancellation=0
[video]
capture=0
display=0
automatically_initiate=0
automatically_accept=0
[misc]
enable_call_history=0
""")
        self.tone = self.dir / "tone.wav"
        write_tone(self.tone, freq)
        self.rec = self.dir / "heard.wav"
        self.proc = procs.start(f"linphonec-{user}", [LINPHONEC, "-c", rc],
                                env=root.env(HOME=str(self.dir)), stdin=subprocess.PIPE)
        for c in (f"ports sip {self.port}", "soundcard use files", f"play {self.tone}",
                  f"record {self.rec}", "autoanswer " + ("enable" if auto_answer else "disable")):
            self.cmd(c)
        self.proc.wait_log(r"Auto answer (enabled|disabled)", timeout=10)
        if server:
            self.cmd(f"register sip:{user}@{server} sip:{server} {password}")

    def cmd(self, text):
        self.proc.proc.stdin.write((text + "\n").encode())
        self.proc.proc.stdin.flush()

    def dial(self, uri):
        self.cmd(f"call {uri}")

    def wait_connected(self, timeout=10):
        self.proc.wait_log(r"Call \d+ with .* connected", timeout=timeout)

    def wait_incoming(self, timeout=10):
        self.proc.wait_log(r"[Rr]eceiving new incoming call", timeout=timeout)

    def digit(self, d):
        self.cmd(d)

    def wait_digit(self, d, timeout=10):
        self.proc.wait_log(rf"Receiving tone {d}", timeout=timeout)

    def hold(self):
        self.cmd("pause")
        self.proc.wait_log(r"Call \d+ with .* (is now )?paused", timeout=10)

    def resume(self):
        self.proc.mark()
        self.cmd("resume")
        self.proc.wait_log(r"Media streams established", timeout=10, since_mark=True)

    def message(self, uri, text):
        self.cmd(f'chat {uri} "{text}"')

    def hang_up(self):
        self.cmd("terminate")

    def wait_ended(self, timeout=10):
        self.proc.wait_log(r"Call \d+ with .* ended", timeout=timeout)

    def heard(self):
        return wav_tail(self.rec)

    def next_call(self):
        self.calls = getattr(self, "calls", 0) + 1
        self.rec = self.dir / f"heard{self.calls}.wav"
        self.cmd(f"record {self.rec}")

    def wait_message(self, text, timeout=10):
        self.proc.wait_log(rf"{text}", timeout=timeout)
        return True


# The call status baresip keeps printing over itself.
STATUS_LINE = re.compile(r"\[\d+:\d+:\d+\] audio=\d+/\d+ \(bit/s\)\s*")


class Baresip(Phone, flowkit.Baresip):
    """baresip with a sine as its voice, its decoded sound written by the
    sndfile filter, driven through ctrl_tcp (netstring JSON commands)."""
    name = "baresip"
    can_options = True

    def __init__(self, procs, root, user="bob", freq=440, auto_answer=True, server=None,
                 password=None, **_):
        self.user = user
        self.freq = freq
        self.ctrl = free_port()
        mode = "auto" if auto_answer else "manual"
        if server:
            account = (f"<sip:{user}@{server}>;auth_pass={password};regint=60;"
                       f"answermode={mode};audio_codecs=PCMU,PCMA")
        else:
            account = (f"<sip:{user}@127.0.0.1:{{port}}>;regint=0;answermode={mode};"
                       "audio_codecs=PCMU,PCMA")
        flowkit.Baresip.__init__(self, procs, root, freq=freq, name=f"baresip-{user}",
                                 modules=("menu", "ctrl_tcp"), account=account,
                                 config=f"ctrl_tcp_listen 127.0.0.1:{self.ctrl}\n")
        self.sock = socket.create_connection(("127.0.0.1", self.ctrl), timeout=5 * zeqtest.SLOW)
        self.seq = 0

    def cmd(self, command, params=""):
        self.seq += 1
        b = json.dumps({"command": command, "params": params, "token": str(self.seq)}).encode()
        self.sock.sendall(str(len(b)).encode() + b":" + b + b",")

    def dial(self, uri):
        self.cmd("dial", uri)

    def wait_connected(self, timeout=10):
        self.proc.wait_log(r"Call established", timeout=timeout)

    def wait_incoming(self, timeout=10):
        self.proc.wait_log(r"Incoming call from", timeout=timeout)

    def digit(self, d):
        self.cmd("sndcode", d)

    def wait_digit(self, d, timeout=10):
        self.proc.wait_log(rf"received (DTMF|event): '{d}'", timeout=timeout)

    def hold(self):
        self.proc.mark()
        self.cmd("hold")
        self.proc.wait_log(r"200 OK|hold", timeout=10, since_mark=True)

    def resume(self):
        self.proc.mark()
        self.cmd("resume")
        self.proc.wait_log(r"200 OK|resume", timeout=10, since_mark=True)

    def options(self, uri):
        self.proc.mark()
        self.cmd("options", uri)

    def wait_options(self, timeout=10):
        """The answer to its OPTIONS as baresip prints it."""
        self.proc.wait_log(r"OPTIONS of .*-----[\s\S]*Content-Length", timeout=timeout,
                           since_mark=True)
        text = STATUS_LINE.sub("", self.proc.log())
        return text[text.rindex("OPTIONS of"):]

    def hang_up(self):
        self.cmd("hangup")

    def wait_message(self, text, timeout=10):
        """baresip 1.0 takes a MESSAGE (200) without printing its text."""
        return False

    def wait_ended(self, timeout=10):
        self.proc.wait_log(r"terminated|Call closed|closed", timeout=timeout)

    def heard(self):
        files = sorted((self.dir / "snd").glob("*-dec.wav"))
        return wav_tail(files[-1]) if files else (0, [])


def wait_hears(phone, freq, timeout=10):
    """Waits until the phone's recording holds the tone."""
    return wait_until(lambda: hears(*phone.heard(), freq), timeout,
                      what=f"{phone.name} hearing {freq} Hz")
