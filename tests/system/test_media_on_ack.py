"""Media started by the ACK of an answered incoming call: an INVITE without
an offer (our 200 offers, the ACK answers), and a call answered while a
STUN server is in use (the channel waits for the ACK). Real mg, real RTP
echoed back by sipp."""
from flowkit import box, sipp, voice_flowing  # noqa: F401 (fixtures)
from zeqtest import free_port, wait_until

MG_TONE = ("--source", "tone:1000", "--detect", "1000")


def answer_and_hang_up(b, caller, codec, pt):
    ln = b.line
    ln.expect("rg1")
    ln.send("hd")
    ln.expect("CONNECTED")
    voice_flowing(b, caller.media_port, codec, pt)
    ln.send("hu")
    ln.expect("idle")
    caller.passed()
    wait_until(lambda: not b.mg.stats()["chans"], what="the channel closed")


def test_late_offer_answered_in_the_ack(box, sipp):
    b = box(mg_args=MG_TONE)
    caller = sipp("caller", "uac_late_offer.xml", target=f"127.0.0.1:{b.port}", rtp_echo=True,
                  args=("-s", "100"))
    answer_and_hang_up(b, caller, "alaw", 8)
    # The channel was set up only once the ACK's answer was in.
    sets = [e for e in b.mg.events("req", req="set") if e["rec"]["addr3"]]
    assert sets and sets[0]["rec"]["fmt"]["name"] == "alaw"


def test_stun_call_gets_its_media_on_the_ack(box, sipp, procs):
    sport, oport = free_port(), free_port()
    stund = procs.start("stund", ["/usr/sbin/stund", "-v", "-h", "127.0.0.1", "-a", "127.0.0.2",
                                  "-p", sport, "-o", oport])
    stund.wait_log(r"Opened port")
    b = box(mg_args=MG_TONE, agent_args=("-x", f"127.0.0.1:{sport}"))
    caller = sipp("caller", "uac_call.xml", target=f"127.0.0.1:{b.port}", rtp_echo=True,
                  keys={"from_user": "555", "from_name": "Bob", "offer": "8 101"},
                  args=("-s", "100"))
    answer_and_hang_up(b, caller, "alaw", 8)
