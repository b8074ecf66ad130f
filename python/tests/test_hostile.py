"""Hostile input: every decoder of the module takes any byte string and reports malformed input
as kwo.KwoError, never a crash, a hang or another exception."""

import io
import random
import struct

import pytest

import kwo
from conftest import sample

DATA = sample(300_000, seed=41)
FRAMES = {
    "fast": kwo.compress(DATA, block_size=65536),
    "linked": kwo.compress(DATA, linked=True, block_size=65536, block_checksum=True),
    "sized": kwo.compress(DATA, content_size=True, level=9),
    "small": kwo.compress(DATA[:300]),
}


def flipped(frame, position, mask=0x5A):
    damaged = bytearray(frame)
    damaged[position % len(damaged)] ^= mask
    return bytes(damaged)


def hostile_inputs():
    rng = random.Random(42)
    cases = []
    for name, frame in FRAMES.items():
        for cut in (1, 3, 4, 5, 6, 7, len(frame) // 2, len(frame) - 4, len(frame) - 1):
            cases.append((f"{name}-cut-{cut}", frame[:cut]))
        for position in (4, 5, 6, 7, 11, len(frame) // 3, len(frame) - 2):
            cases.append((f"{name}-flip-{position}", flipped(frame, position)))
        cases.append((f"{name}-checksum", flipped(frame, len(frame) - 1, 0x01)))
    for size in (1, 2, 3, 4, 8, 100, 70_000):
        cases.append((f"random-{size}", rng.randbytes(size)))
        cases.append((f"random-after-magic-{size}", b"\x04\x22\x4d\x18" + rng.randbytes(size)))
    cases += [
        ("stored-block-too-large", b"\x04\x22\x4d\x18\x40\x40\xc0" + struct.pack("<I", 0x80000000 | 70_000) + b"x"),
        ("huge-content-size", kwo.compress(b"abc", content_size=True)[:6] + b"\xff" * 8 + b"\x00" * 10),
        ("skippable-cut", struct.pack("<II", 0x184D2A50, 1000) + b"short"),
        ("skippable-size-cut", struct.pack("<I", 0x184D2A50) + b"\x01"),
        ("frame-then-stray-bytes", FRAMES["small"] + b"\x04\x22"),
        ("frame-then-cut-frame", FRAMES["small"] + FRAMES["fast"][:100]),
        ("legacy-stream", b"\x02\x21\x4c\x18" + b"\x00" * 8),
    ]
    return cases


CASES = hostile_inputs()


def decoded_or_error(call):
    """The result of a decoder, or KwoError; any other exception fails the test."""
    try:
        return call()
    except kwo.KwoError as error:
        assert str(error)
        return error


def read_all_incrementally(data):
    """Every stream of data through KwoDecompressor objects, in small pieces and outputs."""
    out = []
    while data:
        d = kwo.KwoDecompressor()
        for i in range(0, len(data), 4099):
            out.append(d.decompress(data[i : i + 4099], max_length=65536))
            while not d.needs_input and not d.eof:
                out.append(d.decompress(b"", max_length=65536))
            if d.eof:
                break
        if not d.eof:
            raise kwo.KwoError("Unfinished stream")
        data = d.unused_data
    return b"".join(out)


@pytest.mark.parametrize("name,data", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize(
    "decoder",
    [
        lambda data: kwo.decompress(data),
        lambda data: kwo.decompress(data, workers=3),
        read_all_incrementally,
        lambda data: kwo.KwoFile(io.BytesIO(data)).read(),
    ],
    ids=["decompress", "decompress-workers", "decompressor", "file"],
)
def test_malformed_input_raises_kwo_error(name, data, decoder):
    # Every case is damaged where a check sees it (all frames carry a content checksum), so
    # each must be refused.
    assert isinstance(decoded_or_error(lambda: decoder(data)), kwo.KwoError)


@pytest.mark.parametrize("name,data", CASES, ids=[c[0] for c in CASES])
def test_every_decoder_agrees(name, data):
    outcomes = [decoded_or_error(lambda: kwo.decompress(data)),
                decoded_or_error(lambda: kwo.decompress(data, workers=3)),
                decoded_or_error(lambda: kwo.KwoFile(io.BytesIO(data)).read())]
    kinds = [type(o) for o in outcomes]
    assert len(set(kinds)) == 1, (name, outcomes)
    if isinstance(outcomes[0], bytes):
        assert outcomes[0] == outcomes[1] == outcomes[2]
    else:
        assert str(outcomes[0]) == str(outcomes[1]), (name, outcomes)


@pytest.mark.parametrize("seed", range(30))
def test_random_blocks_never_crash(seed):
    rng = random.Random(seed)
    block = kwo.block.compress(DATA[: rng.randrange(1, 100_000)])
    damaged = bytearray(block)
    for _ in range(rng.randrange(1, 5)):
        damaged[rng.randrange(len(damaged))] = rng.randrange(256)
    for data in (bytes(damaged), block[: rng.randrange(len(block))], rng.randbytes(rng.randrange(1, 3000))):
        decoded_or_error(lambda: kwo.block.decompress(data, 100_000))
        decoded_or_error(lambda: kwo.block.decompress(data, 100_000, dictionary=DATA[:70_000]))
