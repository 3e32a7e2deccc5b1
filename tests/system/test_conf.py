"""The local three-way conference mixed by a real mg: the conference key
with a held party switches both calls' channels off and into conference
mode ("CONF(a,b)"), and each of the three ways it ends: the user hangs up
(two BYEs), the current party or the held one leaves (the other stays
connected). A conference that cannot start leaves the call as it was, its
channel switched on again when the gateway refused the switch."""
import pytest

import zeqtest

from suppkit import shared_line


@pytest.fixture(scope="module")
def line(tmp_path_factory):
    yield from shared_line(tmp_path_factory, "conf")


@pytest.fixture(autouse=True)
def clean(line):
    yield
    line.end_flow()


def enables_by_conn(line, since):
    out = {}
    for e in line.mg_requests("enable")[since:]:
        out.setdefault(e["conn"], []).append(e["enable"])
    return out


def held_and_second_call(line):
    """alice answered and held, then bob called from HOLDING and connected."""
    alice, bob = line.phone("alice"), line.phone("bob")
    a = line.answered_call(alice)
    line.key(":hold", r"^display HOLDING$")
    alice.wait_request("INVITE", d=a, count=1)
    at = line.mark()
    line.ctl.send(bob.target())
    b = bob.incoming()
    line.wait_msg(r"^CONNECTED$", after=at)
    return alice, bob, a, b


def conference(line):
    """alice held, bob called from HOLDING, then the conference key."""
    alice, bob, a, b = held_and_second_call(line)
    since = len(line.mg_requests("enable"))
    line.key(":conf", r"^CONF\(bob,alice\)$")
    resume = alice.wait_request("INVITE", d=a, count=2)
    assert "0.0.0.0" not in resume.body
    alice.wait(lambda: len([m for d, m in alice.log if d == "in" and m.method == "ACK"
                            and m.call_id() == a.call_id]) >= 2, what="ACK of the resume")
    # Both channels: off, then conference mode.
    per_conn = enables_by_conn(line, since)
    assert sorted(per_conn.values()) == [[0, 2], [0, 2]], per_conn
    return alice, bob, a, b


def test_user_hangs_up_both_calls_end(line):
    alice, bob, a, b = conference(line)
    line.key("hu")
    alice.wait_request("BYE", d=a)
    bob.wait_request("BYE", d=b)


@pytest.mark.parametrize("leaver", ["current", "held"])
def test_one_party_leaves_the_other_stays(line, leaver):
    alice, bob, a, b = conference(line)
    at = line.mark()
    if leaver == "current":
        bob.bye(b)
        bob.wait_response("BYE", 200, d=b)
        line.wait_msg(r"^callstate alice,,\d+$", after=at)
        stays, d = alice, a
    else:
        alice.bye(a)
        alice.wait_response("BYE", 200, d=a)
        line.wait_msg(r"^callstate bob,,\d+$", after=at)
        stays, d = bob, b
    assert line.alive()[0] == 1
    line.key("hu")
    stays.wait_request("BYE", d=d)


def test_conference_key_without_held_party_is_refused(line):
    alice = line.phone("alice")
    a = line.answered_call(alice)
    since = len(line.mg_requests("enable"))
    line.key(":conf")
    line.agent.wait_log(r"on_connected_lue_local_conf")
    line.key(":hold", r"^display HOLDING$")
    # Nothing changed the call's channel before the hold.
    assert enables_by_conn(line, since) and list(enables_by_conn(line, since).values())[0] == [0]
    alice.wait_request("INVITE", d=a, count=1)


def test_failed_conference_switch_is_undone(line):
    alice, bob, a, b = held_and_second_call(line)
    since = len(line.mg_requests("enable"))
    # The gateway refuses the first step: the current call's channel is
    # switched on again and the held party is left alone.
    assert line.mg.ctl("fault code enable 11") == "ok"
    at = line.mark()
    line.ctl.send(":conf")
    line.agent.wait_log(r"on_connected_lue_local_conf")
    def seen():
        got = [(e["conn"], e.get("enable", "refused")) for e in line.mg_requests("enable")[since:]]
        return got if len(got) >= 2 else None
    got = zeqtest.wait_until(seen, what="the refused switch and the channel back on")
    # One channel only: its switch off refused, then on again; nothing for the held one.
    assert [v for _, v in got] == ["refused", 1] and got[0][0] == got[1][0], got
    assert not any(m.startswith("CONF(") for m in line.msgs()[at:])
    assert len(a.received("INVITE")) == 1, "only the hold re-INVITE reached the held party"
    line.key("hu")
    bob.wait_request("BYE", d=b)


def test_conference_refused_by_the_held_party_is_undone(line):
    alice, bob, a, b = held_and_second_call(line)
    # The held party will not join: its re-INVITE into the conference gets 488.
    alice.reinvite_reply = 488
    since = len(line.mg_requests("enable"))
    at = line.mark()
    line.key(":conf", r"^CONF\(bob,alice\)$")
    alice.wait_request("INVITE", d=a, count=2)
    # Undone: the current call is heard alone again (enable 1 after its
    # conference mode), the held one is switched off, and the line reports
    # bob's call with alice pending.
    line.wait_msg(r"^callstate bob,", after=at)
    line.wait_msg(r"^SCRI alice pending$", after=at)

    def undone():
        per_conn = enables_by_conn(line, since)
        return per_conn if sorted(v[-1] for v in per_conn.values()) == [0, 1] else None
    per_conn = zeqtest.wait_until(undone, what="the conference switched off again")
    assert sorted(per_conn.values()) == [[0, 2, 0], [0, 2, 1]], per_conn
    alice.reinvite_reply = 200
    line.key("hu")
    bob.wait_request("BYE", d=b)
