"""Fixtures of the supplementary-service tests (hold, waiting, transfer,
conference, modes): one box shared by a whole module, scripted SIP phones
around it, and the check that ends every flow: no call, transfer session or
media channel outlives its calls."""
import re

import pytest

import zeqtest
from callkit import Box
from sippeer import SipPeer

ALIVE = re.compile(r"calls alive (\d+), transfer sessions (\d+)")


class Line(Box):
    """The box's line, its controller, and phones around it."""

    def __init__(self, procs, root, args=(), store=None, old_ui=None):
        super().__init__(procs, root, args=args, store=store, old_ui=old_ui)
        self.phones = {}

    def phone(self, user, **kw):
        if user not in self.phones:
            self.phones[user] = SipPeer(user, **kw)
        p = self.phones[user]
        p.calls_in = []  # a new flow: only its own calls count
        p.answer = kw.get("answer", "auto")
        p.refer_reply = 202
        p.follow_refer = False
        p.transferred = None
        p.reinvite_reply = 200
        return p

    def agent_uri(self):
        return f"sip:100@127.0.0.1:{self.port}"

    def ring_in(self, peer):
        """peer calls the line; the line rings. Returns the dialog."""
        at = self.mark()
        d = peer.call(self.agent_uri(), wait=False)
        self.wait_msg(r"^rg\d$", after=at)
        return d

    def answered_call(self, peer):
        """peer calls, the user picks up: the dialog, confirmed."""
        d = self.ring_in(peer)
        at = self.mark()
        self.ctl.send("hd")
        self.wait_msg(r"^CONNECTED$", after=at)
        peer.wait(lambda: d.state == "confirmed", what="ACK of the answer")
        return d

    def key(self, text, expect=None, timeout=5.0):
        """A controller message; with expect, waits for that answer."""
        at = self.mark()
        self.ctl.send(text)
        if expect:
            return self.wait_msg(expect, after=at, timeout=timeout)
        return None

    def alive(self):
        found = ALIVE.findall(self.agent.log())
        return tuple(int(x) for x in found[-1]) if found else (0, 0)

    def settle(self, timeout=6.0):
        """Every call and session of the flow is gone, and so are their
        media channels at the gateway."""
        try:
            zeqtest.wait_until(lambda: self.alive() == (0, 0) and self.mg.stats()["chans"] == [],
                               timeout, what="no call, session or channel left")
        except TimeoutError:
            raise AssertionError(f"left behind: calls/sessions {self.alive()}, "
                                 f"channels {self.mg.stats()['chans']}")
        for p in self.phones.values():
            assert not p.errors(), p.errors()

    def end_flow(self):
        """After a flow: the user hangs up, the phones end what they still
        have, and nothing may be left behind."""
        self.ctl.send("hu")
        for p in self.phones.values():
            for d in p.dialogs.values():
                if d.state == "confirmed":
                    p.bye(d)
        self.settle()

    def enables(self, since=0):
        return [e["enable"] for e in self.mg_requests("enable")[since:]]

    def close(self):
        for p in self.phones.values():
            p.close()
        super().close()


def shared_line(tmp_path_factory, name, **kw):
    """A generator for a module fixture: the started Line, stopped at the end."""
    root = zeqtest.Root(tmp_path_factory.mktemp(name) / "root")
    procs = zeqtest.Procs(root)
    line = Line(procs, root, **kw)
    try:
        yield line
    finally:
        line.close()
        reports = procs.stop_all()
        if reports:
            pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


def is_hold(msg):
    return "a=sendonly" in msg.body or "c=IN IP4 0.0.0.0" in msg.body
