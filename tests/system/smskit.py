"""A box for the SMS tests: the board, the GSM module simulator and ata in
the test's root, the module registered or not; sms() makes an SMS arrive."""
import os

import pytest

import zeqtest
from gsmkit import GsmSim


class SmsBox:
    def __init__(self, root, procs, cfg=None, registered=False):
        self.root, self.procs = root, procs
        settings = dict(TELPORT=1, MG_RESTART="none", REBOOT_CMD=self.reboot_script())
        settings.update(cfg or {})
        root.syscfg_set(**settings)
        self.board = zeqtest.BoardSim(procs, root, channels=1)
        self.gsm = GsmSim(procs, root)
        # Unregistered, the module gets no SMS set-up queued ahead of the
        # test's SMS.
        if not registered:
            self.gsm.ok("reg 0")
        self.ata = procs.start("ata", [zeqtest.bin_path("ata")])
        self.ata.wait_log(r"FXO create: 0")
        # The module powered up and talks to ata.
        self.gsm.wait_cmd(r"AT\+CGMM", timeout=10)

    def reboot_script(self):
        """A reboot program that only counts: one line per run."""
        path = self.root.p("/sbin/reboot-count")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"#!/bin/sh\necho reboot >> {self.root.p('/logs/reboots')}\n")
        os.chmod(path, 0o755)
        return "/sbin/reboot-count"  # a box path: run from the root

    def reboots(self):
        try:
            return self.root.read("/logs/reboots").split()
        except FileNotFoundError:
            return []

    def sms(self, sender, text):
        self.ata.mark()
        self.gsm.ok(f"sms {sender} {text}")
        self.ata.wait_log(r"SMS from ", since_mark=True)

    def sent(self):
        """[(number, text)] of the SMS the module sent."""
        return [(n, t) for _, n, t in self.gsm.sms_sent()]


@pytest.fixture
def smsbox(root, procs):
    def make(**kw):
        return SmsBox(root, procs, **kw)
    return make
