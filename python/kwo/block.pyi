from _typeshed import ReadableBuffer

def compress(
    data: ReadableBuffer,
    level: int | None = None,
    *,
    acceleration: int | None = None,
    dictionary: ReadableBuffer | None = None,
) -> bytes: ...
def decompress(data: ReadableBuffer, decoded_size: int, *, dictionary: ReadableBuffer | None = None) -> bytes: ...
def compress_bound(size: int) -> int: ...
