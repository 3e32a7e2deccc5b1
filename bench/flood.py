#!/usr/bin/env python3
"""sipagent under a flood of OPTIONS: its memory, and a call placed during it.

Starts the box (sipagent with one line, mg, a line controller of this
script that answers every ring and hangs up every ended call) in a private
root, then sipp sends COUNT OPTIONS at RATE per second; halfway through a
second sipp places a call (INVITE with SDP, 200, ACK, BYE from sipp). With
--messages N a third sipp first sends N MESSAGE requests, which hold a
server transaction each until their timer J, so that the cap on live server
transactions is met: new requests, the call's INVITE among them, then get
503 until the held ones end. The agent's
RSS is sampled every 50 ms. Prints the largest RSS, the RSS after the flood,
whether the call completed and what sipp counted.

usage: bench/flood.py [--count 120000] [--rate 4000] [--cap N]
"""
import argparse
import contextlib
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import pair  # noqa: E402
import zeqtest  # noqa: E402
from callkit import recv, scenario, send  # noqa: E402

MESSAGE = scenario("flood_message", send("""
MESSAGE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

flood
""") + "\n" + "".join(recv(c, optional="true", next="1") for c in ("400", "501", "503"))
    + recv("200") + '<label id="1"/>')


@contextlib.contextmanager
def flooded_agent(a):
    """The agent of a private root at the box's own log level (and the cap
    of --cap), stopped with everything it started."""
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
        procs = zeqtest.Procs(root)
        try:
            if a.cap:
                root.syscfg_set(SIP_MAX_SERVER_TRANS=a.cap)
            yield pair.Peer("sipagent", procs, root)
        finally:
            procs.stop_all()


def message_flood(a):
    """MESSAGEs at a rate, and one call placed every second while they come:
    how many calls got through."""
    with flooded_agent(a) as p:
        time.sleep(1.0)
        rss0 = p.rss()
        res = {}

        def flood():
            t0 = time.monotonic()
            res["rc"] = p.sipp(MESSAGE, a.message_flood,
                               ("-l", "2000", "-r", str(a.message_rate)), timeout=300)
            res["s"] = time.monotonic() - t0
        f = threading.Thread(target=flood)
        f.start()
        calls, failed, peak = 0, 0, rss0
        while f.is_alive():
            t0 = time.monotonic()
            calls += 1
            failed += p.sipp(pair.CALL, 1, ("-l", "1"), timeout=20) != 0
            peak = max(peak, p.rss())
            time.sleep(max(0.0, 1.0 - (time.monotonic() - t0)))
        f.join()
        refused = p.box.agent.log().count("server transactions full")
        print(f"MESSAGE flood: {a.message_flood} at {a.message_rate}/s in {res['s']:.1f} s "
              f"(sipp exit {res['rc']}); calls placed one a second: {calls}, failed: {failed}; "
              f"503s the agent logged: {refused}")
        print(f"agent RSS: start {rss0 / 1024:.1f} MB, largest {peak / 1024:.1f} MB, "
              f"after {p.rss() / 1024:.1f} MB")
        p.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=120000)
    ap.add_argument("--rate", type=int, default=4000)
    ap.add_argument("--messages", type=int, default=0)
    ap.add_argument("--cap", type=int, default=0, help="SIP_MAX_SERVER_TRANS (0: default)")
    ap.add_argument("--message-flood", type=int, default=0,
                    help="instead: N MESSAGEs at --message-rate, a call placed every second")
    ap.add_argument("--message-rate", type=int, default=2000)
    a = ap.parse_args()
    if a.message_flood:
        return message_flood(a)
    with flooded_agent(a) as p:
        pid = p.pids[0]
        time.sleep(1.0)
        rss0 = p.rss()
        peak = [rss0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], p.rss())
                time.sleep(0.05)
        threading.Thread(target=sample, daemon=True).start()
        results = {}

        def flood():
            t0 = time.monotonic()
            results["options_rc"] = p.sipp(pair.OPTIONS, a.count,
                                           ("-l", "2000", "-r", str(a.rate)), timeout=900)
            results["flood_s"] = round(time.monotonic() - t0, 1)
        f = threading.Thread(target=flood)
        f.start()
        time.sleep(a.count / a.rate / 2)
        results["messages_rc"] = (p.sipp(MESSAGE, a.messages, ("-l", "1000", "-r", "2000"))
                                  if a.messages else "-")
        t0 = time.monotonic()
        results["call_rc"] = p.sipp(pair.CALL, 1, ("-l", "1",), timeout=60)
        results["call_s"] = round(time.monotonic() - t0, 2)
        f.join()
        done.set()
        time.sleep(0.2)
        rss_end = p.rss()
        cpu_s = p.cpu() / 1e9
        p.close()
        print(f"OPTIONS: {a.count} at {a.rate}/s in {results['flood_s']} s "
              f"(sipp exit {results['options_rc']}); MESSAGE burst of {a.messages} "
              f"(sipp exit {results['messages_rc']})")
        print(f"call during the flood: {'completed' if results['call_rc'] == 0 else 'FAILED'}"
              f" in {results['call_s']} s")
        print(f"agent RSS: start {rss0 / 1024:.1f} MB, largest {peak[0] / 1024:.1f} MB, "
              f"after {rss_end / 1024:.1f} MB; agent CPU {cpu_s:.1f} s")


if __name__ == "__main__":
    main()
