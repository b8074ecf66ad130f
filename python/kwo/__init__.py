"""Compression and decompression in the kwo format, shaped like gzip, bz2 and lzma.

kwo is a fast LZ77-family compressor: this module reaches its C library. It writes and reads
kwo frames, the self-describing format of the ``kwo`` command-line tool, so that what one
writes the other reads::

    import kwo

    frame = kwo.compress(data)              # one frame, the bytes `kwo -c` writes
    assert kwo.decompress(frame) == data    # every frame of the input, as `kwo -d` reads

    with kwo.open("log.kwo", "wt") as f:    # a file object, as gzip.open gives
        f.write("line\\n")

Incremental work goes through KwoCompressor and KwoDecompressor, which have the methods and
attributes of bz2.BZ2Compressor and lzma.LZMADecompressor; kwo.block holds the raw block calls
for callers that store sizes themselves. Every failure to decode raises KwoError.

The C library does the work with the interpreter lock released, so threads compress in
parallel; ``workers`` in compress() and decompress() also spreads the blocks of one frame over
threads, with the same bytes for any count.
"""

from ._kwo import (
    MAX_LEVEL,
    MIN_LEVEL,
    MAX_WORKERS,
    KwoCompressor,
    KwoDecompressor,
    KwoError,
    compress,
    decompress,
    library_version,
)
from ._file import KwoFile, open
from . import block

BLOCK_SIZES = (65536, 262144, 1048576, 4194304)
"""The block sizes a frame can have, in bytes; the default is the largest."""

__version__ = library_version

__all__ = [
    "BLOCK_SIZES",
    "MAX_LEVEL",
    "MIN_LEVEL",
    "MAX_WORKERS",
    "KwoCompressor",
    "KwoDecompressor",
    "KwoError",
    "KwoFile",
    "block",
    "compress",
    "decompress",
    "open",
]
