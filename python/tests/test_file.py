"""kwo.open and kwo.KwoFile: modes, text, seeking, the standard library's users, failures."""

import io
import os
import shutil
import struct
import tarfile

import pytest

import kwo
from conftest import sample


def test_write_then_read_in_binary(tmp_path):
    data = sample(5_000_000, seed=31)
    path = tmp_path / "data.kwo"
    with kwo.open(path, "wb") as f:
        for i in range(0, len(data), 300_000):
            f.write(data[i : i + 300_000])
        assert f.tell() == len(data)
    assert path.read_bytes() == kwo.compress(data)
    with kwo.open(path) as f:
        assert f.read() == data
    with kwo.open(str(path), "rb") as f:
        assert f.read(10) == data[:10]
        some = f.read1(5)
        assert some and data[10:].startswith(some)
        assert data[10 + len(some) :].startswith(f.peek(1))


def test_the_tool_reads_what_the_file_writes_and_back(tool, tmp_path):
    data = sample(600_000, seed=32)
    path = tmp_path / "a.kwo"
    with kwo.open(path, "wb", level=9, linked=True) as f:
        f.write(data)
    assert tool("-d", "-c", "-q", str(path)).stdout == data
    (tmp_path / "b").write_bytes(data)
    tool("-q", "-f", str(tmp_path / "b"), str(tmp_path / "b.kwo"))
    with kwo.open(tmp_path / "b.kwo") as f:
        assert f.read() == data


@pytest.mark.parametrize("newline", [None, "", "\r\n"])
def test_text_mode_and_lines(tmp_path, newline):
    text = "".join(f"line {i}: é ü ∑\n" for i in range(20_000))
    path = tmp_path / "text.kwo"
    with kwo.open(path, "wt", encoding="utf-8", newline=newline) as f:
        f.write(text)
    with kwo.open(path, "rt", encoding="utf-8", newline=newline) as f:
        lines = f.readlines()
    assert "".join(lines).replace("\r\n", "\n") == text
    assert len(lines) == 20_000


def test_append_adds_a_frame_and_reading_joins_them(tmp_path):
    path = tmp_path / "log.kwo"
    for part in (b"first\n", b"second\n"):
        with kwo.open(path, "ab") as f:
            f.write(part)
    with kwo.open(path, "at", encoding="ascii") as f:
        f.write("third\n")
    with kwo.open(path) as f:
        assert f.read() == b"first\nsecond\nthird\n"


def test_exclusive_creation(tmp_path):
    path = tmp_path / "x.kwo"
    with kwo.open(path, "xb") as f:
        f.write(b"once")
    with pytest.raises(FileExistsError):
        kwo.open(path, "xb")
    assert kwo.decompress(path.read_bytes()) == b"once"


def test_a_failed_with_block_leaves_no_file(tmp_path):
    new, old, claimed = tmp_path / "new.kwo", tmp_path / "old.kwo", tmp_path / "claimed.kwo"
    old.write_bytes(kwo.compress(b"before"))
    appended = tmp_path / "appended.kwo"
    appended.write_bytes(kwo.compress(b"kept"))
    for path, mode in ((new, "wb"), (old, "wb"), (claimed, "xb"), (appended, "ab")):
        with pytest.raises(RuntimeError):
            with kwo.open(path, mode) as f:
                f.write(sample(5_000_000))  # a whole block is on disk already
                raise RuntimeError("the producer failed")
    assert not new.exists() and not claimed.exists()
    assert kwo.decompress(old.read_bytes()) == b"before"
    assert kwo.decompress(appended.read_bytes()) == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appended.kwo", "old.kwo"]


def test_a_failed_write_is_never_reported_as_success(tmp_path):
    class Failing(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError("disk full")

    path = tmp_path / "out.kwo"
    f = kwo.KwoFile(path, "wb")
    f._fp = Failing()  # the file's writes fail from now on
    with pytest.raises(OSError):
        f.write(sample(5_000_000))
    with pytest.raises(OSError):
        f.close()
    assert list(tmp_path.iterdir()) == []


def test_file_objects_in_both_directions():
    data = sample(100_000, seed=33)
    buffer = io.BytesIO()
    with kwo.KwoFile(buffer, "wb") as f:
        f.write(data)
    assert buffer.getvalue() == kwo.compress(data)
    buffer.seek(0)
    with kwo.KwoFile(buffer) as f:
        assert f.read() == data


def test_copyfileobj_both_ways(tmp_path):
    data = sample(9_000_000, seed=34)
    (tmp_path / "in").write_bytes(data)
    with open(tmp_path / "in", "rb") as src, kwo.open(tmp_path / "in.kwo", "wb") as dst:
        shutil.copyfileobj(src, dst)
    with kwo.open(tmp_path / "in.kwo") as src, open(tmp_path / "out", "wb") as dst:
        shutil.copyfileobj(src, dst)
    assert (tmp_path / "out").read_bytes() == data


@pytest.mark.parametrize("read_mode", ["r:", "r|"])
def test_tarfile_over_a_kwo_file(tmp_path, read_mode):
    members = {f"dir/file{i}.txt": sample(30_000 * i + 7, seed=i) for i in range(4)}
    archive = tmp_path / "archive.tar.kwo"
    with kwo.open(archive, "wb") as raw, tarfile.open(fileobj=raw, mode="w") as tar:
        for name, content in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))
    with kwo.open(archive) as raw, tarfile.open(fileobj=raw, mode=read_mode) as tar:
        found = {m.name: tar.extractfile(m).read() for m in tar}
    assert found == members


def test_seek_and_tell(tmp_path):
    data = sample(3_000_000, seed=35)
    path = tmp_path / "s.kwo"
    path.write_bytes(kwo.compress(data[:1_000_000], block_size=65536) + kwo.compress(data[1_000_000:]))
    with kwo.open(path) as f:
        assert f.seekable()
        assert f.seek(2_500_000) == 2_500_000 and f.read(100) == data[2_500_000:2_500_100]
        assert f.seek(10) == 10 and f.read(100) == data[10:110]
        assert f.seek(-50, io.SEEK_END) == len(data) - 50 and f.read() == data[-50:]
        f.seek(999_990)
        assert f.tell() == 999_990 and f.read(20) == data[999_990:1_000_010]


def test_skippable_frames_and_trailing_data_as_the_tool_reads_them(tmp_path):
    skip = struct.pack("<II", 0x184D2A50, 4) + b"meta"
    path = tmp_path / "t.kwo"
    path.write_bytes(skip + kwo.compress(b"one") + skip + kwo.compress(b"two") + skip + b"trailing garbage")
    with kwo.open(path) as f:
        assert f.read() == b"onetwo"


def test_modes_and_arguments():
    with pytest.raises(ValueError):
        kwo.open("x", "rw")
    with pytest.raises(ValueError):
        kwo.open("x", "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        kwo.open("x", "wtb")
    with pytest.raises(TypeError):
        kwo.KwoFile(42)
    with pytest.raises(ValueError):
        kwo.KwoFile(io.BytesIO(), "wb", level=99)
    with pytest.raises(ValueError):
        kwo.KwoFile(io.BytesIO(), workers=-1)
    f = kwo.KwoFile(io.BytesIO(), "wb")
    assert f.writable() and not f.readable() and not f.seekable()
    with pytest.raises(io.UnsupportedOperation):
        f.read()
    f.close()
    assert f.closed
    with pytest.raises(ValueError):
        f.write(b"late")
    f.close()  # a second close does nothing


def test_an_empty_file_reads_as_empty(tmp_path):
    (tmp_path / "empty").write_bytes(b"")
    with kwo.open(tmp_path / "empty") as f:
        assert f.read() == b""


def test_permissions_are_those_of_a_new_file(tmp_path):
    path = tmp_path / "p.kwo"
    with kwo.open(path, "wb") as f:
        f.write(b"x")
    with open(tmp_path / "plain", "wb"):
        pass
    assert os.stat(path).st_mode == os.stat(tmp_path / "plain").st_mode


@pytest.mark.parametrize("damage", ["cut", "flip", "stray-bytes", "trailing"])
def test_reading_a_whole_large_file_reports_damage(tmp_path, damage):
    data = sample(3_000_000, seed=36)
    frame = bytearray(kwo.compress(data[:2_000_000]) + kwo.compress(data[2_000_000:]))
    if damage == "cut":
        frame = frame[:-100]
    elif damage == "flip":
        frame[len(frame) // 3] ^= 0x40
    elif damage == "stray-bytes":
        frame += b"\x04\x22"
    else:
        frame += b"not a frame at all"
    path = tmp_path / "big.kwo"
    path.write_bytes(frame)
    with kwo.open(path) as f:
        if damage == "trailing":
            assert f.read() == data
        else:
            with pytest.raises(kwo.KwoError):
                f.read()


@pytest.mark.parametrize("workers", [1, 3, 0])
def test_workers_read_the_same_bytes(tmp_path, workers):
    data = sample(6_000_000, seed=37)
    path = tmp_path / "w.kwo"
    path.write_bytes(kwo.compress(data, block_size=262144) + kwo.compress(data[:1000]) + b"trailing")
    with kwo.open(path, workers=workers) as f:
        assert f.read(1000) == data[:1000]
        assert f.read() == data[1000:] + data[:1000]
    with kwo.open(path, workers=workers) as f:
        assert f.read() == data + data[:1000]
