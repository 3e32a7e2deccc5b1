"""The GSM module's port is a setting: ata talks to a modem on another
path at another speed (a USB modem at /dev/ttyUSB2, 115200 baud, RTS/CTS)
without a rebuild, and a modem at a speed ata does not use hears nothing."""
import zeqtest
from gsmkit import GsmSim

USB = "/dev/ttyUSB2"


def start_box(procs, root, store, gsm_args):
    root.syscfg_set(TELPORT=1, MG_RESTART="none", REBOOT_CMD="none", **store)
    zeqtest.BoardSim(procs, root, channels=1)
    gsm = GsmSim(procs, root, tty=store.get("GSM_TTY", "/dev/ttyS0"), args=gsm_args)
    ata = procs.start("ata", [zeqtest.bin_path("ata")])
    return gsm, ata


def test_usb_modem_at_115200_with_flow_control(procs, root):
    gsm, ata = start_box(procs, root, {"GSM_TTY": USB, "GSM_BAUD": 115200, "GSM_RTSCTS": 1},
                         ["--baud", "115200"])
    zeqtest.wait_until(lambda: root.syscfg("GSM_MODEL") == "GTM900B", timeout=10.0,
                       what="the module's model read")
    st = gsm.state()
    assert (st["speed"], st["rtscts"]) == ("115200", "1")
    assert not root.p("/dev/ttyS0").exists()
    assert not any(t.startswith("#wrong speed") for _, t in gsm.log())


def test_modem_at_another_speed_hears_nothing(procs, root):
    gsm, ata = start_box(procs, root, {}, ["--baud", "115200"])
    gsm.wait_cmd(r"#wrong speed 9600", timeout=10.0)
    assert gsm.state()["speed"] == "9600"
    assert not root.syscfg("GSM_MODEL")
