#!/usr/bin/env python3
"""A fleet of boxes behind kamailio (contrib/kamailio/fleet.cfg): the calls
per second the fleet carries and the proxy's CPU per call.

Starts N whole boxes (board simulator, GSM simulator answering every dial
after 200 ms, ata, mg, sipagent with SIP_GW_BEHIND_PROXY=1), each in a
network namespace of its own on one bridge, and kamailio with the recipe in
another (needs root for the namespaces). sipp then places CALLS calls to a
GSM number through the proxy, at most LIMIT at a time, each held HOLD ms
after the answer. Reported: the calls that succeeded per wall second, the
tries per call (a try on a busy box is answered 503 and goes on), and the
CPU of every kamailio process (/proc/<pid>/stat) per call and per second.

usage: bench/fleet.py [--boxes 8] [--calls 200] [--limit 7] [--hold 200]
                      [--ping 10] [--probe-fails 3] [--least-calls]
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import netkit  # noqa: E402
import zeqtest  # noqa: E402
from fleetkit import FleetBox, Proxy, caller_xml, sipp_argv  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def tree_cpu_ms(pid):
    """user+system CPU (ms) of pid and its children (kamailio's workers)."""
    total = 0
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            fields = Path(f"/proc/{d}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ppid = int(fields[1])
        if int(d) == pid or ppid == pid:
            total += int(fields[11]) + int(fields[12])
    return total * 1000 // TICK


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--boxes", type=int, default=8)
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--limit", type=int, default=7)
    ap.add_argument("--hold", type=int, default=200)
    ap.add_argument("--ping", type=int, default=10)
    ap.add_argument("--probe-fails", type=int, default=3)
    ap.add_argument("--least-calls", action="store_true")
    a = ap.parse_args()

    base = Path(tempfile.mkdtemp(prefix="zeq-fleet-bench-"))
    lan = netkit.Lan()
    boxes, proxy, callers = [], None, None
    try:
        proxy_ns = lan.host(0)
        t0 = time.monotonic()
        boxes = [FleetBox(lan, base, i, lan.addr(0)) for i in range(1, a.boxes + 1)]
        for b in boxes:
            b.ata.mark()
            b.start_agent()
        for b in boxes:
            b.wait_ready(timeout=30.0)
        print(f"{a.boxes} boxes ready in {time.monotonic() - t0:.1f} s", flush=True)
        proxy = Proxy(lan, base, proxy_ns, boxes, ping_s=a.ping, probe_fails=a.probe_fails, fr_timer_ms=2000,
                      least_calls=a.least_calls, children=4)
        ctl = zeqtest.Root(base / "callers")
        callers = zeqtest.Procs(ctl)
        time.sleep(1.0)
        cpu0, w0 = tree_cpu_ms(proxy.proc.pid), time.monotonic()
        p = callers.start("sipp", sipp_argv(lan, proxy, ctl, "sipp", caller_xml(hold_ms=a.hold), 5070, [
            "-m", a.calls, "-l", a.limit, "-r", 50, "-mp", 6000, "-timeout", "900s"]))
        p.proc.wait(1000)
        wall = time.monotonic() - w0
        cpu = tree_cpu_ms(proxy.proc.pid) - cpu0
        log = p.log()
        ok = int(re.findall(r"Successful call\s*\|\s*\d+\s*\|\s*(\d+)", log)[-1])
        failed = int(re.findall(r"Failed call\s*\|\s*\d+\s*\|\s*(\d+)", log)[-1])
        tries = len(proxy.tries())
        per_box = {b.i: len(b.dialled()) for b in boxes}
        alg = "least calls" if a.least_calls else "round robin"
        print(f"{alg}: {ok} calls in {wall:.1f} s = {ok / wall:.2f} calls/s "
              f"({ok / wall / a.boxes:.3f} per box), {failed} failed")
        print(f"tries per call {tries / max(ok + failed, 1):.2f}; calls per box {per_box}")
        print(f"kamailio CPU {cpu} ms = {cpu / max(ok, 1):.2f} ms per call, "
              f"{100.0 * cpu / 1000 / wall:.2f} % of one core")
    finally:
        if callers:
            callers.stop_all()
        if proxy:
            proxy.stop()
        for b in boxes:
            b.stop()
        lan.close()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
