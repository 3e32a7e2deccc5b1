"""webd on its own in a test's root (no browser, no box behind it): HTTPS
with a configured certificate, no login without an owner's password, and
zeqctl passwd."""
import html
import shutil
import subprocess

import pytest

import zeqtest
from webkit import cookies, log_in, request


def start_webd(procs, root, **cfg):
    port = zeqtest.free_port("tcp")
    root.syscfg_set(WEB_ADDR="127.0.0.1", WEB_PORT=port, **cfg)
    webd = procs.start("webd", [zeqtest.bin_path("webd")])
    webd.wait_log(r"listening on https?://127\.0\.0\.1:%d/" % port)
    return webd, port


def zeqctl(root, *args, stdin=""):
    return subprocess.run([zeqtest.bin_path("zeqctl"), *args], input=stdin, env=root.env(),
                          capture_output=True, text=True, timeout=30)


@pytest.fixture
def box(tmp_path):
    root = zeqtest.Root(tmp_path / "root")
    procs = zeqtest.Procs(root)
    try:
        yield root, procs
    finally:
        reports = procs.stop_all()
        shutil.rmtree(tmp_path, ignore_errors=True)
        if reports:
            pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


def test_with_a_certificate_the_page_speaks_only_https(box):
    root, procs = box
    cert, key = root.p("/etc/zeq/web.pem"), root.p("/etc/zeq/web.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=30)
    assert zeqctl(root, "passwd", stdin="tls-owner-pass\n").returncode == 0
    webd, port = start_webd(procs, root, WEB_TLS_CERT="/etc/zeq/web.pem", WEB_TLS_KEY="/etc/zeq/web.key")
    webd.wait_log(r"listening on https://")
    status, headers, _ = request(port, "GET", "/login", tls=True)
    assert status == 200
    assert "Secure" in cookies(headers)["zeq_pre"][1]
    status, sid, _ = log_in(port, "tls-owner-pass", tls=True)
    assert status == 303 and sid
    status, headers, _ = request(port, "POST", "/login", {}, tls=True)
    assert status == 403
    # Plain HTTP gets no page.
    with pytest.raises(Exception):
        request(port, "GET", "/login")


def test_a_certificate_that_cannot_be_used_stops_webd(box):
    root, procs = box
    port = zeqtest.free_port("tcp")
    root.syscfg_set(WEB_ADDR="127.0.0.1", WEB_PORT=port, WEB_TLS_CERT="/etc/zeq/missing.pem",
                    WEB_TLS_KEY="/etc/zeq/missing.key")
    webd = procs.start("webd", [zeqtest.bin_path("webd")])
    assert webd.proc.wait(10) == 1
    assert "not started" in webd.log()
    with pytest.raises(OSError):
        request(port, "GET", "/login")


def test_without_an_owners_password_every_login_is_refused(box):
    root, procs = box
    webd, port = start_webd(procs, root)
    webd.wait_log(r"no owner's password is set")
    for password in ("", "anything", "owner-pass-1234"):
        status, sid, body = log_in(port, password)
        assert status == 403 and sid is None, password
        assert "No owner's password is set" in html.unescape(body)
    # Set now: the running page takes it; cleared: refused again.
    assert zeqctl(root, "passwd", stdin="owner-pass-1234\n").returncode == 0
    assert log_in(port, "owner-pass-1234")[0] == 303
    assert zeqctl(root, "passwd", "--clear").returncode == 0
    assert log_in(port, "owner-pass-1234")[0] == 403


def test_zeqctl_passwd_keeps_only_a_salted_hash(box):
    root, procs = box
    r = zeqctl(root, "passwd", stdin="short\n")
    assert r.returncode == 1 and "8 to 128" in r.stderr
    assert root.syscfg("WEB_PASSWD_HASH") is None
    assert zeqctl(root, "passwd", stdin="first-pass-word\n").returncode == 0
    first = root.syscfg("WEB_PASSWD_HASH")
    assert first.startswith("$argon2id$") and "first-pass-word" not in first
    assert "first-pass-word" not in root.read("/etc/zeq/syscfg.conf")
    assert zeqctl(root, "passwd", stdin="first-pass-word\n").returncode == 0
    assert root.syscfg("WEB_PASSWD_HASH") != first, "a fresh salt each time"
    r = zeqctl(root, "passwd", "--random")
    assert r.returncode == 0
    password = r.stdout.strip()
    assert len(password) == 16
    webd, port = start_webd(procs, root)
    assert log_in(port, password)[0] == 303
    assert log_in(port, "first-pass-word")[0] == 403
