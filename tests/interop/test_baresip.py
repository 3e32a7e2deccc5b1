"""Baresip as a real phone against the box: every scenario of scenarios.py."""
import pytest

import scenarios
from phones import BARESIP, Baresip, installed

pytestmark = pytest.mark.skipif(not installed(BARESIP, "/usr/sbin/kamailio"),
                                reason="baresip or kamailio not installed")


def phone(procs, root, user="bob", **kw):
    return Baresip(procs, root, user=user, **kw)


globals().update(scenarios.tests_for(phone))
