"""dovaren's speech worker.

Speaks a list of text segments in one cloned voice and writes them as one MP3 file. It
talks to the application through one JSON object a line: it says {"id": 0, "event":
"ready"} once, then answers every {"cmd": "render", "out": ..., "segments": [...], "id": N}
with "progress" lines and one "done" or "error" line carrying the same id.

Configuration comes from the environment: DV_MODELS_DIR, DV_VOICE_WAV, DV_VOICE_TXT
(required), DV_BACKEND ("torch" or "mlx", default torch), DV_REVISION (default: newest).
"""
import os
import sys

# Libraries print freely; the real standard output carries protocol lines only.
_PROTOCOL = sys.stdout
sys.stdout = sys.stderr

import json  # noqa: E402
import threading  # noqa: E402
import traceback  # noqa: E402

_LOCK = threading.Lock()

REPOS = {
    "torch": "Qwen/Qwen3-TTS-12Hz-1.7B-Base",
    "mlx": "mlx-community/Qwen3-TTS-12Hz-1.7B-Base-8bit",
}


def send(obj):
    line = json.dumps(obj, ensure_ascii=False)
    with _LOCK:
        _PROTOCOL.write(line + "\n")
        _PROTOCOL.flush()


def progress(rid, label, done, total):
    send({"id": rid, "event": "progress", "label": label, "done": done, "total": total})


class Failure(Exception):
    pass


def config():
    def need(name):
        value = os.environ.get(name, "")
        if not value:
            raise Failure("%s is not set" % name)
        return value

    return {
        "models": need("DV_MODELS_DIR"),
        "wav": need("DV_VOICE_WAV"),
        "txt": need("DV_VOICE_TXT"),
        "backend": os.environ.get("DV_BACKEND") or "torch",
        "revision": os.environ.get("DV_REVISION") or None,
    }


# ---- the model download ----------------------------------------------------------------

def folder_size(path):
    total = 0
    for root, _dirs, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


def fetch_model(cfg, rid):
    repo = REPOS[cfg["backend"]]
    folder = os.path.join(cfg["models"], repo.rsplit("/", 1)[-1])
    if os.path.exists(os.path.join(folder, ".complete")):
        return folder
    import huggingface_hub

    total = 0
    try:
        info = huggingface_hub.HfApi().model_info(repo, revision=cfg["revision"], files_metadata=True)
        total = sum((s.size or 0) for s in (info.siblings or []))
    except Exception:  # the sizes only feed the progress bar
        total = 0
    stop = threading.Event()

    def watch():
        while not stop.wait(1.0):
            progress(rid, "Downloading", folder_size(folder), total)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        # Plain files, not the hub cache's symbolic links.
        huggingface_hub.snapshot_download(repo_id=repo, revision=cfg["revision"], local_dir=folder)
    finally:
        stop.set()
        watcher.join(2.0)
    with open(os.path.join(folder, ".complete"), "w") as f:
        f.write(repo)
    return folder


# ---- engines -----------------------------------------------------------------------------

class TorchEngine:
    def __init__(self, folder, cfg):
        import numpy as np
        import soundfile as sf
        import torch
        from qwen_tts import Qwen3TTSModel

        cuda = torch.cuda.is_available()
        self.model = Qwen3TTSModel.from_pretrained(
            folder,
            device_map="cuda:0" if cuda else "cpu",
            dtype=torch.bfloat16 if cuda else torch.float32,
            attn_implementation="sdpa",
        )
        ref, ref_rate = sf.read(cfg["wav"], dtype="float32")
        with open(cfg["txt"], encoding="utf-8") as f:
            ref_text = f.read().strip()
        self.prompt = self.model.create_voice_clone_prompt(ref_audio=(np.asarray(ref), ref_rate), ref_text=ref_text)
        self.rate = 24000
        self.batch = 6
        if not cuda:
            self.batch = 1
        else:
            try:
                free, _total = torch.cuda.mem_get_info()
                if free < 4_000_000_000:
                    self.batch = 2
            except Exception:
                pass

    def speak(self, texts):
        import numpy as np

        budget = max(token_budget(t) for t in texts)
        wavs, rate = self.model.generate_voice_clone(
            text=list(texts),
            language=["English"] * len(texts),
            voice_clone_prompt=self.prompt,
            max_new_tokens=budget,
        )
        self.rate = int(rate)
        return [np.asarray(w, dtype=np.float32).reshape(-1) for w in wavs]


def token_budget(text):
    return int(min(2400, 60 + 1.7 * len(text)))


# ---- audio -------------------------------------------------------------------------------

def trim(x, rate):
    import numpy as np

    win = max(1, int(rate * 0.02))
    if len(x) < win:
        return x
    n = len(x) // win
    frames = x[: n * win].reshape(n, win)
    db = 20 * np.log10(np.sqrt(np.mean(frames * frames, axis=1) + 1e-12))
    loud = np.nonzero(db > -45)[0]
    if len(loud) == 0:
        return x
    start = max(0, loud[0] * win - int(rate * 0.04))
    end = min(len(x), (loud[-1] + 1) * win + int(rate * 0.14))
    return x[start:end]


def fade(x, rate):
    import numpy as np

    n = min(int(rate * 0.012), len(x) // 2)
    if n <= 0:
        return x
    x = x.copy()
    ramp = np.linspace(0.0, 1.0, n, dtype=np.float32)
    x[:n] *= ramp
    x[-n:] *= ramp[::-1]
    return x


def loudness(x):
    import numpy as np

    if len(x) < 480:
        return float(np.sqrt(np.mean(x * x) + 1e-12)) if len(x) else 0.0
    n = len(x) // 480
    frames = x[: n * 480].reshape(n, 480)
    rms = np.sqrt(np.mean(frames * frames, axis=1) + 1e-12)
    keep = rms[rms >= np.percentile(rms, 40)]
    return float(np.sqrt(np.mean(keep * keep)))


def even(x):
    gain = 10 ** (-20 / 20) / max(loudness(x), 0.00001)
    gain = min(max(gain, 10 ** (-5 / 20)), 10 ** (5 / 20))
    return x * gain


def final_level(x):
    import numpy as np

    voiced = x[np.abs(x) > 0.0001]
    x = x * (10 ** (-18 / 20) / max(loudness(voiced), 0.00001))
    if np.any(np.abs(x) > 0.97):
        x = 0.97 * np.tanh(x / 0.97)
    return x.astype(np.float32)


def off_by(take, text, rate):
    expected = max(len(text) / 15.0, 1.2)
    length = max(len(take) / float(rate), 0.05)
    return max(length / expected, expected / length)


def speak_batch(engine, texts):
    takes = [trim(t, engine.rate) for t in engine.speak(texts)]
    for i, text in enumerate(texts):
        limit = 2.2 if len(text) < 40 else 1.7
        for _ in range(2):
            ratio = off_by(takes[i], text, engine.rate)
            if ratio < limit:
                break
            print("odd take (%.1fx) of %r" % (ratio, text[:60]), file=sys.stderr)
            again = trim(engine.speak([text])[0], engine.rate)
            if off_by(again, text, engine.rate) < ratio:
                takes[i] = again
    return takes


# ---- requests ----------------------------------------------------------------------------

class Worker:
    def __init__(self, cfg):
        self.cfg = cfg
        self.engine = None

    def render(self, rid, req):
        import numpy as np
        import soundfile as sf

        segments = [s for s in (req.get("segments") or []) if str(s.get("text") or "").strip()]
        if not segments:
            raise Failure("there was nothing to say")
        out = req["out"]
        if self.engine is None:
            folder = fetch_model(self.cfg, rid)
            progress(rid, "Waking the voice", 0, 0)
            if self.cfg["backend"] != "torch":
                # Apple's MLX runs only on Apple silicon, which this program is not built for.
                raise Failure("the %s speech backend is not part of this build" % self.cfg["backend"])
            self.engine = TorchEngine(folder, self.cfg)
        engine = self.engine
        order = sorted(range(len(segments)), key=lambda i: -len(segments[i]["text"]))
        total = sum(len(s["text"]) for s in segments)
        done = 0
        progress(rid, "Speaking", 0, total)
        takes = {}
        for b in range(0, len(order), engine.batch):
            batch = order[b : b + engine.batch]
            spoken = speak_batch(engine, [segments[i]["text"].strip() for i in batch])
            for i, take in zip(batch, spoken):
                takes[i] = fade(take, engine.rate)
                done += len(segments[i]["text"])
            progress(rid, "Speaking", done, total)
        rate = engine.rate
        parts = [np.zeros(int(rate * 0.25), dtype=np.float32)]
        for i, s in enumerate(segments):
            parts.append(even(takes[i]).astype(np.float32))
            pause = float(s.get("pause") or 0) or 0.25
            parts.append(np.zeros(int(rate * pause), dtype=np.float32))
        audio = final_level(np.concatenate(parts))
        part = out + ".part"
        sf.write(part, audio, rate, format="MP3")
        os.replace(part, out)
        send({"id": rid, "event": "done", "seconds": round(len(audio) / float(rate), 2), "file": out})

    def handle(self, line):
        try:
            req = json.loads(line)
        except ValueError:
            return
        if not isinstance(req, dict):
            return
        rid = req.get("id", 0)
        try:
            cmd = req.get("cmd")
            if cmd == "render":
                self.render(rid, req)
            else:
                raise Failure("unknown command %s" % (cmd,))
        except Exception as e:  # one failed request leaves the worker serving
            traceback.print_exc(file=sys.stderr)
            send({"id": rid, "event": "error", "error": str(e) or type(e).__name__})


def main():
    cfg = config()
    worker = Worker(cfg)
    send({"id": 0, "event": "ready"})
    for line in sys.stdin:
        if line.strip():
            worker.handle(line)


if __name__ == "__main__":
    main()
