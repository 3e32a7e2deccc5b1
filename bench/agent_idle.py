#!/usr/bin/env python3
"""CPU of the whole idle sipagent with eight lines.

Starts build/bin/mg with 8 lines and sipagent (peer-to-peer, no server to
register with) in a private root, with a fake line controller socket per
line; once the eight lines have greeted their gateway, reads the agent's
user+system CPU (/proc/<pid>/stat) over SECONDS of idleness, and counts its
wake-ups (voluntary context switches) in that time.

usage: bench/agent_idle.py [--seconds S]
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
from mgproto import Mg  # noqa: E402

LINES = 8


def cpu_ticks(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wakeups(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("voluntary_ctxt_switches:"):
            return int(line.split()[1])
    return 0


def run(seconds):
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
        procs = zeqtest.Procs(root)
        ctls = []
        try:
            Mg(procs, root, "--lines", str(LINES))
            ctls = [zeqtest.UnixDgramPeer(root.p(f"/tmp/.ippui{i}")) for i in range(LINES)]
            agent = zeqtest.start_sipagent(procs, root, ["--p2p", "-u", "100", "--lport",
                                                         zeqtest.free_port()])
            zeqtest.wait_until(lambda: agent.log().count("type: zeq-mg") >= LINES, 20,
                               what="eight gateway greetings")
            time.sleep(1.0)  # start-up work done
            hz = os.sysconf("SC_CLK_TCK")
            c0, w0, t0 = cpu_ticks(agent.pid), wakeups(agent.pid), time.monotonic()
            time.sleep(seconds)
            c1, w1, t1 = cpu_ticks(agent.pid), wakeups(agent.pid), time.monotonic()
            wall = t1 - t0
            return {"lines": LINES, "wall_s": wall, "cpu_ms": 1000 * (c1 - c0) / hz,
                    "cpu_ms_per_s": 1000 * (c1 - c0) / hz / wall,
                    "wakeups_per_s": (w1 - w0) / wall}
        finally:
            for c in ctls:
                c.close()
            procs.stop_all()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=10.0)
    a = ap.parse_args()
    r = run(a.seconds)
    print(f"{r['lines']} lines, {r['wall_s']:.1f} s idle: {r['cpu_ms']:.0f} ms CPU "
          f"({r['cpu_ms_per_s']:.2f} ms per second, clock tick {1000 / os.sysconf('SC_CLK_TCK'):.0f}"
          f" ms), {r['wakeups_per_s']:.1f} wake-ups per second")


if __name__ == "__main__":
    main()
