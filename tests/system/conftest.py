"""Fixtures every system test gets: a private runtime root and the processes
started in it, stopped by pid at the end."""
import pytest

import zeqtest


@pytest.fixture
def root(tmp_path):
    """A private runtime root for the box of one test."""
    return zeqtest.Root(tmp_path / "root")


@pytest.fixture
def procs(root):
    """Starts processes in the root; stops them all by pid at the end and
    fails the test when a sanitizer reported an error in any of them."""
    p = zeqtest.Procs(root)
    yield p
    reports = p.stop_all()
    if reports:
        pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


@pytest.fixture
def udp_peer():
    peers = []

    def make(port=None):
        u = zeqtest.UdpPeer(port)
        peers.append(u)
        return u

    yield make
    for u in peers:
        u.close()
