"""A stand-in for the few names of PyTorch the speech worker touches: the dtypes and the
CUDA queries. FAKE_TORCH_CUDA=1 reports a card with FAKE_TORCH_FREE bytes free."""
import os

float32 = "float32"
bfloat16 = "bfloat16"


class cuda:
    @staticmethod
    def is_available():
        return os.environ.get("FAKE_TORCH_CUDA") == "1"

    @staticmethod
    def mem_get_info():
        free = int(os.environ.get("FAKE_TORCH_FREE") or 8_000_000_000)
        return free, 16_000_000_000
