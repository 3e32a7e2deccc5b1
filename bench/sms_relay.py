#!/usr/bin/env python3
"""SMS relayed to SIP at a high rate: the agent's memory.

Starts mg, the agent with one line and one account whose server is this
script (answering the REGISTER and, unless --no-answer, every MESSAGE with
200),
and a line controller of this script; once registered, the controller asks
for RATE MESSAGEs per second ("MSG 2002" and a text, as ata does for each
SMS it relays) for SECONDS. The agent's RSS is sampled every 100 ms.
Prints the MESSAGEs the server got and answered, the controller requests the agent
dropped (more than it keeps waiting), and the agent's RSS before, at most
and after.

usage: bench/sms_relay.py [--rate 500] [--seconds 20] [--no-answer]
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

import pair  # noqa: E402
import zeqtest  # noqa: E402
from regbox import Box  # noqa: E402


def serve(peer, answer_messages, counts, done):
    """The account's server: 200 to the REGISTER and (answer_messages) to
    every MESSAGE, built from the request's Via, From, To, Call-ID and CSeq
    (every MESSAGE of the agent shares its account's Call-ID, which sipp
    would take for one call)."""
    peer.sock.settimeout(0.2)
    while not done.is_set():
        try:
            d, addr = peer.sock.recvfrom(65535)
        except OSError:
            continue
        text = d.decode("utf-8", "replace")
        method = text.split(" ", 1)[0]
        counts[method] = counts.get(method, 0) + 1
        if method == "MESSAGE" and not answer_messages:
            continue
        keep = [l for l in text.split("\r\n")[1:]
                if l.split(":", 1)[0].lower() in ("via", "from", "to", "call-id", "cseq")]
        keep = [l + ";tag=srv" if l.lower().startswith("to:") and "tag=" not in l else l
                for l in keep]
        peer.send("SIP/2.0 200 OK\r\n" + "\r\n".join(keep) +
                  "\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n", addr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=int, default=500)
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--no-answer", action="store_true")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = zeqtest.Root(Path(tmp) / "root")
        if not os.environ.get("SMS_DEBUG"):
            root.syscfg_unset("SIP_LOG_LEVEL")  # the box's own log level
        procs = zeqtest.Procs(root)
        try:
            peer = zeqtest.UdpPeer()
            port = peer.port
            counts = {}
            stop = threading.Event()
            threading.Thread(target=serve, args=(peer, not a.no_answer, counts, stop),
                             daemon=True).start()
            box = Box(procs, root, [dict(digits=100, server=f"127.0.0.1:{port}")])
            box.wait_log(r"LNE_CONNECT", timeout=20)
            pid = box.proc.pid
            time.sleep(1.0)
            rss0 = pair.rss_kb(pid)
            peak = [rss0]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], pair.rss_kb(pid))
                    time.sleep(0.1)
            threading.Thread(target=sample, daemon=True).start()
            ctl = box.controller(0)
            t0 = time.monotonic()
            n = a.rate * a.seconds
            for i in range(n):
                ctl.send(f"MSG 2002\nSMS number {i} relayed")
                lag = t0 + (i + 1) / a.rate - time.monotonic()
                if lag > 0:
                    time.sleep(lag)
            sent_s = time.monotonic() - t0
            time.sleep(3.0)
            done.set()
            if os.environ.get("SMS_DEBUG"):
                print(box.log()[-6000:])
            rss1 = pair.rss_kb(pid)
            dropped = box.log().count("dropped")
            stop.set()
            answered = counts.get("MESSAGE", 0) if not a.no_answer else 0
            print(f"{n} SMS asked for at {a.rate}/s in {sent_s:.1f} s; MESSAGEs the server got: "
                  f"{counts.get('MESSAGE', 0)}, answered: {answered}; dropped by the agent: {dropped}")
            print(f"agent RSS: before {rss0 / 1024:.1f} MB, largest {peak[0] / 1024:.1f} MB, "
                  f"3 s after {rss1 / 1024:.1f} MB")
        finally:
            procs.stop_all()


if __name__ == "__main__":
    main()
