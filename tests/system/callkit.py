"""Call fixtures: a sipagent with one line, the fake line controller of that
line, a real mg, and sipp scenarios (UAC and UAS) against the agent."""
import re
import threading
import time

from mgproto import Mg
from zeqtest import (SLOW, FakeLineController, Sipp, free_media_port, free_port, start_sipagent,
                     wait_listening, wait_until)

SDP = ("v=0\r\no=sipp 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
       "m=audio [media_port] RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n")


def scenario(name, body):
    return (f'<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="{name}">\n'
            f"{body}\n</scenario>\n")


def send(text, **attrs):
    a = "".join(f' {k}="{v}"' for k, v in attrs.items())
    return f"<send{a}><![CDATA[\n{text.strip()}\n\n]]></send>"


def recv(what, **attrs):
    a = "".join(f' {k}="{v}"' for k, v in attrs.items())
    if what.isdigit():
        return f'<recv response="{what}"{a}/>'
    return f'<recv request="{what}"{a}/>'


def sdp_body():
    return SDP


# ---- a UAC of sipp calling the agent ----------------------------------------

def invite_from(user="100", caller="sipp", display="Far End", extra="", sdp=True, cseq=1):
    body = SDP if sdp else ""
    ct = "Content-Type: application/sdp\r\n" if sdp else ""
    return f"""
INVITE sip:{user}@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "{display}" <sip:{caller}@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:{user}@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: {cseq} INVITE
Contact: <sip:{caller}@[local_ip]:[local_port]>
Max-Forwards: 70
{extra}{ct}Content-Length: [len]

{body}"""


def in_dialog(method, cseq, user="100", extra=""):
    return f"""
{method} sip:{user}@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: {cseq} {method}
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
{extra}Content-Length: [len]
"""


ACK_2XX = """
ACK sip:100@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0
"""

# ACK of a failure response: the INVITE's Via (the response's) and no To change.
ACK_ERR = """
ACK sip:100@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0
"""

# CANCEL of the first INVITE of a sipp caller.
CANCEL = """
CANCEL sip:100@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: "Far End" <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:100@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0
"""


def call_then_bye(pause_ms, ring=True):
    """A UAC scenario: a call to the agent (ring: its 180 required), the
    ACK of its 200 and, pause_ms later, the far end's BYE."""
    return scenario("uac", "\n".join([
        send(invite_from()), recv("100", optional="true"),
        recv("180") if ring else recv("180", optional="true"),
        recv("200", rrs="true"), send(ACK_2XX), f'<pause milliseconds="{pause_ms}"/>',
        send(in_dialog("BYE", 2)), recv("200")]))


# ---- a UAS of sipp answering the agent ---------------------------------------------

def reply(code, reason, sdp=False, extra="", tag=True):
    body = SDP if sdp else ""
    ct = "Content-Type: application/sdp\r\n" if sdp else ""
    to = "[last_To:];tag=[pid]SIPpTag01[call_number]" if tag else "[last_To:]"
    return f"""
SIP/2.0 {code} {reason}
[last_Via:]
[last_From:]
{to}
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
{extra}{ct}Content-Length: [len]

{body}"""


class SippUas:
    """sipp answering calls of the agent on a free port (no target)."""

    def __init__(self, procs, root, name, xml, port=None, args=()):
        import subprocess  # noqa: F401  (Proc starts it)
        self.port = port or free_port()
        self.scenario = root.write(f"/logs/{name}.xml", xml)
        argv = ["/usr/bin/sipp", "-sf", str(self.scenario), "-i", "127.0.0.1", "-p", self.port,
                "-mp", free_media_port(), "-m", "1", "-nostdin", "-timeout", "20s", "-trace_err",
                "-error_file", str(root.p(f"/logs/{name}.err")), *args]
        self.proc = procs.start(name, argv)
        # Nothing the agent sends may reach a port sipp has not bound yet.
        wait_listening(self.proc, self.port)

    def wait(self, timeout=20.0):
        import subprocess
        try:
            return self.proc.proc.wait(timeout * SLOW)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"sipp did not finish:\n{self.proc.log()[-3000:]}")

    def target(self, user="2002"):
        return f"{user}@127.0.0.1:{self.port}"


class Box:
    """sipagent with one line (fake controller 0, mg line 0) in a root."""

    def __init__(self, procs, root, args=(), store=None, old_ui=None, mg_args=(), p2p=True):
        self.root = root
        self.procs = procs
        self.port = free_port()
        self.ctl = FakeLineController(root, 0)
        self.mg = Mg(procs, root, *mg_args)
        if store:
            root.syscfg_set(**store)
        argv = (["--p2p"] if p2p else []) + ["-u", "100", "--lport", self.port, *args]
        if old_ui == 1:
            argv.append("--oldui")
        elif old_ui == 2:
            argv.append("--newui")
        self.agent = start_sipagent(procs, root, argv)
        # Calls need the line's gateway: its greeting is in.
        self.agent.wait_log(r"mg_map_print", timeout=10.0)

    def close(self):
        self.ctl.close()

    def sipp(self, name, xml, args=()):
        """sipp calling the agent."""
        return Sipp(self.procs, self.root, name, xml, f"127.0.0.1:{self.port}",
                    args=("-mp", free_media_port(), *args))

    def answered_call(self, xml, name="uac"):
        """sipp calling the agent with xml, the line answering: the sipp,
        once the call is connected."""
        s = self.sipp(name, xml)
        self.wait_msg(r"^rg1$")
        self.ctl.send("hd")
        self.wait_msg(r"^CONNECTED$")
        return s

    def uas(self, name, xml, args=()):
        """sipp answering the agent's calls."""
        return SippUas(self.procs, self.root, name, xml, args=args)

    def msgs(self):
        """The controller's messages so far, without their NUL terminators."""
        return [m.rstrip("\x00") for m in self.ctl.messages()]

    def wait_msg(self, pattern, timeout=5.0, after=0):
        """The first message from index `after` on matching pattern."""
        rx = re.compile(pattern)
        try:
            return wait_until(lambda: next((m for m in self.msgs()[after:] if rx.search(m)), None),
                              timeout, what=f"/{pattern}/ from the agent")
        except TimeoutError:
            raise AssertionError(f"no /{pattern}/ from index {after} in {self.msgs()!r}")

    def mark(self):
        return len(self.msgs())

    def dial(self, number):
        """Off hook and a dialled number, as the controller sends them."""
        at = self.mark()
        self.ctl.send("hd")
        self.wait_msg(r"^dl$", after=at)
        self.ctl.send(number)

    def mg_requests(self, req):
        """mg's logged requests of one kind ("open", "set", "enable", ...)."""
        return self.mg.events("req", req=req)

    def auto_answer(self, hang_up_on="display CALL END", stop=None):
        """From now on the line answers every ring and hangs up on every
        hang_up_on ("display CALL END": once the far end ended the call, as
        a phone left to itself would; "CONNECTED": at once, the agent then
        ends the call); returns the event that stops it."""
        return auto_answer(self.ctl, hang_up_on, stop)


def auto_answer(ctl, hang_up_on="display CALL END", stop=None):
    """Box.auto_answer for any line controller (FakeLineController)."""
    stop = stop or threading.Event()

    def run():
        seen = 0
        while not stop.is_set():
            msgs = [m.rstrip("\x00") for m in ctl.messages()]
            for m in msgs[seen:]:
                if m == "rg1":
                    ctl.send("hd")
                elif m == hang_up_on:
                    ctl.send("hu")
            seen = len(msgs)
            time.sleep(0.002)
    threading.Thread(target=run, daemon=True).start()
    return stop


def uas_answer(ring=True, early=False, sdp=True, final=None, hold=False, bye_from_agent=True,
               extra_200=""):
    """A UAS scenario: INVITE, 100, 180 (or 183 with SDP), then a final
    answer; with a 200 the ACK and (bye_from_agent) the agent's BYE."""
    steps = [recv("INVITE", crlf="true"), send(reply(100, "Trying", tag=False))]
    if ring:
        steps.append(send(reply(180, "Ringing")))
    if early:
        steps.append(send(reply(183, "Session Progress", sdp=True)))
        steps.append('<pause milliseconds="300"/>')
    if final is not None:
        code, reason = final
        steps.append(send(reply(code, reason)))
        steps.append(recv("ACK"))
        return scenario("uas", "\n".join(steps))
    body = SDP.replace("[media_ip]", "0.0.0.0") if hold else SDP
    ok = reply(200, "OK", sdp=sdp, extra=extra_200)
    if hold:
        ok = ok.replace(SDP, body)
    steps.append(send(ok))
    steps.append(recv("ACK"))
    if bye_from_agent:
        steps.append(recv("BYE"))
        steps.append(send(reply(200, "OK")))
    return scenario("uas", "\n".join(steps))


# Responses to the INVITE while the last message received is its CANCEL.
def invite_reply(code, reason, sdp=False):
    return reply(code, reason, sdp=sdp).replace("[last_CSeq:]", "CSeq: [last_cseq_number] INVITE")


def uas_cancelled(ring_delay_ms=0, answer_anyway=False):
    """A UAS scenario whose call is cancelled after ringing: 200 to the
    CANCEL, then 487 (or, answer_anyway, a 2xx that crosses the CANCEL,
    acknowledged and ended with BYE)."""
    steps = [recv("INVITE")]
    if ring_delay_ms:
        steps.append(f'<pause milliseconds="{ring_delay_ms}"/>')
    else:
        steps.append(send(reply(100, "Trying", tag=False)))
    steps += [send(reply(180, "Ringing")), recv("CANCEL"), send(reply(200, "OK"))]
    if answer_anyway:
        steps += [send(invite_reply(200, "OK", sdp=True)), recv("ACK"), recv("BYE"),
                  send(reply(200, "OK"))]
    else:
        steps += [send(invite_reply(487, "Request Terminated")), recv("ACK")]
    return scenario("uas", "\n".join(steps))
