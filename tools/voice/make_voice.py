#!/usr/bin/env python3
"""Makes the speech worker's reference voice: the transcript read by espeak-ng, written as
a WAV file (PCM, 16-bit, mono, 24,000 samples a second).

The voice is synthetic, so no person's voice is cloned; espeak-ng's output is ours to use.

  make_voice.py TRANSCRIPT OUT.wav
"""
import audioop
import subprocess
import sys
import tempfile
import wave


def main():
    transcript, out = sys.argv[1], sys.argv[2]
    with open(transcript, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        # A lower, slower male voice, closer to a storyteller than the default.
        subprocess.run(["espeak-ng", "-v", "en-gb", "-s", "140", "-p", "38", "-w", tmp.name, text], check=True)
        with wave.open(tmp.name, "rb") as w:
            channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
            frames = w.readframes(w.getnframes())
    if channels != 1:
        frames = audioop.tomono(frames, width, 0.5, 0.5)
    if width != 2:
        frames = audioop.lin2lin(frames, width, 2)
    frames, _ = audioop.ratecv(frames, 2, 1, rate, 24000, None)
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(24000)
        w.writeframes(frames)


if __name__ == "__main__":
    main()
