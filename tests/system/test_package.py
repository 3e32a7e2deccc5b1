"""The box as a maker installs it: cmake --install into a staging root
(DESTDIR), the Debian package cpack makes, unpacked into a scratch root
with every file where the layout says (never the host's own /), its
systemd units checked by systemd-analyze verify, and the units' start lines
and the SysV init script run in a private root.

ZEQ_BUILD names the build tree (default: the one of ZEQ_BIN); a cross tree
packs for its target (ZEQ_DEB_ARCH) and only the layout is checked there."""
import os
import re
import shutil
import signal
import stat
import subprocess
from pathlib import Path

import pytest

import zeqtest
from gsmkit import GsmSim

BUILD = Path(os.environ.get("ZEQ_BUILD", zeqtest.BIN.parent))
ARCH = os.environ.get("ZEQ_DEB_ARCH") or subprocess.run(
    ["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
NATIVE = not zeqtest.EMULATED

PROGRAMS = ("sipagent", "ata", "mg", "webd", "syscfg", "zeqctl")
PROMPTS = ("busy", "not_found", "login_fail", "passwd", "enter", "wrong_pw", "music")
UNITS = ("zeq-ata.service", "zeq-mg.service", "zeq-sipagent.service", "zeq-webd.service")
# The layout: path -> (mode, what it is).
LAYOUT = {
    **{f"usr/bin/{p}": 0o755 for p in PROGRAMS},
    "etc/zeq/syscfg.default": 0o640,
    "etc/init.d/zeq": 0o755,
    **{f"usr/au/{p}.au": 0o644 for p in PROMPTS},
    **{f"usr/au/digit/{d}.au": 0o644 for d in list("0123456789") + ["dot"]},
    **{f"usr/lib/systemd/system/{u}": 0o644 for u in UNITS},
    "usr/lib/tmpfiles.d/zeq.conf": 0o644,
    "usr/share/doc/zeq/README.md": 0o644,
}
MACHINE = {"amd64": "x86-64", "armhf": "ARM", "arm64": "aarch64"}


def run(argv, **kw):
    r = subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kw)
    assert r.returncode == 0, f"{argv}: {r.returncode}\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}"
    return r.stdout


def check_layout(top):
    for rel, mode in LAYOUT.items():
        f = top / rel
        assert f.is_file(), f"{rel} missing in {top}"
        assert stat.S_IMODE(f.stat().st_mode) == mode, f"{rel}: {oct(f.stat().st_mode)}"
    for p in PROGRAMS:
        head = (top / "usr/bin" / p).read_bytes()[:20]
        assert head[:4] == b"\x7fELF", p
    # Only the layout: nothing in /usr/local, nothing the layout does not
    # name but the prompts in other languages.
    made = {str(f.relative_to(top)) for f in top.rglob("*") if f.is_file()}
    extra = {f for f in made - set(LAYOUT) if not re.match(r"usr/au/(digit/)?\w+\.[a-z]{2}_[A-Z]{2}$", f)}
    assert not extra and set(LAYOUT) <= made, sorted(extra | (set(LAYOUT) - made))
    # The store's defaults are KEY=VALUE lines.
    for line in (top / "etc/zeq/syscfg.default").read_text().splitlines():
        assert not line or line.startswith("#") or re.match(r"^[A-Z0-9_@]+=", line), line


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("cpack")
    run(["cpack", "-B", out], cwd=BUILD)
    debs = list(out.glob("*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def test_install_into_a_staging_root(tmp_path):
    stage = tmp_path / "stage"
    run(["cmake", "--install", BUILD, "--prefix", "/usr"], env={**os.environ, "DESTDIR": str(stage)})
    check_layout(stage)


def test_package_unpacks_with_every_file_in_place(package, tmp_path):
    fields = run(["dpkg-deb", "-f", package, "Package", "Architecture", "Depends"])
    assert "Package: zeq" in fields and f"Architecture: {ARCH}" in fields, fields
    scratch = tmp_path / "scratch"
    run(["dpkg-deb", "-x", package, scratch])
    check_layout(scratch)
    assert "/etc/zeq/syscfg.default" in run(["dpkg-deb", "-I", package, "conffiles"])
    assert MACHINE[ARCH] in run(["file", "-b", scratch / "usr/bin/sipagent"]) \
        if shutil.which("file") else True


def unpack_for_verify(package, tmp_path):
    """The package in a scratch root beside copies of the host's own
    targets and helpers, which the units name."""
    top = tmp_path / "verify"
    run(["dpkg-deb", "-x", package, top])
    units = top / "usr/lib/systemd/system"
    for src in Path("/lib/systemd/system").glob("*.target"):
        shutil.copy(src, units / src.name)
    for name in ("systemd-tmpfiles-setup.service",):
        if (Path("/lib/systemd/system") / name).exists():
            shutil.copy(Path("/lib/systemd/system") / name, units / name)
    # The helpers the units' pre and post lines run.
    (top / "bin").mkdir(exist_ok=True)
    for tool in ("sh", "rm"):
        shutil.copy(Path("/bin", tool).resolve(), top / "bin" / tool)
    (top / "tmp").mkdir(exist_ok=True)
    return top


@pytest.mark.skipif(not shutil.which("systemd-analyze"), reason="no systemd-analyze")
def test_units_verify(package, tmp_path):
    top = unpack_for_verify(package, tmp_path)
    r = subprocess.run(["systemd-analyze", "verify", f"--root={top}",
                        *[str(top / "usr/lib/systemd/system" / u) for u in UNITS]],
                       capture_output=True, text=True)
    assert r.returncode == 0 and "zeq-" not in r.stderr, r.stderr
    mg = (top / "usr/lib/systemd/system/zeq-mg.service").read_text()
    # The media gateway's supervisor: restarted whenever it ends.
    assert re.search(r"(?m)^Restart=always$", mg)
    agent = (top / "usr/lib/systemd/system/zeq-sipagent.service").read_text()
    assert re.search(r"(?m)^After=.*zeq-ata\.service.*zeq-mg\.service", agent)
    # A program the web page restarts (SIGTERM, then exit 0) comes back.
    for unit in ("zeq-ata.service", "zeq-sipagent.service"):
        text = (top / "usr/lib/systemd/system" / unit).read_text()
        assert re.search(r"(?m)^Restart=always$", text) and "/var/run/" in text, unit


def unit_start_line(top, unit):
    text = (top / "usr/lib/systemd/system" / unit).read_text()
    argv = re.search(r"(?m)^ExecStart=(.*)$", text).group(1).split()
    return [str(top / argv[0].lstrip("/"))] + argv[1:]


def unpacked_box(package, procs, root, tmp_path):
    """The package unpacked, and a private root with its defaults as the
    store, its prompts, the board and the GSM module simulated (from the
    build tree). The unpacked tree."""
    top = tmp_path / "unpacked"
    run(["dpkg-deb", "-x", package, top])
    shutil.copy(top / "etc/zeq/syscfg.default", root.p("/etc/zeq/syscfg.default"))
    shutil.copy(top / "etc/zeq/syscfg.default", root.p("/etc/zeq/syscfg.conf"))
    os.chmod(root.p("/etc/zeq/syscfg.conf"), 0o600)
    shutil.copytree(top / "usr/au", root.p("/usr/au"), dirs_exist_ok=True)
    root.syscfg_set(SIP_LOCAL_PORT=zeqtest.free_port(), WEB_PORT=zeqtest.free_port("tcp"),
                    REBOOT_CMD="none", **{"@eth0_ip": "127.0.0.1"})
    os.mkfifo(root.p("/etc/ipin"), 0o600)
    zeqtest.BoardSim(procs, root, channels=1)
    GsmSim(procs, root)
    return top


@pytest.mark.skipif(not NATIVE, reason="the programs of a cross tree are not run here")
def test_units_start_lines_run_in_a_private_root(package, procs, root, tmp_path):
    top = unpacked_box(package, procs, root, tmp_path)
    started = {}
    for unit in UNITS:  # in the units' order
        started[unit] = procs.start(unit, unit_start_line(top, unit))
    ata, mg, agent, web = (started[u] for u in UNITS)
    agent.wait_log(r"Display =", timeout=10.0)
    ata.wait_log(r"channel 0: RSIP|channel id=0", timeout=10.0)
    # Until it listens webd may not have taken SIGTERM over yet.
    web.wait_log(r"listening on http", timeout=10.0)
    assert root.p("/var/run/mg.pid").exists()
    for p in (web, agent, mg, ata):
        p.signal(signal.SIGTERM)
        assert p.proc.wait(5 * zeqtest.SLOW) == 0, p.name + ":\n" + p.log()[-2000:]


@pytest.mark.skipif(not NATIVE, reason="the programs of a cross tree are not run here")
def test_init_script_starts_supervises_and_stops(package, procs, root, tmp_path):
    top = unpacked_box(package, procs, root, tmp_path)
    env = {**root.env(), "ZEQ_BIN": str(top / "usr/bin")}
    script = top / "etc/init.d/zeq"
    try:
        run(["sh", script, "start"], env=env)
        log = root.p("/var/log/zeq-sipagent.log")
        zeqtest.wait_until(lambda: log.exists() and "Display =" in log.read_text(), 10.0,
                           what="sipagent started by the init script")
        assert "running" in run(["sh", script, "status"], env=env)
        # ata's restart of the media gateway, the web page's of the agent:
        # the supervisor starts each again.
        for name in ("mg", "sipagent"):
            pidfile = root.p(f"/var/run/{name}.pid")
            zeqtest.wait_until(pidfile.exists, what=f"{name} pid file")
            first = int(pidfile.read_text())
            os.kill(first, signal.SIGTERM)
            zeqtest.wait_until(lambda: pidfile.exists() and pidfile.read_text().strip()
                               and int(pidfile.read_text()) != first, 5.0, what=f"{name} again")
    finally:
        run(["sh", script, "stop"], env=env)
    r = subprocess.run(["sh", str(script), "status"], env=env, capture_output=True, text=True)
    assert r.returncode == 3 and "running" not in r.stdout, r.stdout
    assert log.read_text().count("stopped (0 account(s) unregistered)") == 2
