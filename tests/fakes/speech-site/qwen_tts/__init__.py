"""A stand-in for the qwen-tts package: the same names and call shapes as its published
interface (Qwen3TTSModel.from_pretrained, create_voice_clone_prompt,
generate_voice_clone returning a list of waveforms and the sample rate), but every text is
"spoken" as a tone as long as a calm reader would take (15 characters a second).

Steered through the environment:
  FAKE_TTS_LOG    a file; one JSON line per generation call: {"texts": [...], "max_new_tokens": N}
  FAKE_TTS_ODD    texts containing this word come out 4 times too long on their first take
  FAKE_TTS_FAIL   generation raises RuntimeError with this text
  FAKE_TTS_DELAY  seconds each generation call takes
"""
import json
import os
import time

import numpy as np

RATE = 24000
_CALLS = {}


class VoiceClonePromptItem:
    def __init__(self, ref_code, ref_text):
        self.ref_code = ref_code
        self.ref_text = ref_text


class Qwen3TTSModel:
    def __init__(self, path, kwargs):
        self.path = path
        self.kwargs = kwargs

    @classmethod
    def from_pretrained(cls, pretrained_model_name_or_path, **kwargs):
        if not os.path.isdir(pretrained_model_name_or_path):
            raise OSError("no model at %s" % pretrained_model_name_or_path)
        return cls(pretrained_model_name_or_path, kwargs)

    def create_voice_clone_prompt(self, ref_audio, ref_text=None, x_vector_only_mode=False):
        audio, rate = ref_audio if isinstance(ref_audio, tuple) else (None, None)
        if audio is None or len(audio) == 0 or not ref_text:
            raise ValueError("a reference clip and its transcript are needed")
        return [VoiceClonePromptItem(ref_code=np.asarray(audio)[:10], ref_text=ref_text)]

    def generate_voice_clone(self, text, language=None, ref_audio=None, ref_text=None,
                             voice_clone_prompt=None, x_vector_only_mode=False, **kwargs):
        texts = [text] if isinstance(text, str) else list(text)
        if voice_clone_prompt is None and ref_audio is None:
            raise ValueError("voice_clone_prompt or ref_audio is needed")
        log = os.environ.get("FAKE_TTS_LOG")
        if log:
            with open(log, "a") as f:
                f.write(json.dumps({"texts": texts, "language": language,
                                    "max_new_tokens": kwargs.get("max_new_tokens")}) + "\n")
        if os.environ.get("FAKE_TTS_FAIL"):
            raise RuntimeError(os.environ["FAKE_TTS_FAIL"])
        delay = float(os.environ.get("FAKE_TTS_DELAY") or 0)
        if delay:
            time.sleep(delay)
        odd = os.environ.get("FAKE_TTS_ODD")
        wavs = []
        for t in texts:
            seconds = max(len(t) / 15.0, 0.3)
            _CALLS[t] = _CALLS.get(t, 0) + 1
            if odd and odd in t and _CALLS[t] == 1:
                seconds *= 4
            n = int(RATE * seconds)
            freq = 180 + (sum(map(ord, t)) % 200)
            tone = 0.3 * np.sin(2 * np.pi * freq * np.arange(n) / RATE)
            # Quiet lead-in and tail, as a real take has, for the trimming to find.
            pad = np.zeros(int(RATE * 0.3))
            wavs.append(np.concatenate([pad, tone, pad]).astype(np.float32))
        return wavs, RATE
