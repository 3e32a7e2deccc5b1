"""Voice through the whole box: the GSM box of test_gsm_calls (boardsim,
gsmsim, ata, mg, sipagent) with RFC 4733 digits, the prompts of the build
installed in its root, and baresip as the SIP phone. What each side hears
is checked by tone: baresip's decoded sound (its sndfile filter) and the GSM
far party's recording (gsmctl record)."""
import shutil
import sys
from pathlib import Path

import zeqtest
from mgproto import alaw_to_linear, goertzel_ratio
from test_gsm_calls import GsmBox, running_box

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "interop"))
from phones import Baresip, hears, wav_tail  # noqa: E402

PROMPTS = Path(zeqtest.bin_path("ata")).parent.parent / "share" / "au"
FAR_WAV = "/tmp/far.wav"


class VoiceBox(GsmBox):
    """A GsmBox whose agent negotiates RFC 4733 digits, with the built
    prompts under /usr/au of its root and a baresip phone (440 Hz)."""

    def __init__(self, root, procs):
        root.syscfg_set(LANG="en_US")
        super().__init__(root, procs, agent_args=("--obddtmf", "1"))
        shutil.copytree(PROMPTS, root.p("/usr/au"), dirs_exist_ok=True)
        self.phone = Baresip(procs, root, user="bob", freq=440)
        self.gsm.ok("reg 1")
        zeqtest.wait_until(lambda: root.syscfg("GSM_STATUS") == "LOGIN", timeout=15.0,
                           what="GSM_STATUS=LOGIN")

    def box_uri(self):
        return f"sip:100@127.0.0.1:{self.port}"

    def phone_number(self):
        return f"bob@127.0.0.1:{self.phone.port}"

    def far(self, source="tone 700"):
        """The far party of the next call: its source, a fresh recording."""
        self.gsm.ok(f"source {source}")
        self.root.p(FAR_WAV).unlink(missing_ok=True)
        self.gsm.ok(f"record {FAR_WAV}")

    def far_heard(self):
        """Rate and samples the far party recorded."""
        return wav_tail(self.root.p(FAR_WAV))

    def end_call(self):
        self.phone.hang_up()
        self.idle()
        self.gsm.ok("record stop")


def voice_box(tmp_path_factory, name):
    yield from running_box(tmp_path_factory, name, factory=VoiceBox)


def hears_now(rate, samples, freq, sec=1.0):
    """True when the last sec seconds of the samples hold the tone."""
    n = int(rate * sec)
    return rate > 0 and len(samples) >= n and hears(rate, samples[-n:], freq, skip=0)


def wait_hears(what, heard, freq, timeout=10.0):
    """Waits until the last second of what heard() gives holds the tone."""
    return zeqtest.wait_until(lambda: hears_now(*heard(), freq), timeout, what=f"{what} hearing {freq} Hz")


def at_8k(rate, samples):
    if rate in (0, 8000):
        return samples
    step = rate / 8000
    return [samples[int(k * step)] for k in range(int(len(samples) / step))]


def tone_runs(samples, freq, block=80):
    """(on, ms) runs of the tone in 10 ms blocks of 8 kHz samples."""
    runs = []
    for i in range(0, len(samples) - block + 1, block):
        s = samples[i:i + block]
        loud = max(abs(x) for x in s) > 800
        on = loud and goertzel_ratio(s, freq) > 0.5
        if runs and runs[-1][0] == on:
            runs[-1][1] += 10
        else:
            runs.append([on, 10])
    return runs


def prompt_samples(name):
    """The prompt file as linear samples (A-law decoded)."""
    data = (PROMPTS / name).read_bytes()
    return [alaw_to_linear(b) for b in data]


def holds_prompt(samples, prompt, chunk=800):
    """True when a chunk of the prompt's samples (100 ms from its middle)
    lies in the samples as it was played."""
    if len(prompt) < chunk:
        return False
    mid = len(prompt) // 2
    want = prompt[mid:mid + chunk]
    n = len(want)
    first = want[0]
    for i in range(len(samples) - n + 1):
        if samples[i] == first and samples[i:i + n] == want:
            return True
    return False


DTMF_FREQS = {"1": (697, 1209), "2": (697, 1336), "3": (697, 1477), "4": (770, 1209), "5": (770, 1336),
              "6": (770, 1477), "7": (852, 1209), "8": (852, 1336), "9": (852, 1477), "*": (941, 1209),
              "0": (941, 1336), "#": (941, 1477)}


def holds_dtmf(samples, key, block=400):
    """True when some 50 ms of the samples hold the key's two tones."""
    lo, hi = DTMF_FREQS[key]
    for i in range(0, len(samples) - block, block // 2):
        b = samples[i:i + block]
        if goertzel_ratio(b, lo) > 0.15 and goertzel_ratio(b, hi) > 0.15:
            return True
    return False
