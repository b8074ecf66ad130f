"""kwo.compress and kwo.decompress: round trips, the tool's bytes, workers, arguments."""

import struct

import pytest

import kwo
from conftest import sample

SIZES = [0, 1, 13, 1000, 65536, 65537, 300_000, 4_194_304, 9_000_001]


def skippable(payload, kind=0):
    return struct.pack("<II", 0x184D2A50 | kind, len(payload)) + payload


@pytest.mark.parametrize("size", SIZES)
def test_round_trip_of_every_size(size):
    data = sample(size)
    assert kwo.decompress(kwo.compress(data)) == data


@pytest.mark.parametrize(
    "options",
    [
        dict(level=2),
        dict(level=-5),
        dict(level=3),
        dict(level=9),
        dict(level=12, favor_decode_speed=True),
        dict(linked=True),
        dict(block_size=65536, linked=True, block_checksum=True),
        dict(block_size=262144, checksum=False),
        dict(block_size=1048576, content_size=True),
    ],
    ids=repr,
)
def test_round_trip_of_every_option(options):
    data = sample(1_500_000, seed=2)
    assert kwo.decompress(kwo.compress(data, **options)) == data


# The tool's options for the same frame as kwo.compress's keyword options.
TOOL_OPTIONS = [
    ([], {}),
    (["-2"], dict(level=2)),
    (["-9"], dict(level=9)),
    (["-12"], dict(level=12)),
    (["-BD"], dict(linked=True)),
    (["-B4", "-BX"], dict(block_size=65536, block_checksum=True)),
    (["-B5", "--no-frame-crc"], dict(block_size=262144, checksum=False)),
    (["-B6", "-BD", "-3"], dict(block_size=1048576, linked=True, level=3)),
    (["--favor-decSpeed", "-11"], dict(level=11, favor_decode_speed=True)),
]


# High levels are slow on large data: the small sizes cover them.
TOOL_CASES = [(t, o, size) for t, o in TOOL_OPTIONS for size in (0, 100, 200_000, 4_194_304, 5_000_000)
              if o.get("level", 1) < 9 or size < 1_000_000]


@pytest.mark.parametrize("tool_options,options,size", TOOL_CASES, ids=repr)
def test_bytes_are_the_tools(tool, tool_options, options, size):
    data = sample(size, seed=3)
    ours = kwo.compress(data, **options)
    assert ours == tool("-c", "-q", *tool_options, data=data).stdout
    assert tool("-d", "-c", "-q", data=ours).stdout == data


@pytest.mark.parametrize("size", [300_000, 5_000_000])
@pytest.mark.parametrize("linked", [False, True])
def test_content_size_is_the_tools(tool, tmp_path, size, linked):
    data = sample(size, seed=4)
    path = tmp_path / "data"
    path.write_bytes(data)
    ours = kwo.compress(data, content_size=True, linked=linked)
    assert ours == tool("-c", "-q", "--content-size", *(["-BD"] if linked else []), str(path)).stdout
    assert ours != kwo.compress(data, linked=linked)


@pytest.mark.parametrize("workers", [0, 2, 3, 8])
@pytest.mark.parametrize("options", [{}, dict(linked=True), dict(content_size=True, block_size=65536)], ids=repr)
def test_any_worker_count_gives_the_same_bytes(workers, options):
    data = sample(6_000_000, seed=5)
    one = kwo.compress(data, **options)
    assert kwo.compress(data, workers=workers, **options) == one
    assert kwo.decompress(one, workers=workers) == data


def test_decompress_reads_what_the_tool_reads(tool):
    a, b = sample(70_000, seed=6), sample(5_000_000, seed=7)
    frames = tool("-c", "-q", data=a).stdout + skippable(b"index", 3) + tool("-c", "-q", "-BD", data=b).stdout
    stream = skippable(b"") + frames + skippable(b"x" * 100, 15)
    assert kwo.decompress(stream) == a + b
    assert kwo.decompress(stream, workers=4) == a + b
    # Data after the last stream that starts no stream is ignored, as the tool does.
    assert tool("-d", "-c", "-q", data=stream + b"not a frame").stdout == a + b
    assert kwo.decompress(stream + b"not a frame") == a + b


def test_frames_of_the_module_concatenated_are_one_stream_for_the_tool(tool):
    parts = [sample(n, seed=n) for n in (0, 10, 100_000, 4_500_000)]
    stream = b"".join(kwo.compress(p, level=i % 3 + 1) for i, p in enumerate(parts))
    assert tool("-d", "-c", "-q", data=stream).stdout == b"".join(parts)
    assert tool("-t", "-q", data=stream).returncode == 0


def test_empty_input_decodes_to_nothing_as_for_the_tool(tool):
    assert kwo.decompress(b"") == b""
    assert tool("-d", "-c", "-q", data=b"").stdout == b""


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: kwo.compress(b"x", 13), ValueError),
        (lambda: kwo.compress(b"x", kwo.MIN_LEVEL - 1), ValueError),
        (lambda: kwo.compress(b"x", block_size=1000), ValueError),
        (lambda: kwo.compress(b"x", workers=-1), ValueError),
        (lambda: kwo.compress(b"x", workers=kwo.MAX_WORKERS + 1), ValueError),
        (lambda: kwo.decompress(b"x", workers=-1), ValueError),
        (lambda: kwo.compress("text"), TypeError),
        (lambda: kwo.decompress(None), TypeError),
        (lambda: kwo.compress(b"x", 1, 2), TypeError),
    ],
)
def test_bad_arguments_are_refused(call, error):
    with pytest.raises(error):
        call()


def test_any_bytes_like_input_is_taken():
    data = sample(10_000)
    frame = kwo.compress(bytearray(data))
    assert frame == kwo.compress(memoryview(data)) == kwo.compress(data)
    assert kwo.decompress(bytearray(frame)) == kwo.decompress(memoryview(frame)) == data
