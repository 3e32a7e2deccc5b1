#!/usr/bin/env python3
"""webd: idle memory and CPU, and the dashboard in Chromium.

Starts the whole box of the web tests (boardsim, gsmsim, ata, mg, sipagent
and webd in a private root), then measures:
  - webd idle: resident memory (VmRSS, its private part and PSS from
    /proc/<pid>/smaps_rollup) and CPU and wake-ups over SECONDS without a
    client;
  - the dashboard in headless Chromium after a login: load time (navigation
    start to the load event) and time to the first redraw from
    /api/status, median of LOADS loads;
  - webd's CPU while that dashboard stays open (one status request a
    second) over SECONDS, and its memory after.

usage: bench/webd.py [--seconds S] [--loads N]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import zeqtest  # noqa: E402
from webkit import PASSWORD, Browser, WebBox  # noqa: E402


def cpu_ticks(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def status(pid, key):
    return status_of(Path(f"/proc/{pid}/status"), key)


def wakeups(pid):
    """Voluntary context switches of every thread of pid."""
    return sum(status_of(t / "status", "voluntary_ctxt_switches") for t in Path(f"/proc/{pid}/task").iterdir())


def status_of(path, key):
    for line in path.read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def rollup(pid):
    out = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
        k, v = line.split(":", 1)
        out[k] = int(v.split()[0])
    return out


def memory(pid):
    r = rollup(pid)
    return {"rss_kb": status(pid, "VmRSS"), "private_kb": r["Private_Clean"] + r["Private_Dirty"],
            "pss_kb": r["Pss"]}


def cpu_over(pid, seconds):
    hz = os.sysconf("SC_CLK_TCK")
    c0, w0 = cpu_ticks(pid), wakeups(pid)
    time.sleep(seconds)
    c1, w1 = cpu_ticks(pid), wakeups(pid)
    return {"cpu_ms": 1000 * (c1 - c0) / hz, "wakeups": w1 - w0}


def run(seconds, loads):
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        procs = zeqtest.Procs(root)
        browser = None
        try:
            box = WebBox(root, procs)
            pid = box.webd.pid
            time.sleep(1.0)
            idle = {**memory(pid), **cpu_over(pid, seconds)}
            browser = Browser(tmp)
            d = browser.driver
            d.get(box.url + "/login")
            d.find_element("id", "password").send_keys(PASSWORD)
            d.find_element("id", "login-button").click()
            zeqtest.wait_until(lambda: d.execute_script("return document.body.dataset.page") == "dashboard",
                               what="the dashboard")
            load, first = [], []
            for _ in range(loads):
                d.get(box.url + "/")
                t = d.execute_script(
                    "const n = performance.getEntriesByType('navigation')[0];"
                    "return [n.loadEventEnd, performance.now()];")
                zeqtest.wait_until(lambda: d.execute_script(
                    "return document.getElementById('updated').textContent") != "never", what="a redraw")
                drawn = d.execute_script("return performance.now()")
                load.append(t[0])
                first.append(drawn)
            open_page = {**cpu_over(pid, seconds), **memory(pid)}
            return {"idle": idle, "load_ms": statistics.median(load),
                    "first_redraw_ms": statistics.median(first), "with_dashboard": open_page}
        finally:
            if browser:
                browser.close()
            procs.stop_all()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--loads", type=int, default=10)
    a = ap.parse_args()
    r = run(a.seconds, a.loads)
    i, w = r["idle"], r["with_dashboard"]
    print(f"webd idle: RSS {i['rss_kb']} kB (private {i['private_kb']} kB, PSS {i['pss_kb']} kB), "
          f"CPU {i['cpu_ms']:.0f} ms and {i['wakeups']} wake-ups in {a.seconds:.0f} s")
    print(f"dashboard in Chromium: load {r['load_ms']:.1f} ms, first redraw from /api/status "
          f"{r['first_redraw_ms']:.1f} ms (median of {a.loads})")
    print(f"webd with the dashboard open: CPU {w['cpu_ms']:.0f} ms and {w['wakeups']} wake-ups in "
          f"{a.seconds:.0f} s, RSS {w['rss_kb']} kB (private {w['private_kb']} kB, PSS {w['pss_kb']} kB)")


if __name__ == "__main__":
    main()
