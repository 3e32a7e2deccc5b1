"""SMS and SIP together, every process real: the module simulator delivers
SMS to ata, ata and sipagent share line 0, sipp plays the SIP server (one
sipp after the other on the server's port): an SMS relayed as MESSAGE, a
MESSAGE from the server sent as SMS, SMS dial in both of its forms, and SMS
texts that must never reach the agent."""
from callkit import recv, reply, scenario, send
from flowkit import SippRun
from mgproto import Mg
from smskit import smsbox  # noqa: F401
from zeqtest import Sipp, free_port, start_sipagent, wait_until

REGISTRAR = scenario("registrar", "\n".join([
    recv("REGISTER", crlf="true"), send(reply(200, "OK", extra="Expires: 3600\r\n"))]))
MESSAGE_UAS = scenario("message_uas", "\n".join([recv("MESSAGE", crlf="true"), send(reply(200, "OK"))]))
MESSAGE_UAC = scenario("message_uac", "\n".join([send("""
MESSAGE sip:100@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]m[call_number]
To: <sip:100@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

+4930555
hi from sip"""), recv("200")]))


def test_sms_and_sip_messages_and_sms_dial(root, procs, smsbox):
    server = free_port()
    b = smsbox(cfg={"SMS_MODE": "RELAY", "SMS_FW_NUM": "2002", "RETRANSMIT_T1": 200})
    Mg(procs, root, "--lines", "1")

    def sipp_server(name, xml):
        path = root.write(f"/logs/{name}.xml", xml)
        return SippRun(procs, root, name, str(path), port=server)

    reg = sipp_server("registrar", REGISTRAR)
    agent_port = free_port()
    agent = start_sipagent(procs, root, ["-s", f"127.0.0.1:{server}", "-u", "100",
                                         "--lport", agent_port])
    reg.passed()
    b.ata.wait_log(r"channel 0: SVRD")
    agent.wait_log(r"mg_map_print", timeout=10.0)

    # An SMS relayed to SMS_FW_NUM as a MESSAGE: the sender, then the text.
    uas = sipp_server("relay", MESSAGE_UAS)
    b.sms("+4930111", "hello relay")
    uas.passed()
    (m,) = uas.received("MESSAGE")
    assert m.first.startswith("MESSAGE sip:2002@")
    assert m.body.startswith("+4930111\nhello relay")

    # A MESSAGE from the server: its first line is the number, the rest the SMS.
    uac = Sipp(procs, root, "message_uac", MESSAGE_UAC,
               f"127.0.0.1:{agent_port}", port=server)
    assert uac.wait() == 0, uac.proc.log()[-2000:]
    wait_until(lambda: ("+4930555", "hi from sip") in b.sent(), what="the SMS sent")
    i = b.gsm.commands().index('AT+CMGS="+4930555"')
    assert b.gsm.commands()[i + 1] == "hi from sip\\x1a"

    # SMS dial, the sender announced as calling number.
    root.syscfg_set(SMS_MODE="DIAL", SMS_DIAL_ENABLE=1, SMS_PREFIX="9")
    since = len(b.ata.log())
    for text in (":logout", "RING", "MSG 2002 x"):
        b.sms("+4930111", text)
        b.ata.wait_log(r"SMS dial: not a number, ignored", since_mark=True)
    far = SippRun(procs, root, "far1", "uas_far_bye.xml", port=server, media=True,
                  keys={"pt": 0, "codec": "PCMU"}, pause_ms=300)
    b.sms("+4930111", "5551234")
    far.passed()
    (inv,) = far.received("INVITE")
    assert inv.first.startswith("INVITE sip:95551234@")
    assert "+4930111" in inv.header("From")
    b.ata.wait_log(r"channel 0: idle", since_mark=True, timeout=10)
    log = b.ata.log()[since:]
    for never in ("text=:logout", "text=RING", "text=MSG"):
        assert never not in log
    assert "ATA" not in b.gsm.commands()

    # SMS dial keeping the sender as the GSM destination of line 1.
    root.syscfg_set(SMS_DIAL_ENABLE=2)
    far2 = SippRun(procs, root, "far2", "uas_far_bye.xml", port=server, media=True,
                   keys={"pt": 0, "codec": "PCMU"}, pause_ms=300)
    b.sms("+4930222", "5551235")
    far2.passed()
    assert far2.received("INVITE")[0].first.startswith("INVITE sip:95551235@")
    assert root.syscfg("L1_FW_NUM_TO_PSTN") == "+4930222"
    assert "ATA" not in b.gsm.commands()
