"""SMS administration end to end: the GSM module simulator delivers the SMS
(+CMT and its text) to a real ata, which answers through AT+CMGS, reboots
through its reboot setting and restores the store of its root."""
import time

from smskit import smsbox  # noqa: F401
from zeqtest import wait_until

PW = "Zq7-pass"


def test_info_reboot_and_reset(root, smsbox):
    root.write("/etc/zeq/syscfg.default",
               f"ADMIN_PASSWORD={PW}\nFACTORY=yes\nREBOOT_CMD=/sbin/reboot-count\n")
    b = smsbox(cfg={"ADMIN_PASSWORD": PW, "@version": "2.1.7", "@eth0_ip": "10.1.2.3",
                    "ENDPOINT_TYPE": "SIP", "SIP_PHONE_NUMBER": "8001", "SMS_MODE": "RELAY"})
    # Written in lower case, answered to the quoted sender, ended by Ctrl-Z.
    b.sms("+4930111", "info")
    wait_until(lambda: b.sent(), what="the status report sent")
    assert b.sent() == [("+4930111", "2.1.7\\x0a LAN=10.1.2.3\\x0a PC=\\x0a PROTOCAL=SIP\\x0a NUM=8001"
                                     "\\x0a STATUS=LOGOUT\\x0a ")]
    cmds = b.gsm.commands()
    i = cmds.index('AT+CMGS="+4930111"')
    assert cmds[i + 1].endswith("\\x1a")

    b.sms("+4930111", "REBOOT wrong")
    b.ata.wait_log(r"wrong admin password \(1 of 5\)")
    b.sms("+4930111", f"REBOOT {PW[:-1]}")
    b.ata.wait_log(r"wrong admin password \(2 of 5\)")
    b.sms("+4930111", f"REBOOT {PW}")
    wait_until(lambda: b.reboots() == ["reboot"], what="one reboot")
    assert root.syscfg("SIP_PHONE_NUMBER") == "8001"

    b.sms("+4930111", f"reset {PW}")
    b.ata.wait_log(r"reseting\.\.\.")
    wait_until(lambda: root.syscfg("FACTORY") == "yes", what="the factory store back")
    assert root.syscfg("SIP_PHONE_NUMBER") is None
    wait_until(lambda: len(b.reboots()) == 2, what="the reboot after the reset")

    log = b.ata.log()
    assert PW not in log and PW[:-1] not in log
    # The texts are the owner's: the log tells only sender and length.
    assert "SMS from +4930111, 15 characters" in log and "REBOOT" not in log


def test_five_wrong_passwords_lock_out_and_strangers_are_not_heard(root, smsbox):
    b = smsbox(cfg={"ADMIN_PASSWORD": PW, "SMS_ADMIN_SENDERS": "+4930111,+4930222"})
    b.sms("+4930999", f"REBOOT {PW}")
    b.ata.wait_log(r"REBOOT from a sender not in SMS_ADMIN_SENDERS ignored")
    b.sms("+4930999", "INFO")
    b.ata.wait_log(r"INFO from a sender not in SMS_ADMIN_SENDERS ignored")
    for i in range(5):
        b.sms("+4930222", f"RESET guess{i}")
    b.ata.wait_log(r"5 wrong admin passwords: RESET and REBOOT locked for 3600 s")
    b.sms("+4930111", f"REBOOT {PW}")
    b.ata.wait_log(r"REBOOT refused: locked out")
    time.sleep(0.3)
    assert b.reboots() == []
    assert b.sent() == []
