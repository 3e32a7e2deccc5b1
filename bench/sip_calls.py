#!/usr/bin/env python3
"""CPU of sipagent per complete call and per OPTIONS, with sipp driving it.

Starts build/bin/mg, build/bin/sipagent (peer to peer, one line) and a line
controller of this script in a private root, then:
  call     sipp calls the agent CALLS times, one call at a time; the
           controller answers on "rg1" ("hd") and hangs up on "CONNECTED"
           ("hu"), so each call is INVITE, 100, 180, 200 with SDP, ACK, the
           agent's BYE and its 200, with the media opened, set, switched on
           and closed in mg
  options  sipp sends OPTIONS requests (answered 200) at a fixed rate
The agent's own CPU (utime + stime from /proc) is divided by the number of
calls or requests. The agent logs to a file of the root as in the tests.

usage: bench/sip_calls.py [--calls N] [--options N] [--mode call|options|all]
"""
import argparse
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import callkit  # noqa: E402
import zeqtest  # noqa: E402
from callkit import (Box, in_dialog, invite_from, recv, reply, scenario, send)  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_s(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


CALL = scenario("bench_call", "\n".join([
    send(invite_from()), recv("100", optional="true"), recv("180"), recv("200", rrs="true"),
    send(callkit.ACK_2XX), recv("BYE"), send(reply(200, "OK", tag=False)),
    '<pause milliseconds="20"/>',
]))

OPTIONS = scenario("bench_options", "\n".join([send("""
OPTIONS sip:100@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:100@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0
"""), recv("200")]))


def run(mode, count):
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
        procs = zeqtest.Procs(root)
        stop = threading.Event()
        try:
            box = Box(procs, root)
            box.auto_answer("CONNECTED", stop)
            if mode == "call":
                args = ("-l", "1", "-r", "50", "-timeout", "300s")
                xml = CALL
            else:
                args = ("-r", "200", "-timeout", "300s")
                xml = OPTIONS
            pid = box.agent.pid
            # What the agent spends doing nothing (timers, polls) is not the calls'.
            idle0 = cpu_s(pid)
            time.sleep(2.0)
            idle_rate = (cpu_s(pid) - idle0) / 2.0
            before = cpu_s(pid)
            t0 = time.monotonic()
            s = zeqtest.Sipp(procs, root, "bench", xml, f"127.0.0.1:{box.port}",
                             args=("-mp", zeqtest.free_port(), *args))
            rc = s.wait(timeout=300.0)
            wall = time.monotonic() - t0
            cpu = cpu_s(pid) - before - idle_rate * wall
            stop.set()
            box.close()
            return {"mode": mode, "count": count, "sipp_rc": rc, "wall_s": round(wall, 2),
                    "idle_cpu_pct": round(idle_rate * 100, 2), "cpu_ms": round(cpu * 1000, 1),
                    "cpu_us_each": round(cpu * 1e6 / count, 1)}
        finally:
            procs.stop_all()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--options", type=int, default=2000)
    ap.add_argument("--mode", default="all", choices=["call", "options", "all"])
    a = ap.parse_args()
    modes = ["call", "options"] if a.mode == "all" else [a.mode]
    for m in modes:
        n = a.calls if m == "call" else a.options
        print(run_n(m, n), flush=True)


def run_n(mode, n):
    # The fixture's sipp runs one call (-m 1); the later -m of the benchmark wins.
    orig = zeqtest.Sipp.__init__

    def init(self, procs, root, name, scenario_xml, target, port=None, args=()):
        orig(self, procs, root, name, scenario_xml, target, port, args=(*args, "-m", str(n)))

    zeqtest.Sipp.__init__ = init
    try:
        return run(mode, n)
    finally:
        zeqtest.Sipp.__init__ = orig


if __name__ == "__main__":
    main()
