#!/usr/bin/env python3
"""sipagent and baresip side by side on the same sipp scenarios.

Each round starts a fresh baresip (auto-answer, one account) and a fresh box
(sipagent with one line, mg and a line controller of this script that
answers every ring and hangs up every ended call), the two taking turns in
alternating order, and runs on each:
  ping-pong  N OPTIONS, one at a time: CPU each, OPTIONS per CPU-second
  after K    K OPTIONS as fast as sipp sends them, then at once a batch of
             OPTIONS one at a time: CPU each of the batch, for K = 0, 200,
             1000, 5000; after the last burst the CPU spent idle while
             what the burst left behind ends, and the memory it holds
  calls      CALLS calls at 6.2 per second (INVITE, 200 with SDP, ACK, BYE
             from sipp): CPU per call of the peer alone and, for the box,
             with mg
  RSS        idle, after the calls, after the 5,000 OPTIONS
With --callgrind, one more instance of each runs under callgrind for the
instructions per OPTIONS (fresh, and after 1,000 just answered) and per call
(the box's agent alone; mg is not counted).
CPU is the sum of the processes' threads' run time (/proc/*/schedstat);
medians over the rounds. The box's agent logs to a file of its root as in the
tests, at the default level.

usage: bench/pair.py [--rounds 3] [--options 5000] [--calls 500]
                     [--idle-seconds 35] [--callgrind] [--quick]
"""
import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))
os.environ.setdefault("ZEQ_BIN", str(HERE.parent / "build" / "bin"))

import callkit  # noqa: E402
import flowkit  # noqa: E402
import zeqtest  # noqa: E402
from callkit import SDP, recv, scenario, send  # noqa: E402

OPTIONS = scenario("pair_options", send("""
OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0
""") + "\n" + recv("200"))

CALL = scenario("pair_call", "\n".join([send(f"""
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Far End" <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

{SDP}"""), recv("100", optional="true"), recv("180", optional="true"),
    recv("183", optional="true"), recv("200", rrs="true"), send("""
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 1 ACK
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0
"""), '<pause milliseconds="40"/>', send("""
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 2 BYE
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0
"""), recv("200"), '<pause milliseconds="60"/>']))


def cpu_ns(pid):
    """Run time of every thread of pid so far (ns)."""
    total = 0
    for f in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(Path(f).read_text().split()[0])
        except (OSError, ValueError):
            pass
    return total


def rss_kb(pid):
    m = re.search(r"VmRSS:\s+(\d+)", Path(f"/proc/{pid}/status").read_text())
    return int(m.group(1)) if m else 0


def session_pids(sid):
    """Every process of the session sid (a program and what it forked)."""
    out = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            fields = Path(stat).read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:  # the session id
            out.append(int(Path(stat).parent.name))
    return out


class Peer:
    """One side under test: its address, user and the pids it costs.
    baresip and sipagent (the box) answer OPTIONS and calls; limit (our
    stateless responder, bench/limit_responder.cpp) and kamailio (sl module,
    stateless) answer OPTIONS only."""

    def __init__(self, kind, procs, root, prefix=()):
        self.kind, self.procs, self.root = kind, procs, root
        self.stop = threading.Event()
        self.extra = []
        if kind == "limit":
            self.port, self.user = zeqtest.free_port(), "100"
            self.proc = procs.start("limit", [*prefix, zeqtest.bin_path("bench_limit_responder"),
                                              str(self.port)])
            self.proc.wait_log("ready", timeout=30.0)
            self.pids = [self.proc.pid]
        elif kind == "kamailio":
            self.port, self.user = zeqtest.free_port(), "100"
            run = root.p("/var/run/kamailio")
            run.mkdir(parents=True, exist_ok=True)
            self.proc = procs.start("kamailio", [
                "/usr/sbin/kamailio", "-DD", "-E", "-f", str(HERE / "kamailio_options.cfg"),
                "-l", f"udp:127.0.0.1:{self.port}", "-P", str(run / "kamailio.pid"), "-Y",
                str(run), "-w", str(run), "-m", "32", "-M", "4", "-n", "1", "-x", "fm", "-X", "fm"])
            zeqtest.wait_until(lambda: zeqtest.sip_options_answered(self.port), 10.0,
                               interval=0.1, what="kamailio to answer")
            self.pids = session_pids(self.proc.pid)
        elif kind == "baresip":
            orig = procs.start

            def start(name, argv, **kw):
                return orig(name, [*prefix, *argv], **kw)
            procs.start = start
            try:
                # The box's work: G.711 at 8 kHz mono both ways, no
                # recorder, no file; what it sends is what it hears (its
                # sine source runs at 48 kHz stereo only).
                self.b = flowkit.Baresip(procs, root, codec="PCMU", audio=(8000, 1), record=False)
            finally:
                procs.start = orig
            self.port, self.user = self.b.port, "bob"
            self.pids = [self.b.proc.pid]
        else:
            orig = callkit.start_sipagent

            def start_agent(procs_, root_, args, name="sipagent", ready=r"Display ="):
                p = procs_.start(name, [*prefix, zeqtest.bin_path("sipagent"),
                                        *[str(a) for a in args]])
                p.wait_log(ready, timeout=60.0)
                return p
            callkit.start_sipagent = start_agent
            try:
                self.box = callkit.Box(procs, root)
            finally:
                callkit.start_sipagent = orig
            self.port, self.user = self.box.port, "100"
            self.pids = [self.box.agent.pid]
            self.extra = [self.box.mg.proc.pid] if hasattr(self.box.mg, "proc") else []
            self.stop = self.box.auto_answer()

    def cpu(self, with_extra=False):
        return sum(cpu_ns(p) for p in self.pids + (self.extra if with_extra else []))

    def rss(self):
        return rss_kb(self.pids[0])

    def sipp(self, xml, count, args=(), timeout=600):
        name = f"sipp{time.monotonic_ns()}"
        path = self.root.write(f"/logs/{name}.xml", xml)
        argv = ["/usr/bin/sipp", "-sf", str(path), "-i", "127.0.0.1", "-p",
                str(zeqtest.free_port()), "-mp", str(zeqtest.free_media_port()),
                "-m", str(count), "-s", self.user, "-nostdin", "-timeout", f"{timeout}s",
                "-recv_timeout", "10s", *args, f"127.0.0.1:{self.port}"]
        r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=timeout + 30)
        if r.returncode != 0:
            print(f"  [{self.kind}] sipp exit {r.returncode}: {r.stderr.decode()[-300:]}",
                  file=sys.stderr)
        return r.returncode

    def close(self):
        self.stop.set()
        if self.kind == "sipagent":
            self.box.close()

    def syscalls(self, n=1000):
        """System calls per OPTIONS answered one at a time (strace -c on
        every process of the peer)."""
        out = self.root.p(f"/logs/strace{time.monotonic_ns()}.txt")
        argv = ["strace", "-c", "-f", "-o", str(out)]
        for pid in self.pids:
            argv += ["-p", str(pid)]
        st = subprocess.Popen(argv, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        self.sipp(OPTIONS, n, ("-l", "1", "-r", "100000"))
        time.sleep(0.3)
        st.send_signal(2)
        st.wait(timeout=30)
        m = re.search(r"^\s*100\.00\s+\S+\s+\S+\s+(\d+)", out.read_text(), re.M)
        return int(m.group(1)) / n if m else 0.0


def pingpong(p, n, args=("-l", "1", "-r", "100000")):
    before = p.cpu()
    p.sipp(OPTIONS, n, args)
    return (p.cpu() - before) / n / 1000.0  # us each


def burst(p, k):
    if k:
        p.sipp(OPTIONS, k, ("-l", "200", "-r", "20000"))


def paced(p, n, rate):
    before = p.cpu()
    p.sipp(OPTIONS, n, ("-l", "200", "-r", str(rate)))
    return (p.cpu() - before) / n / 1000.0  # us each


def measure_options(p, a):
    """What every kind is measured on: OPTIONS one at a time, a short count
    and a long one, and at a rate sipp paces."""
    out = {}
    time.sleep(1.0)
    out["pp_short"] = pingpong(p, a.short)
    time.sleep(a.settle)
    out["pp_us"] = pingpong(p, a.options)
    time.sleep(a.settle)
    out["paced_us"] = paced(p, a.paced, a.paced_rate)
    return out


def measure_round(p, a):
    out = {}
    time.sleep(1.0)
    out["rss_idle"] = p.rss()
    out.update(measure_options(p, a))
    time.sleep(a.settle)
    # Transactions the ping-pong left alive would weigh on what follows.
    time.sleep(a.settle)
    after = {}
    for k in (0, 200, 1000, 5000):
        burst(p, k)
        after[k] = pingpong(p, a.batch)
        if k != 5000:
            time.sleep(a.settle)
    out["after"] = after
    out["rss_5000"] = p.rss()
    c0 = p.cpu()
    time.sleep(a.idle_seconds)
    out["idle_ms"] = (p.cpu() - c0) / 1e6
    out["rss_after_idle"] = p.rss()
    out["held_kb"] = max(0, out["rss_5000"] - out["rss_idle"]) / (5000 + a.batch)
    # calls at 6.2 per second
    c0, c0x = p.cpu(), p.cpu(True)
    p.sipp(CALL, a.calls, ("-l", "4", "-r", "31", "-rp", "5000"))
    out["call_ms"] = (p.cpu() - c0) / a.calls / 1e6
    out["call_ms_all"] = (p.cpu(True) - c0x) / a.calls / 1e6
    out["rss_calls"] = p.rss()
    return out


def callgrind_totals(pid, outdir):
    """Zeroes the counters of a callgrind run, or dumps them and reads the
    total instructions since."""
    subprocess.run(["callgrind_control", "-d", str(pid)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    time.sleep(0.5)
    files = sorted(glob.glob(f"{outdir}/callgrind.out.*"), key=os.path.getmtime)
    for line in Path(files[-1]).read_text().splitlines():
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1])
    return 0


def callgrind_round(kind, procs, root, a):
    outdir = root.p("/cg")
    outdir.mkdir(parents=True, exist_ok=True)
    prefix = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={outdir}/callgrind.out.%p",
              "--dump-instr=no", "--compress-strings=no"]
    p = Peer(kind, procs, root, prefix)
    try:
        time.sleep(3.0)
        pid = p.pids[0]
        n = 200
        res = {}

        def per(xml, count, args):
            callgrind_totals(pid, outdir)
            p.sipp(xml, count, args)
            return callgrind_totals(pid, outdir) / count

        res["opt_fresh"] = per(OPTIONS, n, ("-l", "1", "-r", "1000"))
        p.sipp(OPTIONS, 1000, ("-l", "50", "-r", "2000"))
        res["opt_1000"] = per(OPTIONS, n, ("-l", "1", "-r", "1000"))
        time.sleep(a.settle)
        res["call"] = per(CALL, 20, ("-l", "1", "-r", "2"))
        return res
    finally:
        p.close()


def fmt_ratio(b, s, better_low=True):
    if not b:
        return "-"
    return f"{s / b:.2f}x"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--short", type=int, default=500)
    ap.add_argument("--options", type=int, default=5000)
    ap.add_argument("--paced", type=int, default=5000)
    ap.add_argument("--paced-rate", type=int, default=1000)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--calls", type=int, default=500)
    ap.add_argument("--idle-seconds", type=float, default=35.0)
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--quick", action="store_true", help="seconds, not minutes")
    a = ap.parse_args()
    if a.quick:
        a.rounds, a.short, a.options, a.paced = 1, 200, 500, 500
        a.batch, a.calls, a.idle_seconds = 100, 20, 2.0
    kinds = ["baresip", "sipagent", "limit", "kamailio"]
    results = {k: [] for k in kinds}
    sc = {}
    cg = {}
    for r in range(a.rounds):
        order = kinds if r % 2 == 0 else kinds[::-1]
        for kind in order:
            with tempfile.TemporaryDirectory() as tmp:
                root = zeqtest.Root(Path(tmp) / "root")
                root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
                procs = zeqtest.Procs(root)
                try:
                    p = Peer(kind, procs, root)
                    try:
                        full = kind in ("baresip", "sipagent")
                        res = measure_round(p, a) if full else measure_options(p, a)
                        if r == 0:
                            sc[kind] = p.syscalls()
                    finally:
                        p.close()
                finally:
                    procs.stop_all()
            results[kind].append(res)
            print(f"round {r + 1} {kind}: {res}", file=sys.stderr, flush=True)
    if a.callgrind:
        for kind in ("baresip", "sipagent"):
            with tempfile.TemporaryDirectory() as tmp:
                root = zeqtest.Root(Path(tmp) / "root")
                root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
                procs = zeqtest.Procs(root)
                try:
                    cg[kind] = callgrind_round(kind, procs, root, a)
                finally:
                    procs.stop_all()
            print(f"callgrind {kind}: {cg[kind]}", file=sys.stderr, flush=True)
    report(results, cg, sc, a)


def med(rows, key, sub=None):
    vals = [(r[key][sub] if sub is not None else r[key]) for r in rows]
    return statistics.median(vals)


def report(results, cg, sc, a):
    b, s = results["baresip"], results["sipagent"]
    lim, kam = results["limit"], results["kamailio"]
    print(f"\nrounds: {a.rounds}, medians; CPU is run time of every thread of the peer\n")
    print("| OPTIONS, CPU each | baresip | sipagent | limit | kamailio (sl) | "
          "sipagent / limit | sipagent / kamailio |")
    print("|---|---|---|---|---|---|---|")
    for label, key in ((f"{a.short:,} ping-pong", "pp_short"), (f"{a.options:,} ping-pong", "pp_us"),
                       (f"{a.paced:,} at {a.paced_rate}/s (sipp-paced)", "paced_us")):
        v = [med(x, key) for x in (b, s, lim, kam)]
        print(f"| {label} | " + " | ".join(f"{x:.1f} us" for x in v) +
              f" | {v[1] / v[2]:.2f}x | {v[1] / v[3]:.2f}x |")
    if sc:
        print("| system calls per OPTIONS (strace) | " +
              " | ".join(f"{sc.get(k, 0):.2f}" for k in ("baresip", "sipagent", "limit", "kamailio"))
              + " | | |")
    print()
    rows = []
    pb, ps = med(b, "pp_us"), med(s, "pp_us")
    rows.append((f"{a.options:,} OPTIONS ping-pong, CPU each", f"{pb:.0f} us", f"{ps:.0f} us",
                 fmt_ratio(pb, ps)))
    rows.append(("OPTIONS per CPU-second", f"{1e6 / pb:,.0f}", f"{1e6 / ps:,.0f}",
                 f"{pb / ps:.2f}x as many"))
    ks = (0, 200, 1000, 5000)
    ab = [med(b, "after", k) for k in ks]
    as_ = [med(s, "after", k) for k in ks]
    rows.append(("OPTIONS cost after K just answered, K = 0 / 200 / 1000 / 5000",
                 " / ".join(f"{x:.0f}" for x in ab) + " us",
                 " / ".join(f"{x:.0f}" for x in as_) + " us",
                 " / ".join(f"{y / x:.2f}x" for x, y in zip(ab, as_))))
    rows.append(("cost after 5,000 / fresh cost", f"{ab[3] / ab[0]:.2f}", f"{as_[3] / as_[0]:.2f}",
                 ""))
    ib, is_ = med(b, "idle_ms"), med(s, "idle_ms")
    rows.append((f"idle CPU in the {a.idle_seconds:.0f} s after the 5,000", f"{ib:.1f} ms",
                 f"{is_:.1f} ms", fmt_ratio(ib, is_)))
    if cg:
        cb, cs = cg.get("baresip", {}), cg.get("sipagent", {})
        rows.append(("callgrind instructions per OPTIONS, fresh / after 1000",
                     f"{cb.get('opt_fresh', 0) / 1e3:.0f}k / {cb.get('opt_1000', 0) / 1e3:.0f}k",
                     f"{cs.get('opt_fresh', 0) / 1e3:.0f}k / {cs.get('opt_1000', 0) / 1e3:.0f}k",
                     f"{fmt_ratio(cb.get('opt_fresh'), cs.get('opt_fresh', 0))} / "
                     f"{fmt_ratio(cb.get('opt_1000'), cs.get('opt_1000', 0))}"))
        rows.append(("callgrind instructions per call (agent only, mg not counted)",
                     f"{cb.get('call', 0) / 1e6:.2f}M", f"{cs.get('call', 0) / 1e6:.2f}M",
                     fmt_ratio(cb.get("call"), cs.get("call", 0))))
    cb_, cs_, csx = med(b, "call_ms"), med(s, "call_ms"), med(s, "call_ms_all")
    rows.append(("CPU per call at 6.2 calls/s, agent / agent + mg",
                 f"{cb_:.2f} ms (audio included)", f"{cs_:.2f} / {csx:.2f} ms",
                 f"{cs_ / cb_:.2f}x / {csx / cb_:.2f}x"))
    r = [(med(x, "rss_idle") / 1024, med(x, "rss_calls") / 1024, med(x, "rss_5000") / 1024)
         for x in (b, s)]
    rows.append((f"RSS idle / after {a.calls} calls / after 5,000 OPTIONS",
                 " / ".join(f"{v:.1f}" for v in r[0]) + " MB",
                 " / ".join(f"{v:.1f}" for v in r[1]) + " MB",
                 " / ".join(f"{y / x:.2f}x" for x, y in zip(r[0], r[1]))))
    hb, hs = med(b, "held_kb"), med(s, "held_kb")
    rows.append(("memory per finished transaction still held", f"{hb:.2f} KB", f"{hs:.2f} KB",
                 fmt_ratio(hb, hs) if hb else "-"))
    print("| Figure | baresip | sipagent | ratio |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
