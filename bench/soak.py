#!/usr/bin/env python3
"""Soak: CALLS complete calls through sipagent with the real mg, sipp driving.

Starts build/bin/mg, build/bin/sipagent (peer to peer, one line) and a line
controller of this script in a private root (as bench/sip_calls.py does):
sipp calls the agent one call at a time; the controller answers on "rg1"
and hangs up on "CONNECTED", so each call is INVITE, 100, 180, 200 with
SDP, ACK, the agent's BYE and its 200, with a channel opened, set, switched
on and closed in mg. After 1000 warm-up calls and again once the transaction
timers of the last call have run out (SETTLE seconds each time), it reads:
  rss_kb        the agent's resident set (/proc/<pid>/status VmRSS)
  fds           the agent's open descriptors (/proc/<pid>/fd)
  mg_chans      channels open in mg (its "stats" control command)
  live_trans    transactions the agent still holds: those it made (one
                server INVITE per call received, one client BYE per call
                sent) less those its log shows ended ("kill transaction")
Figures go to standard output as one JSON line per reading.

usage: bench/soak.py [--calls N] [--settle S]
"""
import argparse
import json
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
sys.path.insert(0, str(HERE))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import zeqtest  # noqa: E402
from callkit import Box  # noqa: E402
from sip_calls import CALL  # noqa: E402

WARMUP = 1000


def reading(box, made, ended_before=0):
    pid = box.agent.pid
    status = Path(f"/proc/{pid}/status").read_text()
    rss = int(next(l for l in status.splitlines() if l.startswith("VmRSS:")).split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    chans = len(box.mg.stats()["chans"])
    ended = box.agent.log().count("kill transaction") - ended_before
    return {"rss_kb": rss, "fds": fds, "mg_chans": chans, "live_trans": made - ended}


def soak(calls, settle):
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
        procs = zeqtest.Procs(root)
        stop = threading.Event()
        try:
            box = Box(procs, root)
            box.auto_answer("CONNECTED", stop)
            first = reading(box, 0)
            ended0 = -first["live_trans"]  # what start-up ended
            # Warm-up calls: the first calls raise the agent's heap to its
            # working size (buffers, library pools) once; the soak starts
            # from there, after their transactions have ended.
            w = zeqtest.Sipp(procs, root, "warmup", CALL, f"127.0.0.1:{box.port}",
                             args=("-mp", zeqtest.free_port(), "-l", "1", "-r", "200",
                                   "-m", str(WARMUP), "-timeout", "300s"))
            if w.wait(timeout=300.0) != 0:
                print("warm-up calls failed", file=sys.stderr)
                return 1
            time.sleep(settle)
            before = reading(box, 2 * WARMUP, ended0)
            before["rss_kb_before_warmup"] = first["rss_kb"]
            print(json.dumps({"when": "before", **before}), flush=True)
            t0 = time.monotonic()
            s = zeqtest.Sipp(procs, root, "soak", CALL, f"127.0.0.1:{box.port}",
                             args=("-mp", zeqtest.free_port(), "-l", "1", "-r", "200",
                                   "-m", str(calls), "-timeout", f"{calls}s"))
            # The agent's resident set along the way.
            while s.proc.alive():
                time.sleep(min(30.0, calls / 200.0))
                if s.proc.alive():
                    print(json.dumps({"when": "during", "s": round(time.monotonic() - t0),
                                      "rss_kb": reading(box, 0)["rss_kb"]}), flush=True)
            rc = s.wait(timeout=float(calls))
            wall = time.monotonic() - t0
            stats = Path(str(root.p("/logs/soak.log"))).read_text(errors="replace")
            time.sleep(settle)
            after = reading(box, 2 * (WARMUP + calls), ended0)
            print(json.dumps({"when": "after", "calls": calls, "sipp_rc": rc,
                              "wall_s": round(wall, 1), **after}), flush=True)
            if rc != 0:
                print(stats[-3000:], file=sys.stderr)
            stop.set()
            box.close()
            return rc
        finally:
            # A sanitized build reports what the processes leaked at exit.
            for r in procs.stop_all():
                print(r, file=sys.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=10000)
    ap.add_argument("--settle", type=float, default=40.0)
    a = ap.parse_args()
    sys.exit(1 if soak(a.calls, a.settle) else 0)


if __name__ == "__main__":
    main()
