"""A small scripted SIP phone on loopback for the call tests that need
several far ends at once: it calls and answers, keeps each dialog's Call-ID,
tags, CSeq and remote target, answers every request in a dialog (re-INVITE,
BYE, NOTIFY, INFO, CANCEL) and, when told to, follows a REFER as a real
transferee would (202, NOTIFY 100, INVITE to the target with its Replaces,
NOTIFY with the final status). Every message in and out is kept for the
test to look at."""
import random
import re
import socket
import threading
import time
import urllib.parse

from zeqtest import SLOW, free_port


def _token():
    return "%08x" % random.getrandbits(32)


class Msg:
    """A parsed SIP message."""

    def __init__(self, raw):
        self.raw = raw
        head, _, body = raw.partition("\r\n\r\n")
        lines = head.split("\r\n")
        self.start = lines[0]
        self.headers = []
        for ln in lines[1:]:
            if ln[:1] in (" ", "\t") and self.headers:
                k, v = self.headers[-1]
                self.headers[-1] = (k, v + " " + ln.strip())
            elif ":" in ln:
                k, v = ln.split(":", 1)
                self.headers.append((k.strip(), v.strip()))
        n = int(self.get("Content-Length", "l") or 0)
        self.body = body[:n]
        parts = self.start.split(" ", 2)
        self.is_response = parts[0] == "SIP/2.0"
        if self.is_response:
            self.code = int(parts[1])
            self.method = self.cseq()[1]
        else:
            self.code = 0
            self.method = parts[0]
            self.uri = parts[1]

    def get(self, name, compact=None):
        for k, v in self.headers:
            if k.lower() == name.lower() or (compact and k.lower() == compact):
                return v
        return None

    def all(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def cseq(self):
        n, m = self.get("CSeq").split()
        return int(n), m

    def call_id(self):
        return self.get("Call-ID", "i")

    def branch(self):
        m = re.search(r"branch=([^;,\s]+)", self.get("Via", "v") or "")
        return m.group(1) if m else ""

    @staticmethod
    def tag(value):
        m = re.search(r";\s*tag=([^;>\s]+)", value or "")
        return m.group(1) if m else None

    def uri_of(self, name):
        v = self.get(name) or ""
        m = re.search(r"<([^>]*)>", v)
        return m.group(1) if m else v.split(";")[0].strip()

    def __repr__(self):
        return f"<{self.start} {self.call_id()}>"


def sdp(port, hold=False):
    addr = "0.0.0.0" if hold else "127.0.0.1"
    return ("v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
            f"c=IN IP4 {addr}\r\nt=0 0\r\nm=audio {port} RTP/AVP 0 101\r\n"
            "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
            + ("a=sendonly\r\n" if hold else "a=sendrecv\r\n"))


class Dialog:
    def __init__(self, peer, call_id, local_tag, local_uri, remote_uri, remote_target,
                 remote_tag=None, cseq=1):
        self.peer = peer
        self.call_id = call_id
        self.local_tag = local_tag
        self.remote_tag = remote_tag
        self.local_uri = local_uri
        self.remote_uri = remote_uri
        self.remote_target = remote_target
        self.cseq = cseq
        self.state = "early"     # early, confirmed, ended
        self.invite = None       # the INVITE that made it (ours or theirs)
        self.answer_code = None  # final status of the dialog's INVITE
        self.requests = []       # requests received in the dialog
        self.replaces = None     # Replaces value of an INVITE that made it
        self.display = None      # our display name in the From of our requests

    def hdrs(self):
        name = f'"{self.display}" ' if self.display else ""
        frm = f"{name}<{self.local_uri}>;tag={self.local_tag}"
        to = f"<{self.remote_uri}>" + (f";tag={self.remote_tag}" if self.remote_tag else "")
        return frm, to

    def received(self, method):
        return [m for m in self.requests if m.method == method]

    def ended(self):
        return self.state == "ended"


class SipPeer:
    """One SIP phone: user@127.0.0.1:port."""

    def __init__(self, user, port=None, answer="auto", name=None):
        self.user = user
        self.name = name or user
        self.port = port or free_port()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", self.port))
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind(("127.0.0.1", 0))
        self.rtp.setblocking(False)
        self.rtp_port = self.rtp.getsockname()[1]
        self.answer = answer        # "auto": 180 then 200; "ring": 180 only; "silent": 100
                                    # only; int: that final code
        self.refer_reply = 202      # answer to a REFER (None: no answer at all; 407: a
                                    # challenge, then 202 to the REFER with credentials)
        self.follow_refer = False   # call the REFER's target and NOTIFY the outcome
        self.transferred = None     # the call a followed REFER made, once its NOTIFY is sent
        self.reinvite_reply = 200   # final answer to a re-INVITE
        self.display = None         # display name of the calls it makes
        self.dialogs = {}
        self.calls_in = []          # dialogs made by INVITEs received, in order
        self.log = []               # ("in"|"out", Msg)
        self.cond = threading.Condition()
        self._cache = {}            # (branch, method) -> response text, for repeats
        self._running = True
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    # ---- addresses -------------------------------------------------------------

    def uri(self):
        return f"sip:{self.user}@127.0.0.1:{self.port}"

    def target(self):
        """What the line's user dials to reach this phone."""
        return f"{self.user}@127.0.0.1:{self.port}"

    def contact(self):
        return f"<{self.uri()}>"

    # ---- wire --------------------------------------------------------------------

    def _send(self, text, addr):
        self.sock.sendto(text.encode(), addr)
        with self.cond:
            self.log.append(("out", Msg(text)))

    @staticmethod
    def _dest(uri):
        m = re.match(r"sips?:(?:[^@]*@)?([^:;>]+)(?::(\d+))?", uri)
        return m.group(1), int(m.group(2) or 5060)

    def _loop(self):
        self.sock.settimeout(0.1)
        while self._running:
            try:
                self.rtp.recv(4096)
            except OSError:
                pass
            try:
                data, addr = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                msg = Msg(data.decode(errors="replace"))
            except Exception:  # noqa: BLE001 - a broken datagram is just noted
                continue
            with self.cond:
                self.log.append(("in", msg))
                self.cond.notify_all()
            try:
                if msg.is_response:
                    self._on_response(msg, addr)
                else:
                    self._on_request(msg, addr)
            except Exception as e:  # noqa: BLE001 - keep the phone alive for the test to fail
                with self.cond:
                    self.log.append(("error", repr(e)))

    def close(self):
        self._running = False
        self._thread.join(2)
        self.sock.close()
        self.rtp.close()

    # ---- responses we send --------------------------------------------------------

    def _respond(self, req, addr, code, reason, body="", tag=None, ctype="application/sdp",
                 extra=""):
        vias = "".join(f"Via: {v}\r\n" for v in req.all("Via") or req.all("v"))
        to = req.get("To", "t")
        if tag and not Msg.tag(to):
            to += f";tag={tag}"
        text = (f"SIP/2.0 {code} {reason}\r\n{vias}From: {req.get('From', 'f')}\r\nTo: {to}\r\n"
                f"Call-ID: {req.call_id()}\r\nCSeq: {req.get('CSeq')}\r\n"
                f"Contact: {self.contact()}\r\n{extra}")
        if body:
            text += f"Content-Type: {ctype}\r\n"
        text += f"Content-Length: {len(body)}\r\n\r\n{body}"
        self._cache[(req.branch(), req.method)] = (text, addr)
        self._send(text, addr)

    def _on_request(self, req, addr):
        key = (req.branch(), req.method)
        if key in self._cache and req.method != "ACK":
            self._send(*self._cache[key])
            return
        cid = req.call_id()
        d = self.dialogs.get(cid)
        m = req.method
        if d:
            d.requests.append(req)
        if m == "INVITE" and not d:
            self._new_invite(req, addr)
        elif m == "INVITE" and self.reinvite_reply != 200:
            self._respond(req, addr, self.reinvite_reply, "Not Acceptable Here", tag=d.local_tag)
        elif m == "INVITE":
            offer_hold = "0.0.0.0" in req.body or "a=sendonly" in req.body
            self._respond(req, addr, 200, "OK", sdp(self.rtp_port, hold=False).replace(
                "a=sendrecv", "a=recvonly") if offer_hold else sdp(self.rtp_port), tag=d.local_tag)
        elif m == "ACK":
            if d and d.state == "early" and d.answer_code and d.answer_code < 300:
                d.state = "confirmed"
        elif m == "CANCEL":
            self._respond(req, addr, 200, "OK", tag=d.local_tag if d else None)
            if d and d.state == "early" and d.invite is not None:
                d.answer_code = 487
                d.state = "ended"
                self._respond(d.invite, addr, 487, "Request Terminated", tag=d.local_tag)
        elif m == "BYE":
            self._respond(req, addr, 200 if d else 481, "OK" if d else "No Dialog")
            if d:
                d.state = "ended"
        elif m == "REFER" and d and self.refer_reply is None:
            pass  # left unanswered
        elif m == "REFER" and d:
            code = self.refer_reply
            if code == 407 and req.get("Proxy-Authorization"):
                code = 202  # the challenge was answered
            extra = ('Proxy-Authenticate: Digest realm="zeq", nonce="n0nce", algorithm=MD5\r\n'
                     if code == 407 else "")
            self._respond(req, addr, code, "Accepted" if code == 202 else "Refused",
                          tag=d.local_tag, extra=extra)
            if code == 202 and self.follow_refer:
                threading.Thread(target=self._follow, args=(d, req), daemon=True).start()
        elif d or m in ("OPTIONS", "INFO", "NOTIFY"):
            self._respond(req, addr, 200, "OK", tag=d.local_tag if d else None)
        else:
            self._respond(req, addr, 481, "No Dialog")
        with self.cond:
            self.cond.notify_all()

    def _new_invite(self, req, addr):
        d = Dialog(self, req.call_id(), _token(), req.uri_of("To"), req.uri_of("From"),
                   req.uri_of("Contact"), remote_tag=Msg.tag(req.get("From", "f")), cseq=1)
        d.invite = req
        d.addr = addr
        d.requests.append(req)
        d.replaces = req.get("Replaces")
        self.dialogs[d.call_id] = d
        self.calls_in.append(d)
        self._respond(req, addr, 100, "Trying")
        if d.replaces:
            # RFC 3891: the new call takes the place of the one it names.
            self._answer(d, addr)
            cid = d.replaces.split(";")[0].strip()
            old = self.dialogs.get(cid)
            if old and not old.ended():
                self.bye(old)
            return
        if self.answer == "ring" or self.answer == "auto":
            self._respond(req, addr, 180, "Ringing", tag=d.local_tag)
        if self.answer == "auto":
            self._answer(d, addr)
        elif isinstance(self.answer, int):
            d.answer_code = self.answer
            d.state = "ended"
            self._respond(req, addr, self.answer, "Refused", tag=d.local_tag)

    def _answer(self, d, addr=None):
        d.answer_code = 200
        self._respond(d.invite, addr or d.addr, 200, "OK", sdp(self.rtp_port), tag=d.local_tag)

    def answer_call(self, d, code=200):
        """Final answer to a call that rings ("ring" mode)."""
        if code == 200:
            self._answer(d)
        else:
            d.answer_code = code
            d.state = "ended"
            self._respond(d.invite, d.addr, code, "Refused", tag=d.local_tag)

    # ---- requests we send ------------------------------------------------------------

    def _request(self, d, method, extra="", body="", ctype="application/sdp", cseq=None,
                 branch=None, uri=None):
        if cseq is None:
            d.cseq += 1
            cseq = d.cseq
        branch = branch or "z9hG4bK" + _token()
        frm, to = d.hdrs()
        uri = uri or d.remote_target
        text = (f"{method} {uri} SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP 127.0.0.1:{self.port};branch={branch};rport\r\n"
                f"From: {frm}\r\nTo: {to}\r\nCall-ID: {d.call_id}\r\nCSeq: {cseq} {method}\r\n"
                f"Contact: {self.contact()}\r\nMax-Forwards: 70\r\n{extra}")
        if body:
            text += f"Content-Type: {ctype}\r\n"
        text += f"Content-Length: {len(body)}\r\n\r\n{body}"
        self._send(text, self._dest(uri))
        return branch

    def call(self, to_uri, extra="", wait=True):
        """INVITE to to_uri; returns the dialog (confirmed once answered)."""
        d = Dialog(self, _token() + "@peer", _token(), self.uri(), to_uri, to_uri, cseq=1)
        d.display = self.display
        self.dialogs[d.call_id] = d
        d.invite_branch = self._request(d, "INVITE", extra=extra, body=sdp(self.rtp_port), cseq=1)
        if wait:
            self.wait(lambda: d.answer_code, what=f"{self.name}: answer to its INVITE")
        return d

    def _on_response(self, resp, addr):
        d = self.dialogs.get(resp.call_id())
        if not d:
            return
        n, method = resp.cseq()
        if method == "INVITE":
            if resp.code < 200:
                if Msg.tag(resp.get("To", "t")):
                    d.remote_tag = Msg.tag(resp.get("To", "t"))
                return
            if resp.code < 300:
                d.remote_tag = Msg.tag(resp.get("To", "t"))
                if resp.get("Contact", "m"):
                    d.remote_target = resp.uri_of("Contact")
                # ACK of a 2xx: a new transaction in the dialog.
                self._request(d, "ACK", cseq=n)
                if n == 1:
                    d.answer_code = resp.code
                    d.state = "confirmed"
            else:
                # ACK of a failure: the INVITE's own branch.
                frm, _ = d.hdrs()
                text = (f"ACK {d.remote_uri} SIP/2.0\r\n"
                        f"Via: SIP/2.0/UDP 127.0.0.1:{self.port};branch={resp.branch()};rport\r\n"
                        f"From: {frm}\r\nTo: {resp.get('To', 't')}\r\nCall-ID: {d.call_id}\r\n"
                        f"CSeq: {n} ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
                self._send(text, addr)
                if n == 1:
                    d.answer_code = resp.code
                    d.state = "ended"
        with self.cond:
            self.cond.notify_all()

    def bye(self, d):
        d.state = "ended"
        self._request(d, "BYE")

    def reinvite(self, d, hold):
        self._request(d, "INVITE", body=sdp(self.rtp_port, hold=hold))

    def refer(self, d, target):
        self._request(d, "REFER", extra=f"Refer-To: <{target}>\r\nReferred-By: {self.contact()}\r\n")

    def notify(self, d, sipfrag, state="terminated"):
        self._request(d, "NOTIFY", extra=f"Event: refer\r\nSubscription-State: {state}\r\n",
                      body=sipfrag, ctype="message/sipfrag")

    def _follow(self, d, refer):
        """A transferee: NOTIFY 100, the target called, NOTIFY of its answer."""
        self.notify(d, "SIP/2.0 100 Trying\r\n", state="active;expires=60")
        target = refer.uri_of("Refer-To")
        extra = ""
        if "?" in target:
            target, _, hdrs = target.partition("?")
            for h in hdrs.split("&"):
                k, _, v = h.partition("=")
                extra += f"{k}: {urllib.parse.unquote(v)}\r\n"
        new = self.call(target, extra=extra, wait=False)
        try:
            self.wait(lambda: new.answer_code, timeout=10, what="transfer target's answer")
        except AssertionError:
            return
        code = new.answer_code
        self.notify(d, f"SIP/2.0 {code} {'OK' if code == 200 else 'Failed'}\r\n")
        with self.cond:
            self.transferred = new
            self.cond.notify_all()

    def wait_transferred(self, timeout=5.0):
        """The call a followed REFER made: the final NOTIFY can end the old
        call before the thread that sent it records the new one."""
        return self.wait(lambda: self.transferred, timeout, what=f"{self.name}: transferred call")

    # ---- waiting ------------------------------------------------------------------------

    def wait(self, pred, timeout=5.0, what="condition"):
        deadline = time.monotonic() + timeout * SLOW
        with self.cond:
            while True:
                v = pred()
                if v:
                    return v
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{self.name}: timed out waiting for {what}; "
                                         f"got {[(d, m.start) for d, m in self.log[-12:] if d != 'error']}")
                self.cond.wait(min(left, 0.05))

    def wait_request(self, method, d=None, count=1, timeout=5.0):
        """The count-th request of method received (in dialog d when given)."""
        def found():
            got = [m for dr, m in self.log if dr == "in" and not m.is_response and
                   m.method == method and (d is None or m.call_id() == d.call_id)]
            return got[count - 1] if len(got) >= count else None
        return self.wait(found, timeout, what=f"{method} #{count}")

    def wait_response(self, method, code=None, d=None, timeout=5.0):
        def found():
            for dr, m in reversed(self.log):
                if dr == "in" and m.is_response and m.method == method and \
                        (code is None or m.code == code) and (d is None or m.call_id() == d.call_id):
                    return m
            return None
        return self.wait(found, timeout, what=f"{code or ''} to {method}")

    def incoming(self, count=1, timeout=5.0):
        """The dialog of the count-th INVITE that made a new dialog here."""
        return self.wait(lambda: self.calls_in[count - 1] if len(self.calls_in) >= count else None,
                         timeout, what=f"incoming call #{count}")

    def errors(self):
        return [m for d, m in self.log if d == "error"]
