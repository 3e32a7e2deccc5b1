"""The interop suite runs in a network namespace of its own whose only
interface is loopback (a phone finds no other address to put in its SDP,
and nothing it sends leaves the namespace). The pytest process enters it
before any test starts; every process a test starts inherits it, and the
namespace goes away with the last of them."""
import ctypes
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SYSTEM = HERE.parent / "system"
sys.path.insert(0, str(SYSTEM))
sys.path.insert(0, str(HERE))

CLONE_NEWNET = 0x40000000


def _enter_private_network():
    """None when the process now runs in its own loopback-only namespace,
    else why not."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return "no private network namespace: " + os.strerror(ctypes.get_errno())
    # Loopback up; the default route points at it too, so a phone that asks
    # the kernel for its outgoing address gets 127.0.0.1 (the namespace has
    # no other interface: nothing can leave it).
    for args in (["link", "set", "lo", "up"], ["route", "add", "default", "dev", "lo"]):
        r = subprocess.run(["ip", *args], capture_output=True, text=True)
        if r.returncode != 0:
            return f"ip {' '.join(args)}: {r.stderr.strip()}"
    return None


NO_NETNS = _enter_private_network()

_spec = importlib.util.spec_from_file_location("system_conftest", SYSTEM / "conftest.py")
_system = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_system)
root = _system.root
procs = _system.procs


def pytest_collection_modifyitems(config, items):
    if NO_NETNS:
        skip = pytest.mark.skip(reason=NO_NETNS)
        for item in items:
            item.add_marker(skip)
