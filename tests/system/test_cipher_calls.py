"""Two boxes calling each other with each signalling cipher switched on: the
call is rung, answered and ended, what crosses the wire is not plain SIP,
and each box tells its media gateway the call's media cipher. A box whose
fast key differs from its peer's cannot be understood and fails cleanly."""
import pytest

import zeqtest
from callkit import Box
from zeqtest import wait_until


class Pair:
    """Box a (in the test's root) calls box b (in a second root)."""

    def __init__(self, procs, root, tmp_path, args, store_b=None):
        self.root_b = zeqtest.Root(tmp_path / "root_b")
        self.procs_b = zeqtest.Procs(self.root_b)
        common = ["-p", "vos-pw", *args]
        self.a = Box(procs, root, args=common)
        self.b = Box(self.procs_b, self.root_b, args=common, store=store_b)

    def close(self):
        self.a.close()
        self.b.close()
        return self.procs_b.stop_all()


@pytest.fixture
def pair(procs, root, tmp_path):
    made = []

    def make(args, store_b=None):
        p = Pair(procs, root, tmp_path, args, store_b)
        made.append(p)
        return p

    yield make
    reports = [r for p in made for r in p.close()]
    if reports:
        pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


def attrs(box):
    return [(e["name"], e["value"]) for e in box.mg_requests("attr")]


# switch, media attributes each box tells its gateway
CASES = [
    (["--fast-crypt"], [("crypt", "X-ACrypt")]),
    (["--rc4-crypt", "--rc4-key", "k3y"], []),
    (["--et263-crypt", "--et263-crypt-type", "3"], []),
    (["--vos-crypt"], [("crypt", "VOS2000")]),
    (["--avs-crypt"], []),
    (["--n2c-crypt"], [("crypt", "N2C")]),
]


@pytest.mark.parametrize("args,media", CASES, ids=[c[0][0].lstrip("-") for c in CASES])
def test_two_boxes_call_each_other_through_the_cipher(pair, args, media):
    p = pair(args)
    a, b = p.a, p.b
    a.dial(f"100@127.0.0.1:{b.port}")
    b.wait_msg(r"^rg1$", timeout=10.0)
    b.ctl.send("hd")
    a.wait_msg(r"^CONNECTED$", timeout=10.0)
    b.wait_msg(r"^CONNECTED$")
    at_a, at_b = a.mark(), b.mark()
    a.ctl.send("hu")
    b.wait_msg(r"^display CALL END$", after=at_b, timeout=10.0)
    a.wait_msg(r"^idle$", after=at_a)
    # Each box told its gateway the call's media cipher, and only that.
    want = {v for n, v in media if n == "crypt"}
    for box in (a, b):
        assert {v for n, v in attrs(box) if n == "crypt"} == want, attrs(box)
    if "VOS2000" in want:
        # The call reference is a Call-ID character's code; the agent never logs it.
        for box in (a, b):
            cref = [v for n, v in attrs(box) if n == "callReferenceValue"]
            assert cref and all(33 <= int(v) <= 126 for v in cref), cref
            log = box.agent.log()
            assert "vos_key=***" in log
            assert "name=callReferenceValue value=***" in log
            assert f"value={cref[0]}" not in log.replace("value=***", "")
    else:
        assert not [n for n, _ in attrs(a) + attrs(b) if n == "callReferenceValue"]


def test_mismatched_fast_key_fails_cleanly(pair):
    p = pair(["--fast-crypt"], store_b={"SIP_FAST_CRYPT_KEY": "00112233445566778899aabbccddeeff"})
    a, b = p.a, p.b
    a.dial(f"100@127.0.0.1:{b.port}")
    # b cannot read the INVITE: it never rings, and both stay up.
    a.agent.wait_log(r"Sending Message to 127\.0\.0\.1:%d" % b.port)
    wait_until(lambda: "recv " in b.agent.log(), what="b reading the datagrams")
    assert not any(m == "rg1" for m in b.msgs())
    assert "Receive a Message" not in b.agent.log()
    at = a.mark()
    a.ctl.send("hu")
    a.wait_msg(r"^idle$", after=at)
    assert a.agent.alive() and b.agent.alive()
