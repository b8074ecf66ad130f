"""The Dask example compresses a small folder on a local two-worker cluster into one stream."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import sample

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "compress_folder_dask.py"


def test_folder_compressed_on_a_cluster_is_one_stream_the_tool_restores(tool, tmp_path):
    pytest.importorskip("dask.distributed")
    folder = tmp_path / "folder"
    (folder / "sub").mkdir(parents=True)
    sizes = {"a.txt": 1000, "b.bin": 300_000, "empty": 0, "sub/c.txt": 150_001, "sub/d": 65536}
    for i, (name, size) in enumerate(sizes.items()):
        (folder / name).write_bytes(sample(size, seed=i))
    output = tmp_path / "folder.kwo"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), str(folder), str(output), "--piece-size", "65536", "--check-with", str(tool.path)],
        capture_output=True, text=True, timeout=240, env=env)
    assert done.returncode == 0, done.stderr
    assert "5 files, 516537 bytes, in 11 frames" in done.stdout
    joined = b"".join((folder / name).read_bytes() for name in sorted(sizes, key=lambda n: ("/" in n, n)))
    assert tool("-d", "-c", "-q", str(output)).stdout == joined
