"""KwoCompressor and KwoDecompressor: the bz2/lzma incremental API over one frame."""

import lzma
import struct

import pytest

import kwo
from conftest import sample


def pieces(data, size):
    return [data[i : i + size] for i in range(0, len(data), size)] or [b""]


def compress_in_pieces(data, size, **options):
    c = kwo.KwoCompressor(**options)
    return b"".join(c.compress(p) for p in pieces(data, size)) + c.flush()


@pytest.mark.parametrize("size", [0, 500, 4_194_304, 4_194_305, 9_000_000])
@pytest.mark.parametrize("options", [{}, dict(linked=True, level=3), dict(block_size=65536, block_checksum=True)],
                         ids=repr)
def test_the_bytes_are_kwo_compress_whatever_the_pieces(size, options):
    data = sample(size, seed=11)
    expected = kwo.compress(data, **options)
    for piece in (1_000_003, 65536, 4_194_304, max(size, 1)):
        assert compress_in_pieces(data, piece, **options) == expected


def test_the_frame_is_the_tools(tool):
    data = sample(5_000_000, seed=12)
    assert compress_in_pieces(data, 777_777, linked=True) == tool("-c", "-q", "-BD", data=data).stdout


def test_a_flushed_compressor_is_spent():
    c = kwo.KwoCompressor()
    c.flush()
    with pytest.raises(ValueError):
        c.compress(b"more")
    with pytest.raises(ValueError):
        c.flush()


def test_decompressor_follows_lzma_with_max_length():
    data = sample(3_000_000, seed=13)
    frame = kwo.compress(data, block_size=65536)
    trailing = b"next stream"
    d = kwo.KwoDecompressor()
    assert not d.eof and d.needs_input and d.unused_data == b""
    assert d.decompress(frame[:100]) == b"" and d.needs_input  # no whole block yet
    out = [d.decompress(frame[100:200_000], max_length=10)]
    assert len(out[0]) == 10
    assert not d.needs_input  # the decoder holds more output
    rest = frame[200_000:] + trailing
    while not d.eof:
        chunk = d.decompress(rest, max_length=100_000)
        rest = b""
        assert len(chunk) <= 100_000
        out.append(chunk)
        if d.needs_input and not d.eof:
            pytest.fail("input ran out before the end of the frame")
    assert b"".join(out) == data
    assert d.unused_data == trailing
    assert not d.needs_input
    with pytest.raises(EOFError):
        d.decompress(b"")


@pytest.mark.parametrize("piece", [1, 7, 4096, 1 << 20])
def test_decompressor_takes_pieces_of_any_size(piece):
    data = sample(400_000, seed=14)
    frame = kwo.compress(data, linked=True, block_size=65536)
    d = kwo.KwoDecompressor()
    out = b"".join(d.decompress(p) for p in pieces(frame, piece))
    assert out == data and d.eof and d.unused_data == b""


def test_a_skippable_frame_is_a_stream_of_nothing():
    d = kwo.KwoDecompressor()
    assert d.decompress(struct.pack("<II", 0x184D2A5F, 3) + b"abc" + b"rest") == b""
    assert d.eof and d.unused_data == b"rest"


def test_code_written_for_lzma_runs_with_a_changed_import():
    # The usual loop over several streams, written for lzma's classes.
    def decompress_all(data, decompressor_class):
        results = []
        while data:
            d = decompressor_class()
            results.append(d.decompress(data))
            if not d.eof:
                raise EOFError
            data = d.unused_data
        return b"".join(results)

    def compress_all(parts, compressor_class):
        out = []
        for part in parts:
            c = compressor_class()
            out.append(c.compress(part) + c.flush())
        return b"".join(out)

    parts = [sample(n, seed=n) for n in (100, 70_000, 0)]
    for compressor_class, decompressor_class in ((lzma.LZMACompressor, lzma.LZMADecompressor),
                                                 (kwo.KwoCompressor, kwo.KwoDecompressor)):
        assert decompress_all(compress_all(parts, compressor_class), decompressor_class) == b"".join(parts)


def test_a_failed_decompressor_stays_failed():
    frame = bytearray(kwo.compress(sample(100_000)))
    frame[20] ^= 0xFF
    d = kwo.KwoDecompressor()
    with pytest.raises(kwo.KwoError):
        d.decompress(bytes(frame))
    with pytest.raises(kwo.KwoError):
        d.decompress(b"")
