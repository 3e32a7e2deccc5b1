"""A small SOCKS5 relay server of our own for the relay tests: no
authentication, user name and password, and the challenge method 173 with
its one-byte scrambling; UDP ASSOCIATE with a relay socket toward the
outside; records the keep-alives it gets and can send its own."""
import hashlib
import select
import socket
import struct
import threading

KEEPALIVE = bytes([173, 0, 0, 1, 0, 0, 0, 0, 0, 0])
ACK = bytes([173, 1, 0, 1, 0, 0, 0, 0, 0, 0])


def _read(conn, n):
    out = b""
    while len(out) < n:
        d = conn.recv(n - len(out))
        if not d:
            raise ConnectionError("closed")
        out += d
    return out


class Socks5:
    def __init__(self, method=173, user="zeq", password="s3cret", reply=0):
        """reply: the reply code given to every request (0 grants it)."""
        self.method, self.user, self.password, self.reply = method, user, password, reply
        self.lsn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsn.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lsn.bind(("127.0.0.1", 0))
        self.lsn.listen(4)
        self.port = self.lsn.getsockname()[1]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)   # toward the client
        self.udp.bind(("127.0.0.1", 0))
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)   # toward the outside
        self.out.bind(("127.0.0.1", 0))
        self.client = None        # the client's data socket address
        self.scramble = 0
        self.digest_ok = None
        self.logins = 0
        self.udp_keepalives = 0
        self.udp_acks = 0
        self.ctl_keepalives = 0
        self.relayed = []         # (direction, payload) as plain bytes
        self.requests = []        # every request received, as sent
        self.ctl = None
        self._stop = False
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    @property
    def server(self):
        return f"127.0.0.1:{self.port}"

    def _login(self, conn):
        ver, n = _read(conn, 2)
        offered = _read(conn, n)
        method = self.method if self.method in offered else 0xFF
        conn.sendall(bytes([5, method]))
        if method == 0xFF:
            return False
        if method in (2, 173):
            _, ul = _read(conn, 2)
            user = _read(conn, ul).decode()
            if method == 2:
                pl = _read(conn, 1)[0]
                ok = user == self.user and _read(conn, pl).decode() == self.password
            else:
                nonce = _read(conn, 4)
                digest = _read(conn, 16)
                self.digest_ok = digest == hashlib.md5(
                    user.encode() + nonce + self.password.encode()).digest()
                ok = user == self.user and self.digest_ok
                self.scramble = nonce[3]
            conn.sendall(bytes([1, 0 if ok else 1]))
            if not ok:
                return False
        req = _read(conn, 10)
        self.requests.append(req)
        if req[1] != 3 or self.reply:
            conn.sendall(bytes([5, self.reply or 7, 0, 1, 0, 0, 0, 0, 0, 0]))
            return False
        self.client = ("127.0.0.1", struct.unpack("!H", req[8:10])[0])
        conn.sendall(bytes([5, 0, 0, 1, 127, 0, 0, 1]) + struct.pack("!H", self.udp.getsockname()[1]))
        self.logins += 1
        return True

    def _xor(self, data):
        return bytes(b ^ self.scramble for b in data) if self.scramble else data

    def _run(self):
        self.lsn.settimeout(0.05)
        while not self._stop:
            if self.ctl is None:
                try:
                    conn, _ = self.lsn.accept()
                except (socket.timeout, OSError):
                    continue
                conn.settimeout(5)
                try:
                    ok = self._login(conn)
                except (ConnectionError, OSError, socket.timeout):
                    ok = False
                if ok:
                    self.ctl = conn
                else:
                    conn.close()
                continue
            try:
                ready, _, _ = select.select([self.ctl, self.udp, self.out], [], [], 0.05)
            except (OSError, ValueError):
                break
            for s in ready:
                if s is self.ctl:
                    d = self.ctl.recv(10)
                    if not d:
                        self.ctl.close()
                        self.ctl = None
                    elif d[:2] == KEEPALIVE[:2]:
                        self.ctl_keepalives += 1
                elif s is self.udp:
                    d, a = self.udp.recvfrom(65535)
                    if d[:1] == bytes([173]):
                        if d[1] == 0:
                            self.udp_keepalives += 1
                        else:
                            self.udp_acks += 1
                        continue
                    if len(d) < 10 or d[:4] != bytes([0, 0, 0, 1]):
                        continue
                    dest = (socket.inet_ntoa(d[4:8]), struct.unpack("!H", d[8:10])[0])
                    payload = self._xor(d[10:])
                    with self._lock:
                        self.relayed.append(("out", payload))
                    self.out.sendto(payload, dest)
                else:
                    d, a = self.out.recvfrom(65535)
                    with self._lock:
                        self.relayed.append(("in", d))
                    hdr = bytes([0, 0, 0, 1]) + socket.inet_aton(a[0]) + struct.pack("!H", a[1])
                    self.udp.sendto(hdr + self._xor(d), self.client)

    def send_udp_keepalive(self):
        self.udp.sendto(KEEPALIVE, self.client)

    def close(self):
        self._stop = True
        self._thread.join(2)
        for s in (self.lsn, self.udp, self.out, self.ctl):
            if s is not None:
                s.close()
