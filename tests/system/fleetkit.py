"""A fleet of boxes behind kamailio (the recipe contrib/kamailio/fleet.cfg,
as it stands): kamailio and the callers in namespace host 0 of a bridged
LAN (netkit.Lan), box i (board simulator, GSM simulator, ata, mg and
sipagent in a root of its own) in host i, its SIP agent and mg inside the
box's namespace on port 5060. Short probing and timers keep a test quick."""
import re
import signal

import zeqtest
from callkit import scenario

RECIPE = zeqtest.SRC / "contrib" / "kamailio" / "fleet.cfg"
PHONE_PASSWD = "fleet-test"
GSM_NUMBER = "5550100"   # a GSM number the fleet's callers dial
BUSY_NUMBER = "5550999"  # a GSM party that is busy
SIP_PORT = 5060


class FleetBox:
    """Box i of the fleet in host i of the LAN, with its own root."""

    def __init__(self, lan, base, i, proxy_addr, phone="phone"):
        self.lan, self.i = lan, i
        self.ns = lan.host(i)
        self.addr = lan.addr(i)
        self.uri = f"sip:100@{self.addr}:{SIP_PORT}"
        self.root = zeqtest.Root(base / f"box{i}")
        self.procs = zeqtest.Procs(self.root)
        self.root.syscfg_set(**{
            "TELPORT": 1, "MG_RESTART": "none", "REBOOT_CMD": "none", "LED_BLINKING": 1,
            "ENDPOINT_TYPE": "SIP", "SIP_183": 1, "SIP_GW_BEHIND_PROXY": 1, "@eth0_ip": self.addr,
            # GSM calls go to the phone registered at the proxy.
            "L1_FW_NUM_TO_VOIP": f"{phone}@{proxy_addr}:{SIP_PORT}"})
        from gsmkit import GsmSim
        self.board = zeqtest.BoardSim(self.procs, self.root, channels=1)
        self.gsm = GsmSim(self.procs, self.root)
        self.gsm.ok(f"auto 200 {BUSY_NUMBER}")
        self.ata = self.procs.start("ata", [zeqtest.bin_path("ata")])
        self.mg = self.procs.start("mg", lan.exec_argv(self.ns, [zeqtest.bin_path("mg"), "--lines", "1"]))
        self.agent = None
        self.runs = 0

    def start_agent(self):
        """The SIP agent: gateway mode (the box dials the called number),
        no call waiting."""
        self.runs += 1
        # The agent finds its lines by the controller's sockets: a slow host
        # may not have bound them yet.
        zeqtest.wait_until(lambda: self.root.p("/tmp/.ippui0").exists(), timeout=10.0,
                           what=f"box {self.i}'s controller socket")
        self.agent = self.procs.start(f"sipagent-{self.runs}", self.lan.exec_argv(self.ns, [
            zeqtest.bin_path("sipagent"), "--gateway", "--nowait", "-u", "100",
            "--lport", SIP_PORT]))
        return self.agent

    def wait_ready(self, timeout=20.0):
        """The agent greeted mg and the GSM side reported itself ready."""
        self.agent.wait_log(r"mg_map_print", timeout=timeout)
        self.ata.wait_log(r"(?m)text=GSM 1$", timeout=timeout, since_mark=True)

    def kill_agent(self):
        """The box is gone for the proxy: its agent killed by pid."""
        self.agent.signal(signal.SIGKILL)
        self.agent.proc.wait()

    def offers(self):
        """What the agent handed ata of its calls: "fw" (a call rung to the
        GSM side) and its end ("idle"), in order."""
        return re.findall(r"(?m)channel 0: (fw[0-9]+|idle)$", self.ata.log())

    def dialled(self, number=None):
        """Stamps of the GSM dials the module got (of number, or any)."""
        return self.gsm.stamps(rf"ATD{number or '[0-9]+'};")

    def stop(self):
        return self.procs.stop_all()


class Proxy:
    """kamailio with the recipe in host 0, its dispatcher list naming the
    boxes; its log has a "FLEET" line per try, per box up or down. A box in
    a call fails its probes too: with calls back to back (a test's burst)
    only a box gone for probe_fails probes is taken out by them; one that
    does not answer an INVITE is taken out at once."""

    def __init__(self, lan, base, ns, boxes, ping_s=1, probe_fails=10, fr_timer_ms=1000,
                 fr_inv_timer_ms=30000, least_calls=False, children=1, name="proxy"):
        self.ns = ns
        self.addr = lan.addr(0)
        self.root = zeqtest.Root(base / name)
        self.procs = zeqtest.Procs(self.root)
        lst = "".join(f"1 {b.uri} 0 0 duid=box{b.i};maxload=1\n" for b in boxes)
        self.list = self.root.write("/etc/fleet.list", lst)
        run = self.root.p("/var/run/kamailio")
        run.mkdir(parents=True, exist_ok=True)
        self.proc = self.procs.start("kamailio", lan.exec_argv(self.ns, [
            "/usr/sbin/kamailio", "-DD", "-E", "-f", RECIPE, "-l", f"udp:{self.addr}:{SIP_PORT}",
            "-A", f'PHONE_PASSWD="{PHONE_PASSWD}"', "-A", f'DS_LIST="{self.list}"',
            "-A", f"DS_PING_S={ping_s}", "-A", f"FR_TIMER_MS={fr_timer_ms}",
            "-A", f"FR_INV_TIMER_MS={fr_inv_timer_ms}", "-A", f"DS_PROBE_FAILS={probe_fails}",
            *(["-A", "DS_LEAST_CALLS"] if least_calls else []),
            "-P", run / "kamailio.pid", "-Y", run, "-w", run, "-m", "64", "-M", "8", "-n", children]))
        self.lan = lan
        zeqtest.wait_until(self._up, 10.0, interval=0.1, what="kamailio to answer")

    def _up(self):
        if not self.proc.alive():
            raise AssertionError("kamailio exited:\n" + self.proc.log()[-3000:])
        s = self.lan.udp(self.ns)
        try:
            s.settimeout(0.2)
            me = s.getsockname()[1]
            s.sendto((f"OPTIONS sip:{self.addr}:{SIP_PORT} SIP/2.0\r\n"
                      f"Via: SIP/2.0/UDP {self.addr}:{me};branch=z9hG4bKup{me}\r\n"
                      f"From: <sip:up@{self.addr}>;tag=u\r\nTo: <sip:{self.addr}>\r\n"
                      f"Call-ID: up{me}@{self.addr}\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                      "Content-Length: 0\r\n\r\n").encode(), (self.addr, SIP_PORT))
            return s.recvfrom(4096)[0].startswith(b"SIP/2.0 200")
        except OSError:
            return False
        finally:
            s.close()

    def log(self):
        return self.proc.log()

    def tries(self):
        """[(call-id, box URI)] of every INVITE relayed to a box."""
        return re.findall(r"FLEET (\S+) to (\S+)", self.log())

    def is_up(self, box):
        """The probing's last verdict on box: up unless its last was down."""
        verdicts = re.findall(rf"FLEET box {re.escape(box.uri)} (up|down)", self.log())
        return not verdicts or verdicts[-1] == "up"

    def wait_box(self, box, state, timeout=10.0):
        """Waits for the verdict on box ("up" or "down")."""
        zeqtest.wait_until(lambda: self.is_up(box) == (state == "up"), timeout,
                           what=f"box {box.uri} {state} at the proxy")

    def stop(self):
        return self.procs.stop_all()


def caller_xml(number=GSM_NUMBER, final="200", hold_ms=200):
    """A phone calling number through the proxy: challenged (407), INVITE
    again with its credentials, then final; with 200 the ACK, hold_ms of
    talk and its BYE along the route set; "cancel": the caller gives up
    hold_ms after the box rang (180)."""
    invite = f"""
INVITE sip:{number}@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:caller@[remote_ip]>;tag=[pid]F[call_number]
To: <sip:{number}@[remote_ip]>
Call-ID: [call_id]
CSeq: @CSEQ@ INVITE
Contact: <sip:caller@[local_ip]:[local_port]>
Max-Forwards: 70
@AUTH@Content-Type: application/sdp
Content-Length: [len]

v=0
o=caller 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
"""
    ack_err = """
ACK sip:@NUM@@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: @CSEQ@ ACK
Max-Forwards: 70
Content-Length: 0
""".replace("@NUM@", number)
    steps = [
        f"<send><![CDATA[{invite.replace('@CSEQ@', '1').replace('@AUTH@', '')}]]></send>",
        '<recv response="100" optional="true"/>',
        '<recv response="407" auth="true"/>',
        f"<send><![CDATA[{ack_err.replace('@CSEQ@', '1')}]]></send>",
        f"<send><![CDATA[{invite.replace('@CSEQ@', '2').replace('@AUTH@', '[authentication]' + chr(10))}]]></send>",
        '<recv response="100" optional="true"/>',
        '<recv response="180" optional="true"/>',
        '<recv response="183" optional="true"/>',
    ]
    if final == "cancel":
        cancel = f"""
CANCEL sip:{number}@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: <sip:caller@[remote_ip]>;tag=[pid]F[call_number]
To: <sip:{number}@[remote_ip]>
Call-ID: [call_id]
CSeq: 2 CANCEL
Max-Forwards: 70
Content-Length: 0
"""
        steps = steps[:-2] + ['<recv response="180"/>', f'<pause milliseconds="{hold_ms}"/>',
                              f"<send><![CDATA[{cancel}]]></send>", '<recv response="200"/>',
                              '<recv response="487"/>',
                              f"<send><![CDATA[{ack_err.replace('@CSEQ@', '2')}]]></send>"]
        return scenario("fleet-caller", "\n".join(steps))
    if final != "200":
        steps += [f'<recv response="{final}"/>', f"<send><![CDATA[{ack_err.replace('@CSEQ@', '2')}]]></send>"]
        return scenario("fleet-caller", "\n".join(steps))
    in_dialog = """
{m} [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: {cseq} {m}
Contact: <sip:caller@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0
"""
    steps += ['<recv response="200" rrs="true"/>',
              f"<send><![CDATA[{in_dialog.format(m='ACK', cseq=2)}]]></send>",
              f'<pause milliseconds="{hold_ms}"/>',
              f"<send><![CDATA[{in_dialog.format(m='BYE', cseq=3)}]]></send>",
              '<recv response="200"/>']
    return scenario("fleet-caller", "\n".join(steps))


REGISTER_XML = scenario("fleet-register", "\n".join([
    """<send><![CDATA[
REGISTER sip:[remote_ip] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]R
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
Expires: 300
Max-Forwards: 70
Content-Length: 0

]]></send>""",
    '<recv response="401" auth="true"/>',
    """<send><![CDATA[
REGISTER sip:[remote_ip] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@[remote_ip]>;tag=[pid]R
To: <sip:[service]@[remote_ip]>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
[authentication]
Expires: 300
Max-Forwards: 70
Content-Length: 0

]]></send>""",
    '<recv response="200"/>']))


def sipp_argv(lan, proxy, root, name, xml, port, args=()):
    """sipp in the proxy's namespace, talking to the proxy."""
    path = root.write(f"/logs/{name}.xml", xml)
    return lan.exec_argv(proxy.ns, [
        "/usr/bin/sipp", "-sf", path, "-i", proxy.addr, "-p", port, "-nostdin",
        "-timeout", "60s", "-trace_err", "-error_file", root.p(f"/logs/{name}.err"),
        "-au", "caller", "-ap", PHONE_PASSWD, *[str(a) for a in args],
        f"{proxy.addr}:{SIP_PORT}"])
