"""The syscfg command-line tool against a store in a private root."""
import os
import subprocess

import zeqtest


def run(root, *args):
    return subprocess.run([zeqtest.bin_path("syscfg"), *args], env=root.env(),
                          capture_output=True, text=True)


def test_set_get_unset_show(root):
    root.p("/etc/zeq/syscfg.conf").unlink()  # no store yet: the tool makes it
    assert run(root, "get", "SIP_PORT").returncode == 1
    assert run(root, "set", "SIP_PORT", "5070").returncode == 0
    assert run(root, "set", "MAC0%-", "00:11:22:33:44:55").returncode == 0
    r = run(root, "get", "SIP_PORT")
    assert (r.returncode, r.stdout) == (0, "5070\n")
    assert run(root, "get", "MAC0%-").stdout == "00:11:22:33:44:55\n"
    assert run(root, "show").stdout == "MAC0%-=00:11:22:33:44:55\nSIP_PORT=5070\n"
    assert run(root, "unset", "SIP_PORT").returncode == 0
    assert run(root, "get", "SIP_PORT").returncode == 1
    store = root.p("/etc/zeq/syscfg.conf")
    assert run(root, "path").stdout.strip() == str(store)
    assert os.stat(store).st_mode & 0o777 == 0o600


def test_reset_restores_factory_defaults(root):
    root.write("/etc/zeq/syscfg.default", "SIP_PORT=5060\n")
    run(root, "set", "SIP_PORT", "1")
    run(root, "set", "EXTRA", "x")
    assert run(root, "reset").returncode == 0
    assert run(root, "show").stdout == "SIP_PORT=5060\n"


def test_bad_usage_and_keys_fail(root):
    assert run(root).returncode == 2
    assert run(root, "frobnicate").returncode == 2
    assert run(root, "set", "A=B", "1").returncode == 1
    assert "usage" in run(root, "--help").stdout


def test_stores_of_two_roots_are_separate(root, tmp_path):
    other = zeqtest.Root(tmp_path / "other")
    run(root, "set", "K", "mine")
    assert run(other, "get", "K").returncode == 1
