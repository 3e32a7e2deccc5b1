"""Boxes of a gateway group, each ata in a network namespace of its own on
one bridged subnet (netkit.Lan), each with its own root and board."""
import pytest

import netkit
import zeqtest

SVR_PORT = 45001
CLI_PORT = 45000


def wire(name, body):
    """A group datagram as a box packs it."""
    return f"{name} {name} ui/1.0\n{body}\n\n".encode()


def keepalive(num, state):
    return wire("KeepAlive", f"num: {num}\nstate: {state}\n")


def discovery(num, state):
    return wire("Discovery", f"num: {num}\nstate: {state}")


ACK = wire("Discovery", "action:Ack")


class GroupBox:
    """boardsim and ata of host i of the LAN, in root <base>/box<i>."""

    def __init__(self, lan, base, i, cfg, ports=1, gsm=None):
        self.lan, self.i = lan, i
        self.ns = lan.host(i)
        self.addr = lan.addr(i)
        self.root = zeqtest.Root(base / f"box{i}")
        self.procs = zeqtest.Procs(self.root)
        settings = dict(TELPORT=ports, REBOOT_CMD="none", MG_RESTART="none")
        settings.update(cfg)
        self.root.syscfg_set(**settings)
        self.board = zeqtest.BoardSim(self.procs, self.root, channels=ports)
        self.gsm = gsm(self) if gsm else None
        self.ata = self.procs.start(
            "ata", lan.exec_argv(self.ns, [zeqtest.bin_path("ata")]), env=self.root.env())
        self.ata.wait_log(rf"FXO create: {ports - 1}")

    def stop(self):
        return self.procs.stop_all()


@pytest.fixture
def lan():
    net = netkit.Lan()
    yield net
    net.close()


@pytest.fixture
def group(lan, tmp_path):
    """make(i, cfg, **kw) starts box i; every box is stopped by pid (and
    sanitizer reports fail the test) before the namespaces go."""
    boxes, socks = [], []

    def make(i, cfg, **kw):
        b = GroupBox(lan, tmp_path, i, cfg, **kw)
        boxes.append(b)
        return b

    def udp(i, port=0):
        """A fake box: a UDP socket at host i (its namespace made on first use)."""
        ns = f"{lan.tag}b{i}"
        if ns not in lan.hosts:
            lan.host(i)
        s = lan.udp(ns, port)
        socks.append(s)
        return s

    make.udp = udp
    yield make
    for s in socks:
        s.close()
    reports = []
    for b in reversed(boxes):
        reports += b.stop()
    if reports:
        pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


def recv(sock, timeout=5.0):
    """One datagram (bytes, address) or None."""
    sock.settimeout(timeout * zeqtest.SLOW)
    try:
        return sock.recvfrom(2048)
    except OSError:
        return None
