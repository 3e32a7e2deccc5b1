#!/usr/bin/env python3
"""Calls at a sustained rate through an eight-line box: none refused, memory
bounded.

Starts mg with eight lines, the agent (peer to peer, user 100, eight lines)
and a line controller per line that answers every ring and hangs up every
ended call, in a private root; sipp then places short calls (INVITE with
SDP, 200, ACK, BYE from sipp 40 ms later) at each RATE for SECONDS each, at
most eight at once. Per step: calls placed and completed, the 503s the
agent logged ("server transactions full"), sipp's failed calls, the agent's
CPU per call (all threads' run time) and its RSS at the end and at most
(sampled every 200 ms).

usage: bench/call_rate.py [--rates 10,30,60] [--seconds 60]
"""
import argparse
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import callkit  # noqa: E402
import pair  # noqa: E402
import zeqtest  # noqa: E402
from mgproto import Mg  # noqa: E402

LINES = 8


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rates", default="10,30,60")
    ap.add_argument("--seconds", type=int, default=60)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
        procs = zeqtest.Procs(root)
        stops = []
        try:
            mg = Mg(procs, root, "--lines", str(LINES))
            ctls = [zeqtest.FakeLineController(root, i) for i in range(LINES)]
            stops = [callkit.auto_answer(c) for c in ctls]
            port = zeqtest.free_port()
            agent = zeqtest.start_sipagent(procs, root, ["--p2p", "-u", "100", "--lport", port])
            zeqtest.wait_until(lambda: agent.log().count("type: zeq-mg") >= LINES, 20,
                               what="eight gateway greetings")
            time.sleep(1.0)
            peer = type("P", (), {})()
            peer.root, peer.user, peer.port, peer.kind = root, "100", port, "sipagent"
            sipp = pair.Peer.sipp.__get__(peer)
            print("| rate | calls | completed | refused (503) | sipp failed | agent CPU per call "
                  "| agent + mg CPU per call | RSS end / most |")
            print("|---|---|---|---|---|---|---|---|")
            for rate in (int(r) for r in a.rates.split(",")):
                n = rate * a.seconds
                peak = [pair.rss_kb(agent.pid)]
                done = threading.Event()

                def sample():
                    while not done.is_set():
                        peak[0] = max(peak[0], pair.rss_kb(agent.pid))
                        time.sleep(0.2)
                threading.Thread(target=sample, daemon=True).start()
                refused0 = agent.log().count("server transactions full")
                c0, m0 = pair.cpu_ns(agent.pid), pair.cpu_ns(mg.proc.pid)
                stat = root.p(f"/logs/rate{rate}.csv")
                rc = sipp(pair.CALL, n, ("-l", str(LINES), "-r", str(rate), "-trace_stat",
                                         "-stf", str(stat), "-fd", "3600"), timeout=a.seconds * 3)
                done.set()
                cpu = (pair.cpu_ns(agent.pid) - c0) / n / 1e6
                cpu_mg = (pair.cpu_ns(mg.proc.pid) - m0) / n / 1e6
                refused = agent.log().count("server transactions full") - refused0
                last = stat.read_text().strip().splitlines()[-1].split(";")
                head = stat.read_text().strip().splitlines()[0].split(";")
                col = {k: i for i, k in enumerate(head)}
                ok = int(last[col["SuccessfulCall(C)"]])
                failed = int(last[col["FailedCall(C)"]])
                print(f"| {rate}/s for {a.seconds} s | {n} | {ok} | {refused} | {failed} (exit {rc})"
                      f" | {cpu:.2f} ms | {cpu + cpu_mg:.2f} ms | "
                      f"{pair.rss_kb(agent.pid) / 1024:.1f} / {peak[0] / 1024:.1f} MB |", flush=True)
                time.sleep(2.0)
        finally:
            for s in stops:
                s.set()
            procs.stop_all()


if __name__ == "__main__":
    main()
