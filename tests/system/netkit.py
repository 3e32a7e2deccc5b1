"""Network namespaces for tests that need several hosts: one namespace per
box, each with one veth whose far end sits on a bridge in a hub namespace
of the test. Everything is named after the test's pid and removed at the
end; nothing of the host's own network is touched."""
import ctypes
import os
import socket
import subprocess
import threading

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
_seq = [0]
_seq_lock = threading.Lock()


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True, text=True)


class Lan:
    """A bridged IPv4 subnet 10.77.0.0/24; host(i) is 10.77.0.(i + 1)."""

    def __init__(self):
        with _seq_lock:
            _seq[0] += 1
            tag = f"zq{os.getpid()}n{_seq[0]}"
        self.tag = tag
        self.hub = f"{tag}h"
        self.hosts = []
        ip("netns", "add", self.hub)
        ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        ip("-n", self.hub, "link", "set", "br0", "up")

    @staticmethod
    def addr(i):
        return f"10.77.0.{i + 1}"

    def host(self, i):
        """Namespace of host i with eth0 on the bridge; returns its name."""
        ns = f"{self.tag}b{i}"
        ip("netns", "add", ns)
        self.hosts.append(ns)
        ip("-n", self.hub, "link", "add", f"v{i}", "type", "veth", "peer", "name", "eth0",
           "netns", ns)
        ip("-n", self.hub, "link", "set", f"v{i}", "master", "br0", "up")
        ip("-n", ns, "addr", "add", f"{self.addr(i)}/24", "brd", "+", "dev", "eth0")
        ip("-n", ns, "link", "set", "eth0", "up")
        ip("-n", ns, "link", "set", "lo", "up")
        return ns

    def exec_argv(self, ns, argv):
        """argv run inside ns (ip netns exec replaces itself: same pid)."""
        return ["ip", "netns", "exec", ns, *[str(a) for a in argv]]

    def udp(self, ns, port=0, addr="0.0.0.0"):
        """A UDP socket made inside ns (usable from any thread)."""
        out = {}

        def make():
            try:
                fd = os.open(f"/var/run/netns/{ns}", os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                finally:
                    os.close(fd)
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
                s.bind((addr, port))
                out["s"] = s
            except Exception as e:  # handed to the caller
                out["e"] = e

        # The thread ends with the namespace it entered; the socket stays.
        t = threading.Thread(target=make)
        t.start()
        t.join()
        if "e" in out:
            raise out["e"]
        return out["s"]

    def close(self):
        for ns in self.hosts + [self.hub]:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        self.hosts = []
