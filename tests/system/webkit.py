"""The owner's web page in a test: the whole box (gsmkit.CallBox) with
webd in the test's root, and a headless Chromium driven by Selenium
(Debian's chromium, chromium-driver and python3-selenium)."""
import http.client
import os
import shutil
import subprocess
import tempfile
import urllib.parse

import zeqtest
from gsmkit import CallBox

PASSWORD = "owner-pass-1234"


class WebBox(CallBox):
    """The whole box of CallBox with webd on a free loopback port and the
    control pipe "/etc/ipin" (the page sends SMS through it); the owner's
    password is PASSWORD, set with zeqctl passwd."""

    def __init__(self, root, procs, settings=None):
        cfg = dict(FACTORY_RESET="none")
        cfg.update(settings or {})
        os.mkfifo(root.p("/etc/ipin"), 0o600)
        super().__init__(root, procs, settings=cfg)
        self.zeqctl("passwd", stdin=PASSWORD + "\n")
        self.web_port = zeqtest.free_port("tcp")
        root.syscfg_set(WEB_ADDR="127.0.0.1", WEB_PORT=self.web_port)
        self.webd = procs.start("webd", [zeqtest.bin_path("webd")])
        self.webd.wait_log(r"listening on http://127\.0\.0\.1:%d/" % self.web_port)
        self.url = f"http://127.0.0.1:{self.web_port}"

    def wait_gsm_ready(self):
        """Until the module registered and ata sent it the set-up it queues
        after the registration (commands of a call queue behind it)."""
        zeqtest.wait_until(lambda: self.root.syscfg("GSM_STATUS") == "LOGIN", timeout=20.0,
                           what="GSM_STATUS=LOGIN")
        self.gsm.wait_cmd(r"AT\+CCFC=0,4", timeout=40)

    def zeqctl(self, *args, stdin=""):
        r = subprocess.run([zeqtest.bin_path("zeqctl"), *args], input=stdin, env=self.root.env(),
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        return r.stdout

    def request(self, method, path, body=None, cookie=None):
        """One request of our own (no browser): (status, headers, body)."""
        return request(self.web_port, method, path, body, cookie)


def request(port, method, path, body=None, cookie=None, tls=False):
    """One request to webd on port (no browser): (status, headers, body);
    with tls over HTTPS, the certificate not checked."""
    if tls:
        import ssl
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        c = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=ctx)
    else:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {}
    if body is not None:
        body = urllib.parse.urlencode(body)
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    if cookie:
        headers["Cookie"] = cookie
    try:
        c.request(method, path, body=body, headers=headers)
        r = c.getresponse()
        return r.status, r.getheaders(), r.read().decode("utf-8", "replace")
    finally:
        c.close()


def cookies(headers):
    """{name: (value, attributes)} of the Set-Cookie headers."""
    out = {}
    for k, v in headers:
        if k.lower() == "set-cookie":
            first, _, attrs = v.partition(";")
            name, _, value = first.partition("=")
            out[name] = (value, attrs)
    return out


def log_in(port, password, tls=False):
    """Logs in through the login form: (status, the session cookie or None,
    the answer's body)."""
    status, headers, body = request(port, "GET", "/login", tls=tls)
    pre = cookies(headers)["zeq_pre"][0]
    status, headers, body = request(port, "POST", "/login", {"pre": pre, "password": password},
                                    cookie=f"zeq_pre={pre}", tls=tls)
    sid = cookies(headers).get("zeq_sid")
    return status, (f"zeq_sid={sid[0]}" if sid else None), body


class Browser:
    """One headless Chromium with a fresh profile; closed by close()."""

    def __init__(self, tmp):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=tmp)
        opts = Options()
        opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--window-size=1100,900", f"--user-data-dir={self.profile}"):
            opts.add_argument(a)
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                          log_path=os.path.join(tmp, "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=opts)
        self.driver.set_page_load_timeout(30)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

