"""The interop scenarios, the same for every phone: the phone calls the box
and the box calls the phone, directly and through kamailio (registrar and
record-routing proxy with digest); voice both ways checked by tone (the
phone's recording holds mg's 1000 Hz, mg hears the phone's own tone);
RFC 4733 and INFO digits; hold and resume from either side with RTP counted
while held and after resume; MESSAGE; OPTIONS where the phone sends it."""
import re
import time

from flowkit import Box
from phones import wait_hears
from zeqtest import Kamailio, SRC, wait_until

MG_TONE = 1000
KAMAILIO_PROXY_CFG = SRC / "tests" / "interop" / "peers" / "kamailio_proxy.cfg"


def direct_box(procs, root, dtmf=1):
    return Box(procs, root, agent_args=("--obddtmf", str(dtmf)),
               mg_args=("--source", f"tone:{MG_TONE}", "--detect", "440,660,1000"))


def proxy_box(procs, root, kam, dtmf=2):
    b = Box(procs, root, p2p=False,
            agent_args=("-s", kam.server, "-l", "100", "-p", kam.password, "-e", "60",
                        "--obddtmf", str(dtmf)),
            mg_args=("--source", f"tone:{MG_TONE}", "--detect", "440,660,1000"))
    kam.wait_log(r"REGISTERED 100")
    return b


def kamailio(procs, root):
    return Kamailio(procs, root, cfg=KAMAILIO_PROXY_CFG, min_expires=10, max_expires=60)


def chan(b):
    chans = b.mg.stats()["chans"]
    return chans[0] if len(chans) == 1 else None


def wait_chan(b, pred, what, timeout=10):
    return wait_until(lambda: (lambda c: c if c and pred(c) else None)(chan(b)), timeout, what=what)


def voice_both_ways(b, phone, since=0):
    """mg hears the phone's tone and the phone's recording holds mg's."""
    wait_until(lambda: [e for e in b.mg.events("tone")[since:]
                        if e.get("state") == "on" and e.get("freq") == float(phone.freq)],
               timeout=10, what=f"mg hearing {phone.name}'s {phone.freq} Hz")
    wait_hears(phone, MG_TONE)


def flowing(b, c0, n=25, what="voice"):
    """Waits until mg sent and received n more packets than in c0."""
    return wait_chan(b, lambda c: c["tx"] >= c0["tx"] + n and c["rx_audio"] >= c0["rx_audio"] + n,
                     what)


# While held the channel is watched this long: no packet may leave it.
HELD_WINDOW = 0.6


def quiet_while_held(b):
    c0 = chan(b)
    time.sleep(HELD_WINDOW)  # a window of time is what is checked here
    c1 = chan(b)
    assert c1["tx"] == c0["tx"], (c0, c1)
    return c1


def phone_holds(b, phone):
    """The phone holds (a=sendonly): mg answers recvonly and sends nothing;
    after resume voice flows both ways again."""
    phone.hold()
    wait_chan(b, lambda c: not c["sending"], "mg stops sending to the holding phone")
    held = quiet_while_held(b)
    assert held["mode"] in (0, 2), held
    phone.resume()
    wait_chan(b, lambda c: c["sending"] and c["mode"] == 3, "mg sending again")
    flowing(b, held, what="voice after the phone's resume")


def box_holds(b, phone):
    """The box holds (sendonly at 0.0.0.0): its channel is off and sends
    nothing; after the hold key takes it back voice flows both ways again."""
    b.line.send(":hold")
    wait_chan(b, lambda c: c["enable"] == 0, "the box's channel off while holding")
    held = quiet_while_held(b)
    # The hold key again takes the call back.
    b.line.send(":hold")
    wait_chan(b, lambda c: c["enable"] == 1 and c["sending"], "the box's channel on again")
    flowing(b, held, what="voice after the box's retrieve")


def rfc4733_both_ways(b, phone):
    c = chan(b)
    at = len(b.mg.events("dtmf_rx"))
    phone.digit("5")
    e = wait_until(lambda: [e for e in b.mg.events("dtmf_rx")[at:] if e.get("digit") == "5"],
                   timeout=10, what="mg receiving the phone's digit 5")[0]
    # The event came with the negotiated telephone-event, not one of another rate.
    assert e["pt"] == c["te_pt"], (e, c)
    b.line.send("7")
    b.mg.wait_event("dtmf_tx", digit="7")
    phone.wait_digit("7")


def info_both_ways(b, phone):
    if phone.can_info:
        phone.digit("5")
        b.line.expect("DTMF 5", timeout=10)
    b.line.send("7")
    b.agent.wait_log(r"Signal=7", timeout=10)
    phone.wait_digit("7")


def ring_and_answer(b, timeout=10):
    b.line.expect(r"rg\d", timeout=timeout)
    b.line.send("hd")
    b.line.expect("CONNECTED", timeout=timeout)


def options_answer(phone, target):
    phone.options(target)
    text = phone.wait_options()
    assert re.search(r"^Allow:.*INVITE", text, re.M | re.I), text
    assert re.search(r"^Accept:.*application/sdp", text, re.M | re.I), text
    assert re.search(r"^Supported:", text, re.M | re.I), text


def phone_calls_box_direct(procs, root, make_phone):
    b = direct_box(procs, root)
    phone = make_phone(procs, root)
    phone.dial(f"sip:100@127.0.0.1:{b.port}")
    ring_and_answer(b)
    phone.wait_connected()
    voice_both_ways(b, phone)
    rfc4733_both_ways(b, phone)
    phone_holds(b, phone)
    if phone.can_options:
        options_answer(phone, f"sip:100@127.0.0.1:{b.port}")
    phone.hang_up()
    b.line.expect(r'CDR I .*', timeout=10)
    b.wait_closed()


def box_dials(b, phone, number):
    """The box calls number and the phone answers."""
    b.dial(number)
    b.line.expect("CONNECTED", timeout=10)
    phone.wait_connected()


def box_calls_phone_direct(procs, root, make_phone):
    b = direct_box(procs, root)
    phone = make_phone(procs, root)
    box_dials(b, phone, phone.uri(phone.local()))
    voice_both_ways(b, phone)
    rfc4733_both_ways(b, phone)
    phone_holds(b, phone)
    b.line.send("hu")
    phone.wait_ended()
    b.wait_closed()


def through_kamailio(procs, root, make_phone):
    """Both ways through the proxy, with INFO digits and MESSAGE."""
    kam = kamailio(procs, root)
    b = proxy_box(procs, root, kam)
    phone = make_phone(procs, root, user="200", info=True, server=kam.server,
                       password=kam.password)
    kam.wait_log(r"REGISTERED 200")
    # The phone calls the box.
    phone.dial(f"sip:100@{kam.server}")
    ring_and_answer(b)
    phone.wait_connected()
    voice_both_ways(b, phone)
    info_both_ways(b, phone)
    phone.hang_up()
    b.line.expect(r'CDR I .*', timeout=10)
    b.wait_closed()
    # MESSAGE both ways (the box's goes to the user at its server).
    b.line.send("MSG 200\nhello phone")
    # The phone took it (its 200 came back through the proxy)...
    b.agent.wait_log(r"SIP/2.0 200 OK\r?\n(?:[^\n]+\n)*?CSeq: \d+ MESSAGE", timeout=10)
    # ... and shows it, where it prints what it gets.
    phone.wait_message("hello phone")
    if phone.can_message:
        phone.message(f"sip:100@{kam.server}", "hi box")
        b.line.expect(r"MSG 200 \S+ \"?hi box\"?\s*", timeout=10)
    # The box calls the phone by its number at the server.
    mark = b.mg_mark()
    tones = len(b.mg.events("tone"))
    b.line.send("hu")
    b.line.expect("idle", timeout=10)
    phone.next_call()
    box_dials(b, phone, "200")
    voice_both_ways(b, phone, since=tones)
    b.line.send("hu")
    phone.wait_ended()
    b.wait_closed(mark)
    assert "AUTHENTICATED INVITE from 100 to 200" in kam.log()
    assert "AUTHENTICATED INVITE from 200 to 100" in kam.log()


def box_holds_phone(procs, root, make_phone):
    b = direct_box(procs, root)
    phone = make_phone(procs, root)
    box_dials(b, phone, phone.uri(phone.local()))
    flowing(b, chan(b), what="voice before the hold")
    box_holds(b, phone)
    b.line.send("hu")
    phone.wait_ended()
    b.wait_closed()


SCENARIOS = {
    "test_phone_calls_box": phone_calls_box_direct,
    "test_box_calls_phone": box_calls_phone_direct,
    "test_box_holds_phone": box_holds_phone,
    "test_through_kamailio": through_kamailio,
}


def tests_for(make_phone):
    """The test functions of every scenario for one phone (a test module
    puts them in its namespace)."""
    def one(run):
        def test(procs, root):
            run(procs, root, make_phone)
        return test
    return {name: one(run) for name, run in SCENARIOS.items()}
