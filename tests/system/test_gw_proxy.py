"""A box behind a proxy (SIP_GW_BEHIND_PROXY=1), every process real: a box
that cannot take a call (module unregistered, in a call) answers a new INVITE 503 with Retry-After at once and its OPTIONS 503; ready,
OPTIONS 200; a busy GSM party stays 486. Without the setting the box
answers as before (486, OPTIONS 200)."""
import itertools
import re
import socket

import pytest

import zeqtest
from callkit import ACK_ERR, invite_from, recv, scenario, send
from test_gsm_calls import FIXED_PSTN, caller_xml, running_box

_seq = itertools.count()


def options(port, user="100", timeout=2.0):
    """(status, response text) of an OPTIONS to the box."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", 0))
        me, n = s.getsockname()[1], next(_seq)
        s.sendto((f"OPTIONS sip:{user}@127.0.0.1:{port} SIP/2.0\r\n"
                  f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKgw{me}x{n}\r\n"
                  f"From: <sip:probe@127.0.0.1>;tag=p{n}\r\nTo: <sip:{user}@127.0.0.1>\r\n"
                  f"Call-ID: gw{me}x{n}@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                  "Content-Length: 0\r\n\r\n").encode(), ("127.0.0.1", port))
        s.settimeout(timeout * zeqtest.SLOW)
        text = s.recvfrom(65535)[0].decode(errors="replace")
        return int(text.split()[1]), text
    finally:
        s.close()


def wait_options(box, code):
    zeqtest.wait_until(lambda: options(box.port)[0] == code, timeout=20.0,
                       what=f"OPTIONS {code}")


def refused_xml(code):
    """A caller refused with code at once: no 180 before it; a 503 carries
    Retry-After."""
    check = ""
    if code == 503:
        check = ('<action><ereg regexp="[0-9]+" search_in="hdr" header="Retry-After:" '
                 'check_it="true" assign_to="ra"/></action>')
    steps = [send(invite_from()), recv("100", optional="true"),
             f'<recv response="{code}">{check}</recv>', send(ACK_ERR)]
    body = "\n".join(steps)
    if check:
        body += '\n<Reference variables="ra"/>'
    return scenario("uac", body)


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    # The SIP call is answered when the GSM party answers, so that its
    # busy reaches the caller as 486.
    yield from running_box(tmp_path_factory, "gwproxy", dict(SIP_GW_BEHIND_PROXY=1, SIP_183=1))


def test_without_the_setting_the_box_answers_as_before(box):
    """First, while the module is still unregistered."""
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN, SIP_GW_BEHIND_PROXY=0)
    try:
        assert options(box.port)[0] == 200
        uac = box.caller("uac-off", scenario("uac", "\n".join([
            send(invite_from()), recv("100", optional="true"), recv("180", optional="true"),
            recv("486"), send(ACK_ERR)])))
        assert uac.wait() == 0, uac.proc.log()[-3000:]
    finally:
        box.root.syscfg_set(SIP_GW_BEHIND_PROXY=1)


def test_unregistered_module_refuses_with_503_and_comes_back(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    wait_options(box, 503)
    code, text = options(box.port)
    assert code == 503 and re.search(r"(?mi)^Retry-After: *\d+", text), text
    uac = box.caller("uac-unreg", refused_xml(503))
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    # Refused by the agent alone: the line was never rung.
    assert not any(c.startswith(("ATD", "AT+CPAS")) for c in box.at())
    box.gsm.ok("reg 1")
    wait_options(box, 200)
    code, text = options(box.port)
    assert code == 200 and "Retry-After" not in text, text


def test_box_in_a_call_refuses_the_next_call_at_once(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    wait_options(box, 200)
    first = box.caller("uac-first", caller_xml(wait_ms=500))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    box.sent("hd")
    # Neither rung as a waiting call nor answered 486: 503 at once.
    second = box.caller("uac-second", refused_xml(503))
    assert second.wait(timeout=5.0) == 0, second.proc.log()[-3000:]
    assert options(box.port)[0] == 503
    assert first.wait() == 0, first.proc.log()[-3000:]
    box.idle()
    wait_options(box, 200)


def test_busy_gsm_party_stays_486(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    wait_options(box, 200)
    uac = box.caller("uac-party-busy", scenario("uac", "\n".join([
        send(invite_from()), recv("100", optional="true"), recv("180", optional="true"),
        recv("183", optional="true"), recv("486"), send(ACK_ERR)])))
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("busy")
    assert uac.wait() == 0, uac.proc.log()[-3000:]
    box.idle()
    wait_options(box, 200)
