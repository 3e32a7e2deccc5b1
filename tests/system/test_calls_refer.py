"""A REFER from the far end of the current call: only SIP targets on hosts
the account may reach are called (the others get 403), and the call to the
target goes out with its own media."""
from callkit import ACK_2XX, Box, in_dialog, invite_from, recv, reply, scenario, send


OUR_FROM = 'From: "Far End" <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]'
OUR_TO = "To: <sip:100@[remote_ip]:[remote_port]>[peer_tag_param]"


def refer(cseq, target):
    return in_dialog("REFER", cseq, extra=f"Refer-To: {target}\r\nReferred-By: <sip:sipp@[local_ip]>\r\n")


def test_refer_targets(procs, root):
    box = Box(procs, root)
    try:
        target = box.uas("target", scenario("uas", "\n".join([
            recv("INVITE"), send(reply(180, "Ringing")), send(reply(200, "OK", sdp=True)),
            recv("ACK")])))
        xml = scenario("uac", "\n".join([
            send(invite_from()), recv("100", optional="true"), recv("180"),
            recv("200", rrs="true"), send(ACK_2XX),
            send(refer(2, "<tel:+15551234>")), recv("403"),
            send(refer(3, "<sip:3000@evil.example.com>")), recv("403"),
            send(refer(4, "<http://example.com/x>")), recv("403"),
            send(refer(5, f"<sip:3000@127.0.0.1:{target.port}>")), recv("202"),
            # The implicit subscription's first NOTIFY: 100 Trying.
            '<recv request="NOTIFY"><action>'
            '<ereg regexp="SIP/2.0 100 Trying" search_in="body" check_it="true" assign_to="n1"/>'
            '<ereg regexp="Event: refer" search_in="msg" check_it="true" assign_to="n2"/>'
            '</action></recv>', send(reply(200, "OK", tag=False)),
            '<Reference variables="n1,n2"/>',
            # The target answered: the final NOTIFY ends the subscription.
            '<recv request="NOTIFY"><action>'
            '<ereg regexp="SIP/2.0 200 OK" search_in="body" check_it="true" assign_to="n3"/>'
            '<ereg regexp="Subscription-State: terminated" search_in="msg" check_it="true" '
            'assign_to="n4"/></action></recv>', send(reply(200, "OK", tag=False)),
            '<Reference variables="n3,n4"/>',
            # The last message in was the agent's NOTIFY: the dialog's own
            # From and To again.
            send(in_dialog("BYE", 6).replace("[last_From:]", OUR_FROM).replace("[last_To:]", OUR_TO)),
            recv("200"),
        ]))
        s = box.sipp("uac", xml)
        box.wait_msg(r"^rg1$")
        box.ctl.send("hd")
        assert s.wait() == 0, s.proc.log()[-3000:]
        assert target.wait() == 0, target.proc.log()[-3000:]
        assert box.agent.log().count("not allowed") + box.agent.log().count(
            "refer target is not a SIP address") == 3
    finally:
        box.close()
