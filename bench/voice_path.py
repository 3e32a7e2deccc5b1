#!/usr/bin/env python3
"""Voice through the simulated box: delay, frame loss and CPU per call.

Starts the GSM box of the system tests (boardsim, gsmsim, ata, mg, sipagent)
in a private root and places one VoIP to GSM call from sipp, whose media
port echoes every RTP packet back (-rtp_echo). The GSM far party switches
its voice between silence and a 700 Hz tone; what it hears is its own voice
after the whole round trip (DSP channel, mg, RTP to sipp and back, mg, DSP
channel), so the tone's onset in its recording, counted from the frame at
which the source changed, is the round-trip delay on one clock; one way is
half of it. Over the call (SECONDS) it reports the frames the board's voice
paths lost (ring overflow, a reader that did not take a frame, a side that
ran dry), the 10 ms blocks of the far party's steady tone missing from what
came back, and the CPU time of mg, boardsim and gsmsim per second of call.

usage: bench/voice_path.py [--seconds S] [--onsets N]
"""
import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import zeqtest  # noqa: E402
from mgproto import goertzel_ratio  # noqa: E402
from test_gsm_calls import GsmBox  # noqa: E402

FIXED = "5550100"
REC = "/tmp/bench-far.wav"


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stats(text):
    return {k: v for k, v in (w.split("=", 1) for w in text.split() if "=" in w)}


def samples(root):
    from phones import wav_tail
    return wav_tail(root.p(REC))[1]


def onset(s, start, freq=700, block=80):
    """First sample at or after start whose 10 ms block holds the tone."""
    for i in range(start, len(s) - block, block // 4):
        b = s[i:i + block]
        if max(abs(x) for x in b) > 800 and goertzel_ratio(b, freq) > 0.5:
            return i
    return None


def run(seconds, onsets):
    sys.path.insert(0, str(HERE.parent / "tests" / "interop"))
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        procs = zeqtest.Procs(root)
        try:
            box = GsmBox(root, procs)
            box.gsm.ok("reg 1")
            zeqtest.wait_until(lambda: root.syscfg("GSM_STATUS") == "LOGIN", timeout=15.0, what="LOGIN")
            box.reset(L1_FW_NUM_TO_PSTN=FIXED)
            box.gsm.ok("source silence")
            box.gsm.ok(f"record {REC}")
            mp = zeqtest.free_media_port()
            procs.start("sipp", ["sipp", "-sn", "uac", "-s", "100", "-m", "1", "-d",
                                        str(int((seconds + 6 + 2 * onsets) * 1000)), "-i", "127.0.0.1",
                                        "-p", str(zeqtest.free_port()), "-mp", str(mp), "-rtp_echo",
                                        "-nostdin", f"127.0.0.1:{box.port}"])
            box.gsm.wait_cmd(rf"ATD{FIXED};", timeout=10.0)
            box.gsm.ok("answer")
            time.sleep(1.0)
            delays = []
            for _ in range(onsets):
                box.gsm.ok("source tone 700")
                at = int(stats(box.gsm.ok("voice"))["source_at"]) * 80
                zeqtest.wait_until(lambda: onset(samples(root), at) is not None, timeout=5.0, what="echo")
                delays.append((onset(samples(root), at) - at) / 8.0)
                box.gsm.ok("source silence")
                time.sleep(0.5)
            # The steady part: the tone for SECONDS, counted in 10 ms blocks.
            box.gsm.ok("source tone 700")
            start = int(stats(box.gsm.ok("voice"))["source_at"]) * 80 + 8 * int(max(delays) + 30)
            pids = {"mg": box.mg.proc.pid, "boardsim": box.board.proc.pid, "gsmsim": box.gsm.proc.pid}
            cpu0 = {k: cpu_s(p) for k, p in pids.items()}
            v0 = stats(box.board.ok("voice 0"))
            t0 = time.monotonic()
            time.sleep(seconds)
            wall = time.monotonic() - t0
            cpu1 = {k: cpu_s(p) for k, p in pids.items()}
            v1 = stats(box.board.ok("voice 0"))
            far = stats(box.gsm.ok("voice"))
            s = samples(root)
            end = min(len(s), start + int(seconds * 8000))
            blocks = [s[i:i + 80] for i in range(start, end - 80, 80)]
            missing = sum(1 for b in blocks if not (max(abs(x) for x in b) > 800 and goertzel_ratio(b, 700) > 0.3))
            d = {k: int(v1[k]) - int(v0[k]) for k in v0 if k in v1 and v0[k].isdigit()}
            return {
                "delay_round_trip_ms": delays, "delay_one_way_ms": [x / 2 for x in delays],
                "wall_s": round(wall, 1), "tone_blocks": len(blocks), "tone_blocks_missing": missing,
                "board": {k: d[k] for k in ("ticks", "late", "voip_in", "voip_lost", "voip_dry", "gsm_in", "gsm_lost",
                                            "gsm_dry", "voip_drops", "gsm_drops", "capture_drops")},
                "far": {k: far[k] for k in ("heard", "said", "lost")},
                "cpu_pct": {k: round(100 * (cpu1[k] - cpu0[k]) / wall, 2) for k in pids},
            }
        finally:
            procs.stop_all()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--onsets", type=int, default=5)
    a = ap.parse_args()
    r = run(a.seconds, a.onsets)
    for k, v in r.items():
        print(f"{k}: {v}")


if __name__ == "__main__":
    main()
