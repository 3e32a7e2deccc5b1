"""Linphone as a real phone against the box: every scenario of scenarios.py."""
import pytest

import scenarios
from phones import LINPHONEC, Linphone, installed

pytestmark = pytest.mark.skipif(not installed(LINPHONEC, "/usr/sbin/kamailio"),
                                reason="linphone or kamailio not installed")


def phone(procs, root, user="alice", **kw):
    return Linphone(procs, root, user=user, **kw)


globals().update(scenarios.tests_for(phone))
