"""Shared fixtures of the Python module's tests: sample data and the command-line tool.

The interop tests run the tool built from the same tree: KWO_TOOL names it (CI sets it), else
build/kwo at the top of the tree is used when it exists. When KWO_TOOL is set and does not
name a program, the tests fail rather than skip, so that CI never passes without them.
"""

import os
import random
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def sample(size, seed=1):
    """Compressible data of `size` bytes: words from a small vocabulary with random bytes among
    them, the same for the same arguments."""
    rng = random.Random(seed)
    words = [bytes(rng.randrange(97, 123) for _ in range(rng.randrange(2, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.05:
            out += rng.randbytes(rng.randrange(1, 40))
        else:
            out += rng.choice(words) + b" "
    return bytes(out[:size])


@pytest.fixture(scope="session")
def tool():
    named = os.environ.get("KWO_TOOL")
    path = Path(named) if named else ROOT / "build" / "kwo"
    if not (path.is_file() and os.access(path, os.X_OK)):
        if named:
            pytest.fail(f"KWO_TOOL={named} is not a program")
        pytest.skip("no kwo tool built at build/kwo (set KWO_TOOL)")

    def run(*args, data=b"", check=True):
        done = subprocess.run([str(path), *args], input=data, capture_output=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"kwo {' '.join(args)} failed ({done.returncode}): {done.stderr.decode()}")
        return done

    run.path = path
    return run
