"""A stand-in for the two calls of huggingface_hub the speech worker makes: the file list
with sizes (HfApi().model_info(..., files_metadata=True).siblings) and snapshot_download
into a local folder. It "downloads" small files, slowly enough for progress to be seen.

  FAKE_HF_LOG     a file; one JSON line per call
  FAKE_HF_FAIL    snapshot_download raises with this text
  FAKE_HF_SECONDS how long the download takes (default 0)
"""
import json
import os
import time

FILES = {"config.json": 2000, "model.safetensors": 300000, "speech_tokenizer/model.safetensors": 100000}


def _log(obj):
    path = os.environ.get("FAKE_HF_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(obj) + "\n")


class RepoSibling:
    def __init__(self, rfilename, size):
        self.rfilename = rfilename
        self.size = size


class ModelInfo:
    def __init__(self, repo_id, siblings):
        self.id = repo_id
        self.siblings = siblings


class HfApi:
    def model_info(self, repo_id, revision=None, files_metadata=False, **kwargs):
        _log({"call": "model_info", "repo_id": repo_id, "revision": revision})
        return ModelInfo(repo_id, [RepoSibling(k, v if files_metadata else None) for k, v in FILES.items()])


def snapshot_download(repo_id, revision=None, local_dir=None, **kwargs):
    _log({"call": "snapshot_download", "repo_id": repo_id, "revision": revision, "local_dir": local_dir})
    if os.environ.get("FAKE_HF_FAIL"):
        raise OSError(os.environ["FAKE_HF_FAIL"])
    seconds = float(os.environ.get("FAKE_HF_SECONDS") or 0)
    for i, (name, size) in enumerate(FILES.items()):
        path = os.path.join(local_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\0" * size)
        time.sleep(seconds / len(FILES))
    return local_dir
