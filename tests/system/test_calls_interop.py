"""What real phones and servers rely on, pinned against sipp: the
telephone-event at the voice codec's rate (first offer and re-INVITEs), the
channel's direction in mg following the negotiated attribute, a refresh
re-INVITE leaving the channel alone, the ACK of a 2xx as a transaction of
its own with the INVITE's credentials, the digest over the Request-URI,
user=phone inside From's URI, the controller's RPID for one call only, and
the headers of the OPTIONS answer, the Max-Forwards of the ACK of a
failure answer."""
import hashlib
import re

from callkit import ACK_2XX, Box, in_dialog, invite_from, recv, reply, scenario, send
from flowkit import parse_trace
from test_transport import OPTIONS_SCENARIO

# Several telephone-events, one per rate, as softphones offer them.
MULTI_TE = ("v=0\r\no=far 1 {v} IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
            "m=audio [media_port] RTP/AVP 0 {pts}\r\na=rtpmap:0 PCMU/8000\r\n{maps}{dir}")


def offer(v=1, te=((99, 48000), (100, 16000), (101, 8000)), direction="", port_shift=0):
    maps = "".join(f"a=rtpmap:{pt} telephone-event/{rate}\r\n" for pt, rate in te)
    body = MULTI_TE.format(v=v, pts=" ".join(str(pt) for pt, _ in te), maps=maps,
                           dir=f"a={direction}\r\n" if direction else "")
    if port_shift:
        body = body.replace("[media_port]", f"[media_port+{port_shift}]")
    return body


def with_body(msg, body):
    head = msg.rstrip("\n").replace("Content-Length: [len]",
                                    "Content-Type: application/sdp\r\nContent-Length: [len]")
    return head + "\n\n" + body


def reinvite(cseq, body):
    return send(with_body(in_dialog("INVITE", cseq), body))


def ack(cseq):
    return send(ACK_2XX.replace("CSeq: 1 ACK", f"CSeq: {cseq} ACK"))


def traced(box, name, xml):
    path = box.root.p(f"/logs/{name}.msg")
    s = box.sipp(name, xml, args=("-trace_msg", "-message_file", str(path)))
    s.trace = path
    return s


def trace(s):
    return parse_trace(s.trace.read_text(errors="replace"))


def answered_caller(box, name, first_body, *tail):
    """A sipp caller whose INVITE carries first_body; the line answers."""
    xml = scenario(name, "\n".join([
        send(with_body(invite_from(sdp=False), first_body)), recv("100", optional="true"),
        recv("180"), recv("200", rrs="true"), send(ACK_2XX), *tail]))
    s = traced(box, name, xml)
    box.wait_msg(r"^rg1$")
    box.ctl.send("hd")
    box.wait_msg(r"^CONNECTED$")
    return s


def test_telephone_event_at_the_voice_rate_also_on_reinvite(procs, root):
    box = Box(procs, root, args=["--obddtmf", "1"])
    try:
        s = answered_caller(
            box, "caller", offer(),
            '<pause milliseconds="300"/>',
            # The far end moves its media and numbers its events anew.
            reinvite(2, offer(v=2, te=((96, 16000), (97, 8000), (98, 48000)), port_shift=2)),
            recv("100", optional="true"), recv("200"), ack(2),
            '<pause milliseconds="300"/>',
            send(in_dialog("BYE", 3)), recv("200"))
        # The answer names the 8000 Hz event, and so is mg told.
        ok = [m for m in trace(s) if m.direction == "received" and m.status == 200][0]
        assert re.findall(r"a=rtpmap:(\d+) telephone-event", ok.body) == ["101"], ok.body
        assert s.wait() == 0, s.proc.log()[-3000:]
        # mg was told the 8000 Hz event each time, never one of another rate.
        te = [e["te_pt"] for e in box.mg.events("media")]
        assert 101 in te and 97 in te[te.index(101):], te
        assert not set(te) & {96, 98, 99, 100}, te
    finally:
        box.close()


def media_states(box):
    """(mode, sending) of the channel each time mg logged a change of it."""
    return [(e["mode"], e["sending"]) for e in box.mg.events("media")]


def answered_200(cseq):
    return rf"Sending Message to [^\n]*\nSIP/2.0 200 OK\r?\n(?:[^\n]+\n)*?CSeq: {cseq} INVITE"


def test_direction_follows_the_answer_and_a_refresh_leaves_the_channel(procs, root):
    box = Box(procs, root)
    te = ((101, 8000),)
    step = []
    for cseq, direction in ((2, "sendonly"), (3, "inactive"), (4, "sendrecv"), (5, "sendrecv")):
        step += ['<pause milliseconds="200"/>', reinvite(cseq, offer(v=cseq, te=te, direction=direction)),
                 recv("100", optional="true"), recv("200"), ack(cseq)]
    s = answered_caller(box, "caller", offer(te=te), *step, recv("BYE"),
                        send(reply(200, "OK", tag=False)))
    try:
        # Everything the refresh (cseq 5) did at the gateway is done once
        # its answer is sent.
        box.agent.wait_log(answered_200(5), timeout=10)
        states = media_states(box)
        box.ctl.send("hu")
        assert s.wait() == 0, s.proc.log()[-3000:]
        # Held by the far end with sendonly we answer recvonly and send
        # nothing; inactive neither sends nor receives; sendrecv again sends.
        want = [(3, True), (2, False), (0, False), (3, True)]
        it = iter(states)
        assert all(w in it for w in want), states
        # The refresh changed nothing: after the resume the channel was
        # neither switched off nor set again.
        resumed = max(i for i, st in enumerate(states) if st == (0, False))
        assert [st[1] for st in states[resumed:]].count(True) == 1, states
        assert states[-1] == (3, True), states
        answers = [m for m in trace(s) if m.direction == "received" and m.status == 200
                   and m.cseq_method() == "INVITE"]
        dirs = [re.search(r"a=(sendrecv|sendonly|recvonly|inactive)", m.body) for m in answers]
        assert [d.group(1) if d else None for d in dirs][1:4] == ["recvonly", "inactive", "sendrecv"]
    finally:
        box.close()


CHALLENGE = 'WWW-Authenticate: Digest realm="far", nonce="n0nce", algorithm=MD5\r\n'
FROM_USER_PHONE = ('<recv request="INVITE"><action><ereg regexp="&lt;sip:[^&gt;]*;user=phone&gt;;tag=" '
                   'search_in="hdr" header="From:" check_it="true" assign_to="f"/></action></recv>')


def digest_fields(value):
    return dict(re.findall(r'(\w+)="?([^",]*)"?', value))


def via_branch(m):
    return re.search(r"branch=([^;\s]+)", m.header("Via")).group(1)


def test_challenged_call_digest_and_ack(procs, root):
    box = Box(procs, root, args=["-l", "u100", "-p", "secret"])
    try:
        xml = scenario("uas", "\n".join([
            FROM_USER_PHONE, send(reply(401, "Unauthorized", extra=CHALLENGE)), recv("ACK"),
            recv("INVITE"), send(reply(200, "OK", sdp=True)), recv("ACK"),
            recv("BYE"), send(reply(200, "OK")), '<Reference variables="f"/>']))
        path = root.p("/logs/uas.msg")
        uas = box.uas("uas", xml, args=("-trace_msg", "-message_file", str(path)))
        box.dial(uas.target())
        box.wait_msg(r"^CONNECTED$")
        box.ctl.send("hu")
        assert uas.wait() == 0, uas.proc.log()[-3000:]
        got = [m for m in parse_trace(path.read_text()) if m.direction == "received"]
        invite = [m for m in got if m.method == "INVITE"][1]
        ack2xx = [m for m in got if m.method == "ACK"][1]
        auth = invite.header("Authorization")
        f = digest_fields(auth)
        # The digest is over the Request-URI, exactly as sent.
        ruri = invite.first.split(" ")[1]
        assert f["uri"] == ruri, (auth, ruri)
        ha1 = hashlib.md5(b"u100:far:secret").hexdigest()
        ha2 = hashlib.md5(f"INVITE:{ruri}".encode()).hexdigest()
        assert f["response"] == hashlib.md5(f"{ha1}:n0nce:{ha2}".encode()).hexdigest()
        # The ACK of the 2xx: a branch of its own, the INVITE's credentials.
        assert via_branch(ack2xx).startswith("z9hG4bK")
        assert via_branch(ack2xx) != via_branch(invite)
        assert ack2xx.header("Authorization") == auth
    finally:
        box.close()


def rpid_far_end(name):
    return scenario(name, "\n".join([
        recv("INVITE"), send(reply(100, "Trying", tag=False)), send(reply(200, "OK", sdp=True)),
        recv("ACK"), recv("BYE"), send(reply(200, "OK"))]))


def test_rpid_is_for_the_next_call_only(procs, root):
    box = Box(procs, root)
    try:
        seen = []
        for i, rpid in enumerate(("789", None)):
            path = root.p(f"/logs/far{i}.msg")
            far = box.uas(f"far{i}", rpid_far_end(f"far{i}"),
                          args=("-trace_msg", "-message_file", str(path)))
            at = box.mark()
            if rpid:
                box.ctl.send(f"RPID {rpid}")
            box.dial(far.target())
            box.wait_msg(r"^CONNECTED$", after=at)
            box.ctl.send("hu")
            assert far.wait() == 0, far.proc.log()[-3000:]
            inv = [m for m in parse_trace(path.read_text()) if m.method == "INVITE"][0]
            seen.append(inv.header("Remote-Party-ID"))
        assert seen[0] and "789" in seen[0]
        assert seen[1] is None, seen
    finally:
        box.close()


def test_options_answer_names_allow_accept_and_supported(procs, root):
    box = Box(procs, root)
    try:
        s = traced(box, "options", OPTIONS_SCENARIO)
        assert s.wait() == 0, s.proc.log()[-3000:]
        ok = [m for m in trace(s) if m.status == 200][0]
        assert "INVITE" in ok.header("Allow") and "MESSAGE" in ok.header("Allow")
        accept = ok.header("Accept") or ""
        assert "application/sdp" in accept and "text/plain" in accept, ok.head
        assert "replaces" in (ok.header("Supported") or ""), ok.head
    finally:
        box.close()


def test_ack_of_a_failure_answer_carries_max_forwards(procs, root):
    box = Box(procs, root)
    try:
        xml = scenario("uas", "\n".join([
            recv("INVITE"), send(reply(503, "Service Unavailable")),
            '<recv request="ACK"><action><ereg regexp="[0-9]+" search_in="hdr" header="Max-Forwards:" '
            'check_it="true" assign_to="m"/></action></recv>', '<Reference variables="m"/>']))
        uas = box.uas("uas", xml)
        box.dial(uas.target())
        assert uas.wait() == 0, uas.proc.log()[-3000:]
    finally:
        box.close()
