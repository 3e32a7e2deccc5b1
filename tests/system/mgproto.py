"""Test side of the media gateway protocol and of RTP, for driving mg.

Framing: two-byte payload length (least significant byte first), then the
payload whose first byte is the message code. Records as the agent's client
sends them; RTP with G.711 and telephone events; a Goertzel filter to tell
which tones a stream carries.
"""
import json
import math
import os
import select
import socket
import struct
import time
from dataclasses import dataclass, field

import zeqtest

GREET, OPEN, SET, ENABLE, CLOSE, EVENT, ATTR = 1, 3, 5, 7, 9, 13, 15
ERROR = 255


class MgError(Exception):
    def __init__(self, code, text):
        super().__init__(f"answer code {code}: {text!r}")
        self.code = code
        self.text = text


def frame(payload):
    return struct.pack("<H", len(payload)) + payload


def addr_bytes(a):
    if a is None:
        return b"\0" * 6
    return socket.inet_aton(a[0]) + struct.pack(">H", a[1])


def addr_parse(b):
    if b == b"\0" * 6:
        return None
    return (socket.inet_ntoa(b[:4]), struct.unpack(">H", b[4:6])[0])


@dataclass
class Fmt:
    name: str
    pt: int = 0
    bitrate: int = 0
    clock: int = 8000
    fsize: int = 0
    spf: int = 0
    fpp: int = 0
    fdur: int = 0

    def encode(self):
        return (self.name.encode().ljust(32, b"\0")[:32] + struct.pack("<BIBIHHHHB", self.pt, self.bitrate, 0,
                self.clock, self.fsize, self.spf, self.fpp, self.fdur, 0))

    @staticmethod
    def decode(b):
        assert len(b) >= 51
        pt, bitrate, _, clock, fsize, spf, fpp, fdur, _ = struct.unpack("<BIBIHHHHB", b[32:51])
        return Fmt(b[:32].split(b"\0")[0].decode(), pt, bitrate, clock, fsize, spf, fpp, fdur)


def ulaw_fmt(fpp=20, pt=0, name="ulaw"):
    return Fmt(name, pt=pt, clock=8000, fsize=8, fpp=fpp, fdur=1)


def alaw_fmt(fpp=20, pt=8, name="alaw"):
    return Fmt(name, pt=pt, clock=8000, fsize=8, fpp=fpp, fdur=1)


def rfc2833_fmt(pt=101):
    return Fmt("rfc2833", pt=pt, clock=0)


@dataclass
class Chrec:
    id: int = 1
    type: int = 1
    mode: int = 3
    addr: list = field(default_factory=lambda: [None, None, None, None])
    fmt: Fmt = None

    def encode(self):
        b = struct.pack("<IIB", self.id, self.type, self.mode) + b"".join(addr_bytes(a) for a in self.addr)
        return b + (self.fmt.encode() if self.fmt else b"")

    @staticmethod
    def decode(b):
        assert len(b) >= 33, f"short channel record ({len(b)} bytes)"
        cid, typ, mode = struct.unpack("<IIB", b[:9])
        addrs = [addr_parse(b[9 + 6 * i:15 + 6 * i]) for i in range(4)]
        fmt = Fmt.decode(b[33:84]) if len(b) >= 84 else None
        return Chrec(cid, typ, mode, addrs, fmt)


def decode_desc(b):
    """The gateway description of a greeting answer (after the code)."""
    type_name = b[:32].split(b"\0")[0].decode()
    ndev = b[34]
    off = 35
    devs = []
    for _ in range(ndev):
        if off + 34 > len(b):
            break
        dtype, name, nf = b[off], b[off + 1:off + 33].split(b"\0")[0].decode(), b[off + 33]
        off += 34
        fmts = []
        for _ in range(nf):
            fmts.append(Fmt.decode(b[off:off + 51]))
            off += 51
        devs.append({"type": dtype, "name": name, "fmts": fmts})
    return {"type_name": type_name, "ndev": ndev, "devs": devs, "len": len(b)}


class MgConn:
    """One stream connection to a line of mg (path or (host, port))."""

    def __init__(self, where, timeout=5.0):
        if isinstance(where, tuple):
            self.sock = socket.create_connection(where, timeout=timeout * zeqtest.SLOW)
        else:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(timeout * zeqtest.SLOW)
            self.sock.connect(str(where))
        self.timeout = timeout

    def close(self):
        self.sock.close()

    def send_payload(self, payload):
        self.sock.sendall(frame(payload))

    def _recv_exact(self, n):
        b = b""
        while len(b) < n:
            chunk = self.sock.recv(n - len(b))
            if not chunk:
                raise ConnectionError("connection closed by mg")
            b += chunk
        return b

    def recv_answer(self):
        """(code, rest) of the next answer; code is None for an empty one."""
        n = struct.unpack("<H", self._recv_exact(2))[0]
        p = self._recv_exact(n)
        return (p[0] if p else None), p[1:]

    def readable(self, wait):
        return bool(select.select([self.sock], [], [], wait)[0])

    def closed_by_peer(self, wait=2.0):
        """True when mg closes the connection within the wait."""
        if not self.readable(wait * zeqtest.SLOW):
            return False
        try:
            return self.sock.recv(1) == b""
        except ConnectionError:
            return True

    def request(self, payload, expect):
        self.send_payload(payload)
        code, rest = self.recv_answer()
        if code != expect:
            raise MgError(code, rest.decode("latin-1"))
        return rest

    def greet(self):
        return decode_desc(self.request(bytes([GREET]), GREET + 1))

    def open(self, rec):
        return Chrec.decode(self.request(bytes([OPEN]) + rec.encode(), OPEN + 1))

    def set(self, cid, rec):
        rest = self.request(bytes([SET]) + struct.pack("<I", cid) + rec.encode(), SET + 1)
        assert struct.unpack("<I", rest[:4])[0] == cid
        return Chrec.decode(rest[4:])

    def enable(self, cid, value):
        self.request(bytes([ENABLE]) + struct.pack("<IB", cid, value), ENABLE + 1)

    def close_chan(self, cid):
        self.request(bytes([CLOSE]) + struct.pack("<I", cid), CLOSE + 1)

    def event(self, etype, cid, data):
        self.request(bytes([EVENT, etype]) + struct.pack("<IH", cid, len(data)) + data, EVENT + 1)

    def dtmf(self, cid, pt, digit):
        self.event(6, cid, bytes([pt, ord(digit)]))

    def attr(self, name, value):
        n, v = name.encode(), value.encode()
        self.request(bytes([ATTR, len(n)]) + n + bytes([len(v)]) + v, ATTR + 1)


class Mg:
    """A running mg in a test's root."""

    def __init__(self, procs, root, *args, name="mg"):
        self.root = root
        self.proc = procs.start(name, [zeqtest.bin_path("mg"), *args])
        self.proc.wait_log(r'"ev":"ready"')
        self.ctl_path = root.p("/tmp/mg.ctl")
        self._ctl = None

    def line(self, i=0):
        return self.root.p(f"/tmp/mg{i}")

    def connect(self, i=0):
        return MgConn(self.line(i))

    def ctl(self, command):
        if self._ctl is None:
            path = str(self.root.p("/tmp/mgtest.ctl"))
            if os.path.exists(path):
                os.unlink(path)
            self._ctl = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self._ctl.bind(path)
        self._ctl.settimeout(5 * zeqtest.SLOW)
        self._ctl.sendto(command.encode(), str(self.ctl_path))
        return self._ctl.recv(65536).decode()

    def stats(self):
        return json.loads(self.ctl("stats"))

    def events(self, ev=None, **match):
        out = []
        for line in self.proc.log().splitlines():
            if not line.startswith("{"):
                continue
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if ev is not None and e.get("ev") != ev:
                continue
            if all(e.get(k) == v for k, v in match.items()):
                out.append(e)
        return out

    def wait_event(self, ev, timeout=5.0, **match):
        return zeqtest.wait_until(lambda: (self.events(ev, **match) or [None])[-1], timeout,
                                  what=f"mg event {ev} {match}")


# --- G.711 and tones ------------------------------------------------------

def ulaw_encode(x):
    sign = 0
    if x < 0:
        x, sign = -x, 0x80
    x = min(x, 32635) + 0x84
    exp = 0
    v = x >> 8
    while v and exp < 7:
        exp += 1
        v >>= 1
    return ~(sign | (exp << 4) | ((x >> (exp + 3)) & 0x0F)) & 0xFF


def ulaw_decode(u):
    u = ~u & 0xFF
    t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4)
    return (0x84 - t) if u & 0x80 else (t - 0x84)


def alaw_encode(x):
    v = x >> 3
    if v >= 0:
        mask = 0xD5
    else:
        mask, v = 0x55, -v - 1
    seg = 0
    while seg < 8 and v > (0x20 << seg) - 1:
        seg += 1
    if seg >= 8:
        return 0x7F ^ mask
    a = (seg << 4) | (((v >> 1) if seg < 2 else (v >> seg)) & 0x0F)
    return a ^ mask


def alaw_decode(a):
    a ^= 0x55
    t = (a & 0x0F) << 4
    seg = (a & 0x70) >> 4
    t = t + 8 if seg == 0 else (t + 0x108) << (seg - 1)
    return t if a & 0x80 else -t


_ULAW = [ulaw_decode(i) for i in range(256)]
_ALAW = [alaw_decode(i) for i in range(256)]
_ULAW_ENC = {}


def g711_decode(payload, pt):
    table = _ALAW if pt == 8 else _ULAW
    return [table[b] for b in payload]


def g711_encode(samples, pt):
    enc = alaw_encode if pt == 8 else ulaw_encode
    return bytes(enc(s) for s in samples)


def tone(freq, n, amp=8000, start=0):
    return [int(round(amp * math.sin(2 * math.pi * freq * (start + i) / 8000))) for i in range(n)]


def goertzel_ratio(s, freq):
    """Share of the energy of s that lies at freq (0..1)."""
    coeff = 2 * math.cos(2 * math.pi * freq / 8000)
    s1 = s2 = 0.0
    energy = 0.0
    for x in s:
        s0 = x + coeff * s1 - s2
        s2, s1 = s1, s0
        energy += x * x
    if energy <= 0:
        return 0.0
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (energy * len(s) / 2)


def block_ratio(samples, freq, block=160):
    """Mean Goertzel share over 20 ms blocks (robust to phase jumps)."""
    rs = [goertzel_ratio(samples[i:i + block], freq) for i in range(0, len(samples) - block + 1, block)]
    return sum(rs) / len(rs) if rs else 0.0


# --- RTP ------------------------------------------------------------------

def rtp_packet(pt, seq, ts, ssrc, payload, marker=False):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def rtp_parse(b):
    if len(b) < 12 or b[0] >> 6 != 2:
        return None
    cc = b[0] & 0x0F
    hdr = 12 + 4 * cc
    return {"pt": b[1] & 0x7F, "marker": bool(b[1] & 0x80), "seq": struct.unpack(">H", b[2:4])[0],
            "ts": struct.unpack(">I", b[4:8])[0], "ssrc": struct.unpack(">I", b[8:12])[0], "payload": b[hdr:]}


def te_payload(event, end, duration, volume=10):
    return struct.pack(">BBH", event, (0x80 if end else 0) | volume, duration)


def te_parse(p):
    return {"event": p[0], "end": bool(p[1] & 0x80), "volume": p[1] & 0x3F,
            "duration": struct.unpack(">H", p[2:4])[0]}


class RtpPeer:
    """A far end on loopback: sends a tone (or nothing) every 20 ms to mg
    and keeps what it receives."""

    def __init__(self, freq=None, pt=0, amp=8000):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setblocking(False)
        self.addr = self.sock.getsockname()
        self.freq, self.pt, self.amp = freq, pt, amp
        self.to = None
        self.seq, self.ts, self.ssrc = 100, 1000, 0x1234
        self.received = []  # parsed packets

    def send_one(self, samples=160):
        if self.freq is None or self.to is None:
            return
        payload = g711_encode(tone(self.freq, samples, self.amp, self.ts), self.pt)
        self.sock.sendto(rtp_packet(self.pt, self.seq, self.ts, self.ssrc, payload), self.to)
        self.seq += 1
        self.ts += samples

    def send_raw(self, data, to=None):
        self.sock.sendto(data, to or self.to)

    def drain(self):
        while True:
            try:
                d, _ = self.sock.recvfrom(65535)
            except BlockingIOError:
                return
            p = rtp_parse(d)
            if p:
                p["at"] = time.monotonic()
                self.received.append(p)

    def audio(self, pt=None, skip=0):
        out = []
        for p in self.received[skip:]:
            if p["pt"] in (0, 8) and (pt is None or p["pt"] == pt):
                out.extend(g711_decode(p["payload"], p["pt"]))
        return out

    def close(self):
        self.sock.close()


def exchange(peers, seconds, until=None):
    """Runs the peers for the given time (scaled in sanitized builds): each
    sends one packet per 20 ms and drains its socket. Stops early when
    until() becomes true."""
    end = time.monotonic() + seconds * zeqtest.SLOW
    nxt = time.monotonic()
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= nxt:
            for p in peers:
                p.send_one()
            nxt += 0.02
            if nxt < now - 0.1:
                nxt = now + 0.02
        for p in peers:
            p.drain()
        if until and until():
            return True
        time.sleep(max(0.0, min(0.005, nxt - time.monotonic())))
    for p in peers:
        p.drain()
    return until() if until else True


def wav_bytes(samples, rate=8000):
    data = struct.pack(f"<{len(samples)}h", *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate,
            rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def alaw_to_linear(a):
    """One A-law byte as a linear sample (ITU-T G.711)."""
    a ^= 0x55
    t = (a & 0x0F) << 4
    seg = (a & 0x70) >> 4
    if seg == 0:
        t += 8
    elif seg == 1:
        t += 0x108
    else:
        t = (t + 0x108) << (seg - 1)
    return t if a & 0x80 else -t


def wav_samples(b):
    assert b[:4] == b"RIFF" and b[8:12] == b"WAVE"
    off = 12
    while off + 8 <= len(b):
        cid, n = b[off:off + 4], struct.unpack("<I", b[off + 4:off + 8])[0]
        if cid == b"data":
            d = b[off + 8:off + 8 + n]
            return list(struct.unpack(f"<{len(d) // 2}h", d[:len(d) // 2 * 2]))
        off += 8 + n + (n & 1)
    raise AssertionError("no data chunk")
