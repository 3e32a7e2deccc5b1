#!/usr/bin/env python3
"""Writes the box's voice prompts into DIR: raw 8 kHz A-law audio, one file
per prompt ("busy.au", ...) and the spoken digits ("digit/0.au" .. "digit/9.au",
"digit/dot.au"). They are signals rather than speech: tones a caller tells
apart (the digits are their DTMF pairs).
    make-prompts.py DIR"""
import math
import os
import sys

RATE = 8000


def alaw(sample):
    """One 16-bit linear sample as A-law (G.711)."""
    sign = 0x80 if sample >= 0 else 0
    mag = min(abs(sample), 32767) >> 3
    if mag < 32:
        code = mag >> 1
    else:
        seg = mag.bit_length() - 5
        code = (seg << 4) | ((mag >> seg) & 0x0F)
    return (code | sign) ^ 0x55


def tone(freqs, ms, amp=6000):
    n = RATE * ms // 1000
    return [int(sum(amp * math.sin(2 * math.pi * f * i / RATE) for f in freqs)) for i in range(n)]


def silence(ms):
    return [0] * (RATE * ms // 1000)


def seq(*parts):
    out = []
    for p in parts:
        out += p
    return out


PROMPTS = {
    "busy": seq(*[tone([425], 500) + silence(500)] * 3),
    "not_found": seq(tone([950], 330), tone([1400], 330), tone([1800], 330), silence(1000)),
    "login_fail": seq(tone([400], 400), silence(200), tone([400], 400), silence(600)),
    "passwd": seq(tone([600], 200), tone([800], 200), silence(400)),
    "enter": seq(tone([1000], 150), silence(100), tone([1000], 150), silence(400)),
    "wrong_pw": seq(*[tone([300], 150) + silence(100)] * 3),
    "music": seq(*[tone([f], 250) for f in (523, 587, 659, 698, 784, 698, 659, 587)] * 2),
}
DTMF = {"1": (697, 1209), "2": (697, 1336), "3": (697, 1477), "4": (770, 1209),
        "5": (770, 1336), "6": (770, 1477), "7": (852, 1209), "8": (852, 1336),
        "9": (852, 1477), "0": (941, 1336)}


def write(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(alaw(s) for s in samples))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    for name, samples in PROMPTS.items():
        write(os.path.join(out, name + ".au"), samples)
    for d, pair in DTMF.items():
        write(os.path.join(out, "digit", d + ".au"), tone(pair, 200, 4000) + silence(100))
    write(os.path.join(out, "digit", "dot.au"), tone([1200], 100) + silence(100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
