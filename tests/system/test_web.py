"""The owner's web page in a real browser: headless Chromium logs in,
changes a forwarding number, watches the next call (sipp through the box)
dial it and show on the dashboard, reads and sends SMS, and finds the page
closed to requests without the session cookie or the CSRF token; the
login locks after five wrong passwords. One box and one browser serve the
whole module (the lock-out comes last)."""
import os
import re
import shutil
import signal

import pytest

import zeqtest
from callkit import ACK_2XX, in_dialog, invite_from, recv, scenario, send
from webkit import PASSWORD, Browser, WebBox

DISPLAY = "<script>document.title='owned'</script>"


@pytest.fixture(scope="module")
def web(tmp_path_factory):
    path = tmp_path_factory.mktemp("web")
    root = zeqtest.Root(path / "root")
    procs = zeqtest.Procs(root)
    browser = None
    try:
        box = WebBox(root, procs, settings=dict(L1_FW_NUM_TO_PSTN="5550100"))
        browser = Browser(str(path))
        yield box, browser.driver
    finally:
        if browser:
            browser.close()
        reports = procs.stop_all()
        shutil.rmtree(path, ignore_errors=True)
        if reports:
            pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


def wait(driver, pred, timeout=10.0, what="the page"):
    """pred(driver) until it is truthy (its value returned)."""
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait
    # A page being replaced by the next one may lose the element read.
    return WebDriverWait(driver, timeout * zeqtest.SLOW, poll_frequency=0.1,
                         ignored_exceptions=(WebDriverException,)).until(
        lambda d: pred(d), message=f"waiting for {what}")


def submit(driver, button):
    """Clicks the button of a form and waits until the answer replaced the
    page."""
    from selenium.webdriver.support import expected_conditions
    e = by_id(driver, button)
    e.click()
    wait(driver, expected_conditions.staleness_of(e), what=f"the answer to {button}")


def by_id(driver, ident):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.ID, ident)


def rows(driver, table):
    """The texts of the cells of a table's body, row by row (read in one
    step: the page redraws its tables every second)."""
    return driver.execute_script(
        "const t = document.getElementById(arguments[0]);"
        "return t ? Array.from(t.tBodies[0].rows, r => Array.from(r.cells, c => c.textContent)) : [];",
        table)


def call_xml(hold_ms):
    """sipp calls line 100 as DISPLAY, stays for hold_ms and hangs up."""
    steps = [send(invite_from(display=DISPLAY)), recv("100", optional="true"),
             recv("180", optional="true"), recv("200", rrs="true"), send(ACK_2XX),
             f'<pause milliseconds="{hold_ms}"/>', send(in_dialog("BYE", 2)), recv("200")]
    return scenario("uac", "\n".join(steps))


def has_csrf(driver):
    return bool(driver.find_elements("css selector", "meta[name=csrf]"))


def session_cookie(driver):
    c = driver.get_cookie("zeq_sid")
    return f"zeq_sid={c['value']}" if c else None


def log_in(box, driver, password):
    driver.get(box.url + "/login")
    field = by_id(driver, "password")
    field.clear()
    field.send_keys(password)
    submit(driver, "login-button")


def test_no_page_without_the_session_cookie(web):
    box, _ = web
    for page in ("/", "/calls", "/sms", "/settings", "/app.js"):
        status, headers, body = box.request("GET", page)
        assert status == 303 and dict(headers)["Location"] == "/login", (page, status)
    status, _, _ = box.request("GET", "/api/status")
    assert status == 401
    status, _, _ = box.request("POST", "/settings", {"L1_FW_NUM_TO_PSTN": "5550999"})
    assert status == 403
    # Every answer, the login page's too, carries the page's guards.
    status, headers, body = box.request("GET", "/login")
    assert status == 200
    h = dict(headers)
    assert h["X-Frame-Options"] == "DENY" and h["Cache-Control"] == "no-store"
    assert "default-src 'none'" in h["Content-Security-Policy"]
    assert "HttpOnly" in h["Set-Cookie"] and "SameSite=Strict" in h["Set-Cookie"]


def test_log_in(web):
    box, driver = web
    log_in(box, driver, PASSWORD)
    wait(driver, lambda d: d.find_element("tag name", "body").get_attribute("data-page") == "dashboard",
         what="the dashboard")
    cookie = driver.get_cookie("zeq_sid")
    assert cookie["httpOnly"] and cookie["sameSite"] == "Strict"
    wait(driver, lambda d: rows(d, "lines") and rows(d, "lines")[0][0] == "1", what="line 1")
    assert "P2P" not in by_id(driver, "gsm-state").text


def test_a_post_without_the_csrf_token_is_refused(web):
    box, driver = web
    driver.get(box.url + "/settings")
    cookie = session_cookie(driver)
    token = driver.find_element("css selector", "meta[name=csrf]").get_attribute("content")
    for form in ({"L1_FW_NUM_TO_PSTN": "5550999"}, {"csrf": "0" * 32, "L1_FW_NUM_TO_PSTN": "5550999"}):
        status, _, _ = box.request("POST", "/settings", form, cookie=cookie)
        assert status == 403, form
    assert box.root.syscfg("L1_FW_NUM_TO_PSTN") == "5550100"
    status, _, _ = box.request("POST", "/settings", {"csrf": token, "L1_FW_NUM_TO_PSTN": "5550101"},
                               cookie=cookie)
    assert status == 200
    assert box.root.syscfg("L1_FW_NUM_TO_PSTN") == "5550101"
    box.root.syscfg_set(L1_FW_NUM_TO_PSTN="5550100")


def test_apply_restarts_by_pid_what_the_change_needs(web):
    box, driver = web
    # A stand-in of the agent's supervised process: apply signals the pid
    # in the root's pid file, nothing else.
    stand_in = box.procs.start("agent-stand-in", ["/bin/sleep", "60"])
    box.root.write("/var/run/sipagent.pid", f"{stand_in.pid}\n")
    driver.get(box.url + "/settings")
    field = by_id(driver, "f-SIP_CONTACT0_EXPIRED")
    field.clear()
    field.send_keys("600")
    submit(driver, "save")
    wait(driver, lambda d: d.find_elements("id", "apply"), what="the apply button")
    submit(driver, "apply")
    wait(driver, lambda d: "Restarted sipagent" in by_id(d, "settings-result").text, what="restarted")
    zeqtest.wait_until(lambda: not stand_in.alive(), what="the stand-in ended")
    assert stand_in.proc.returncode == -signal.SIGTERM
    assert box.agent.alive()


def test_a_forwarding_number_changed_on_the_page(web):
    box, driver = web
    driver.get(box.url + "/settings")
    field = by_id(driver, "f-L1_FW_NUM_TO_PSTN")
    assert field.get_attribute("value") == "5550100"
    field.clear()
    field.send_keys("5550177")
    submit(driver, "save")
    wait(driver, lambda d: "Saved 1 setting" in by_id(d, "settings-result").text, what="saved")
    assert box.root.syscfg("L1_FW_NUM_TO_PSTN") == "5550177"
    # A value the box would refuse is refused here, and nothing is written.
    field = by_id(driver, "f-L1_FW_NUM_TO_PSTN")
    field.clear()
    field.send_keys("555;ATH")
    submit(driver, "save")
    wait(driver, lambda d: d.find_elements("id", "e-L1_FW_NUM_TO_PSTN"), what="the error")
    assert box.root.syscfg("L1_FW_NUM_TO_PSTN") == "5550177"
    # The next call dials it: the dashboard's call below.


def test_dashboard_shows_a_call_to_the_new_number_with_its_duration_and_the_signal(web, tmp_path):
    box, driver = web
    box.gsm.ok("csq 23")
    box.wait_gsm_ready()
    driver.get(box.url + "/")
    title = driver.title
    uac = box.caller("uac-web", call_xml(6000))
    box.gsm.wait_cmd(r"ATD5550177;", timeout=15)
    box.gsm.ok("answer")
    call = wait(driver, lambda d: [r for r in rows(d, "calls") if len(r) > 6 and r[5] == "connected"],
                what="the call connected on the dashboard")[0]
    first = call[6]
    assert re.fullmatch(r"\d+:\d\d", first), call
    # The duration grows while the call is up.
    wait(driver, lambda d: [r for r in rows(d, "calls") if r[6] > first], timeout=5,
         what=f"the duration past {first}")
    # The caller's display name is shown as text; it ran nothing.
    assert rows(driver, "calls")[0][4] == DISPLAY
    assert driver.title == title
    assert not driver.find_elements("css selector", "#calls script")
    wait(driver, lambda d: "CSQ 23" in by_id(d, "gsm-signal").text, timeout=10, what="signal 23")
    shot = tmp_path / "dashboard.png"
    driver.save_screenshot(str(shot))
    if os.environ.get("ZEQ_SCREENSHOT"):
        shutil.copy(shot, os.environ["ZEQ_SCREENSHOT"])
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    wait(driver, lambda d: not rows(d, "calls"), what="the call gone from the dashboard")
    # The ended call is in the history.
    driver.get(box.url + "/calls")
    wait(driver, lambda d: any(r[2] == "in" and r[3] == "sipp" for r in rows(d, "sip-history")),
         what="the call in the history")


def test_sms_in_and_out(web):
    box, driver = web
    text = "Hello <b>owner</b> & co"
    box.gsm.ok(f"sms +15551234 {text}")
    driver.get(box.url + "/sms")
    wait(driver, lambda d: any(r[2] == "+15551234" and r[3] == text for r in rows(d, "sms-list")),
         what="the SMS on the page")
    assert not driver.find_elements("css selector", "#sms-list b")
    by_id(driver, "sms-number").send_keys("5550123")
    by_id(driver, "sms-text").send_keys("Sent from the page")
    submit(driver, "sms-send")
    wait(driver, lambda d: "Sent" in by_id(d, "sms-result").text, what="the SMS sent")
    zeqtest.wait_until(lambda: any(n == "5550123" and t == "Sent from the page"
                                   for _, n, t in box.gsm.sms_sent()), timeout=15, what="the SMS at the module")
    assert "Sent from the page" not in box.ata.log(), "an SMS text never goes to a log"
    driver.get(box.url + "/sms")
    wait(driver, lambda d: any(r[1:] == ["to", "5550123", "Sent from the page"] for r in rows(d, "sms-list")),
         what="the SMS sent in the list")


def test_five_wrong_passwords_lock_the_login(web):
    box, driver = web
    cookie = session_cookie(driver)
    for i in range(5):
        log_in(box, driver, f"wrong-{i}")
        wait(driver, lambda d: d.find_elements("id", "login-msg"), what="the login message")
    assert "locked" in by_id(driver, "login-msg").text
    log_in(box, driver, PASSWORD)
    wait(driver, lambda d: "locked" in by_id(d, "login-msg").text, what="still locked")
    box.webd.wait_log(r"login locked for 300 s after 5 wrong passwords")
    assert PASSWORD not in box.webd.log() and "wrong-" not in box.webd.log()
    # A session opened before keeps working.
    status, _, _ = box.request("GET", "/", cookie=cookie)
    assert status == 200
    # Without its cookie the browser gets no page but the login.
    driver.delete_all_cookies()
    for page in ("/", "/settings", "/sms"):
        driver.get(box.url + page)
        wait(driver, lambda d: d.find_elements("id", "login"), what=f"the login instead of {page}")
        assert not has_csrf(driver), page
