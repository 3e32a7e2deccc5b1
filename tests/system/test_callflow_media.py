"""Voice end to end: a call set up by sipagent, its channel opened in mg,
and a real far end on the negotiated port: sipp echoing every RTP packet
back to its sender (mg hears its own tone come back), or baresip speaking
a tone of its own and recording what it hears. Packets both ways, in the
negotiated codec, between the ports the two SDPs name."""
import os
import re

import pytest

from flowkit import Baresip, box, sipp, voice_flowing  # noqa: F401 (fixtures)
from mgproto import block_ratio
from zeqtest import wait_until

MG_TONE = ("--source", "tone:1000", "--detect", "1000")


def sdp_port(msg):
    return int(re.search(r"^m=audio (\d+) ", msg.body, re.M).group(1))


def test_outgoing_call_voice_both_ways(box, sipp):
    b = box(mg_args=MG_TONE)
    ln = b.line
    far = sipp("far", "uas_answer.xml", rtp_echo=True,
               keys={"media_c": "127.0.0.1", "pt": 8, "codec": "PCMA"})
    b.dial(far.uri())
    ln.expect("CONNECTED")
    ch = voice_flowing(b, far.media_port, "alaw", 8)
    # The offer named the port mg sends from and listens on.
    assert ch["local"] == f"127.0.0.1:{sdp_port(far.received('INVITE')[0])}"
    ln.send("hu")
    ln.expect("idle")
    far.passed()


@pytest.mark.parametrize("offer,codec,pt", [("0 8 101", "ulaw", 0), ("8 101", "alaw", 8)])
def test_incoming_call_voice_both_ways(box, sipp, offer, codec, pt):
    b = box(mg_args=MG_TONE)
    ln = b.line
    caller = sipp("caller", "uac_call.xml", target=f"127.0.0.1:{b.port}", rtp_echo=True,
                  keys={"from_user": "555", "from_name": "Bob", "offer": offer}, args=("-s", "100"))
    ln.expect("rg1")
    ln.send("hd")
    ln.expect("CONNECTED")
    ch = voice_flowing(b, caller.media_port, codec, pt)
    assert ch["te_pt"] == 101
    # The answer named mg's port.
    assert ch["local"] == f"127.0.0.1:{sdp_port(caller.received(status=200)[0])}"
    ln.send("hu")
    ln.expect("idle")
    caller.passed()


@pytest.mark.skipif(not os.path.exists("/usr/bin/baresip"), reason="baresip not installed")
def test_baresip_far_end_hears_and_is_heard(box, procs, root):
    b = box(mg_args=("--source", "tone:1000", "--detect", "440,1000"))
    ln = b.line
    phone = Baresip(procs, root, codec="PCMA", freq=440)
    b.dial(phone.uri())
    ln.expect("CONNECTED", timeout=10)
    # mg hears the phone's 440 Hz in PCMA from the port its answer named.
    tone = b.mg.wait_event("tone", timeout=10, state="on", freq=440.0)
    assert tone
    rx = b.mg.wait_event("rtp_rx")
    assert rx["pt"] == 8
    ch = wait_until(lambda: (lambda c: c if c and c[0]["tx"] >= 100 else None)(
        b.mg.stats()["chans"]), timeout=10, what="two seconds sent")[0]
    assert (ch["codec"], ch["remote"]) == ("alaw", rx["from"])
    ln.send("hu")
    ln.expect("idle")
    # The phone decoded mg's 1000 Hz tone (its first packets may be lost
    # while it sets up: skip 200 ms).
    heard = wait_until(lambda: (lambda s: s if len(s) >= 8000 else None)(phone.heard()),
                       what="a second of what the phone heard")
    assert block_ratio(heard[1600:], 1000) > 0.8
    assert block_ratio(heard[1600:], 440) < 0.05
    # The agent's BYE ended the phone's call.
    phone.proc.wait_log(r"terminated")
