"""Raw kwo blocks, for callers that store the sizes themselves.

A block is the compressed form of one buffer of at most 2113929216 bytes with nothing around
it: it records neither its own length nor the length of the data. Keep both (a message length
field, a page header) and give the decoded size back to decompress(). A frame (kwo.compress)
costs at least 11 bytes more and records everything itself; a block is the smallest encoding
of a short message, and reads with the C library's KWO_decodeSafe.

    packed = kwo.block.compress(message)
    assert kwo.block.decompress(packed, len(message)) == message

A dictionary (bytes typical of the messages; only its last 64 KB count) makes short messages
much smaller; decompress() must be given the same bytes.
"""

from ._kwo import block_compress as _compress
from ._kwo import block_compress_bound as _compress_bound
from ._kwo import block_decompress as _decompress

__all__ = ["compress", "compress_bound", "decompress"]


def compress(data, level=None, *, acceleration=None, dictionary=None):
    """Compress data into one block.

    level: 1 (the default) or 2 for the fast compressor, negative levels for faster and
    larger output (acceleration 1 - level), 3 to 12 for high compression. acceleration: the
    fast compressor's knob (1 and up; larger is faster and compresses less), instead of a
    level. dictionary: bytes-like history that the block may refer to.
    """
    return _compress(data, level, acceleration=acceleration, dictionary=dictionary)


def decompress(data, decoded_size, *, dictionary=None):
    """Decode one block of exactly len(data) bytes.

    decoded_size is the size of the data the block was made from (a larger value is taken as a
    bound, and the result is then shorter than it). dictionary: the bytes the block was
    compressed with. Raises kwo.KwoError for a malformed block or one that decodes to more than
    decoded_size.
    """
    return _decompress(data, decoded_size, dictionary=dictionary)


def compress_bound(size):
    """The largest block that compress() can make of size bytes: size + size // 255 + 16."""
    return _compress_bound(size)
