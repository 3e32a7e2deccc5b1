"""Voice through the whole box, heard by tone: baresip as the SIP phone, the
GSM simulator's far party on the board simulator's DSP channel, mg moving
the RTP in and out of that channel, ata's prompts and the software DTMF
detector on the capture device."""
import pytest

import zeqtest
from voicekit import Baresip, FAR_WAV, at_8k, holds_dtmf, holds_prompt, prompt_samples, tone_runs, voice_box, wait_hears

FIXED_PSTN = "5550100"
CALLER = "5551234"


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    yield from voice_box(tmp_path_factory, "voice")


@pytest.fixture
def carol(box):
    """A second phone in the box's root that rings until told to answer."""
    return Baresip(box.procs, box.root, user="carol", freq=440, auto_answer=False)


def test_voip_to_gsm_ring_back_voice_both_ways_and_gsm_side_keys(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    box.far("tone 700")
    box.phone.dial(box.box_uri())
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    # The network's ring-back while the call alerts: 1 s on, 4 s off.
    def cadence():
        runs = tone_runs(at_8k(*box.phone.heard()), 425)
        ons = [i for i, r in enumerate(runs) if r[0]]
        return runs if len(ons) >= 2 else None
    runs = zeqtest.wait_until(cadence, timeout=12.0, what="two bursts of ring-back")
    first = next(i for i, r in enumerate(runs) if r[0])
    on, off = runs[first][1], runs[first + 1][1]
    assert 850 <= on <= 1150 and 3800 <= off <= 4200, runs
    box.gsm.ok("answer")
    box.phone.proc.mark()
    wait_hears("baresip", box.phone.heard, 700)
    wait_hears("the far party", box.far_heard, 440)
    # The GSM party's keys reach the software detector.
    box.ata.mark()
    box.gsm.ok("dtmf 1234 80 80")
    for k in "1234":
        box.ata.wait_log(rf"key={k} {k}", since_mark=True)
    line = box.mg.stats()["board"][0]
    assert line["connected"] and line["frames_in"] > 100 and line["frames_out"] > 100, line
    box.end_call()


def test_gsm_to_voip_with_the_voip_password_prompt_ring_back_and_in_band_keys(box, carol):
    prompt = prompt_samples("passwd.en_US")
    # A wrong password: the caller hears so and the call is released.
    box.reset(L1_FW_TO_VOIP_PASSWD="2468", L1_FW_NUM_TO_VOIP=box.phone_number())
    box.far("silence")
    box.gsm.ok(f"incoming {CALLER}")
    box.gsm.wait_cmd("ATA")
    zeqtest.wait_until(lambda: holds_prompt(at_8k(*box.far_heard()), prompt), timeout=10.0,
                       what="the far party hearing the password prompt")
    box.gsm.ok("dtmf 1111# 80 80")
    wrong = prompt_samples("wrong_pw.en_US")
    zeqtest.wait_until(lambda: holds_prompt(at_8k(*box.far_heard()), wrong), timeout=10.0,
                       what="the far party hearing the wrong-password prompt")
    box.gsm.wait_cmd("ATH", timeout=10.0)
    box.idle()
    # The right one: the call goes to a phone that rings until it answers.
    box.reset(L1_FW_TO_VOIP_PASSWD="2468", L1_FW_NUM_TO_VOIP=f"carol@127.0.0.1:{carol.port}")
    box.far("silence")
    box.gsm.ok(f"incoming {CALLER}")
    zeqtest.wait_until(lambda: holds_prompt(at_8k(*box.far_heard()), prompt), timeout=10.0,
                       what="the far party hearing the password prompt")
    box.gsm.ok("dtmf 2468# 80 80")
    carol.wait_incoming(timeout=15)

    # The board's ring-back toward the line: 425 Hz, 1 s on, 4 s off (the
    # first burst may lie under the "enter" prompt, which ends first).
    def cadence():
        runs = tone_runs(at_8k(*box.far_heard()), 425)
        for i in range(len(runs) - 2):
            if runs[i][0] and runs[i][1] >= 500 and runs[i + 2][0]:
                return runs[i][1], runs[i + 1][1], runs
        return None
    on, off, runs = zeqtest.wait_until(cadence, timeout=15.0, what="the far party hearing ring-back")
    assert 850 <= on <= 1150 and 3800 <= off <= 4200, runs
    carol.cmd("accept")
    carol.wait_connected(timeout=10)
    box.gsm.ok("source tone 700")
    wait_hears("carol", carol.heard, 700)
    wait_hears("the far party", box.far_heard, 440)
    box.hang_up()


def test_voip_to_gsm_with_the_pstn_password_typed_as_rfc4733(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN, L1_FW_TO_PSTN_PASSWD="1357")
    box.far("tone 700")
    box.phone.dial(box.box_uri())
    # The prompt tone toward the packet side: 1400 Hz, 200 ms on, 200 ms off.
    def prompt():
        runs = tone_runs(at_8k(*box.phone.heard()), 1400)
        ons = [r[1] for r in runs if r[0]]
        return runs if len(ons) >= 3 else None
    runs = zeqtest.wait_until(prompt, timeout=10.0, what="baresip hearing the password prompt")
    first = next(i for i, r in enumerate(runs) if r[0])
    assert all(150 <= r[1] <= 250 for r in runs[first + 1:first + 3]), runs
    for k in "1357#":
        box.phone.digit(k)
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};", timeout=10.0)
    box.gsm.ok("answer")
    wait_hears("baresip", box.phone.heard, 700)
    wait_hears("the far party", box.far_heard, 440)
    # In the call the phone's RFC 4733 key is played toward the GSM side by
    # the DSP; a key given to the module (AT+VTS) is heard by the far party
    # as a tone too.
    box.phone.digit("5")
    zeqtest.wait_until(lambda: holds_dtmf(at_8k(*box.far_heard())[-16000:], "5"), timeout=5.0,
                       what="the far party hearing DTMF 5")
    with open(box.root.p("/tmp/ipin0"), "w") as pipe:
        pipe.write("DTMF 7\n")
    box.gsm.wait_cmd(r"AT\+VTS=7", timeout=10.0)
    zeqtest.wait_until(lambda: holds_dtmf(at_8k(*box.far_heard())[-16000:], "7"), timeout=5.0,
                       what="the far party hearing DTMF 7")
    box.end_call()


def test_held_call_is_silent_for_the_gsm_party_and_voice_comes_back(box):
    # The agent's link here tells the line its call is held ("callstate
    # user,name,seconds since the call began", then "SCRI") without "music":
    # the GSM party hears the held phone, which is quiet.
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    box.far("tone 700")
    box.phone.dial(box.box_uri())
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("answer")
    wait_hears("the far party", box.far_heard, 440)
    box.ata.mark()
    box.phone.hold()
    box.ata.wait_log(r"(?m)callstate bob,,\d+$", since_mark=True)

    def quiet():
        rate, s = box.far_heard()
        tail = at_8k(rate, s)[-4000:]
        return len(tail) == 4000 and max(abs(x) for x in tail) < 200
    zeqtest.wait_until(quiet, timeout=10.0, what="the far party hearing the held call's silence")
    box.phone.resume()
    wait_hears("the far party", box.far_heard, 440)
    wait_hears("baresip", box.phone.heard, 700)
    box.end_call()


def test_busy_tone_of_the_network_before_the_busy_report(box):
    box.reset(L1_FW_NUM_TO_PSTN=FIXED_PSTN)
    box.far("silence")
    box.phone.proc.mark()
    box.phone.dial(box.box_uri())
    box.gsm.wait_cmd(rf"ATD{FIXED_PSTN};")
    box.gsm.ok("busy 2600")

    def bursts():
        runs = tone_runs(at_8k(*box.phone.heard()), 425)
        short = [r for r in runs[1:-1] if 400 <= r[1] <= 600]
        return runs if len([r for r in short if r[0]]) >= 2 and len([r for r in short if not r[0]]) >= 2 else None
    zeqtest.wait_until(bursts, timeout=10.0, what="baresip hearing busy tone (0.5 s on, 0.5 s off)")
    box.phone.proc.wait_log(r"terminated|closed", timeout=10, since_mark=True)
    box.idle()

