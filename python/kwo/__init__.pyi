from typing import Final, Literal

from _typeshed import ReadableBuffer

from . import block as block
from ._file import KwoFile as KwoFile
from ._file import open as open

MAX_LEVEL: Final[int]
MIN_LEVEL: Final[int]
MAX_WORKERS: Final[int]
BLOCK_SIZES: Final[tuple[int, int, int, int]]
library_version: Final[str]
__version__: Final[str]

_BlockSize = Literal[65536, 262144, 1048576, 4194304]

class KwoError(Exception): ...

def compress(
    data: ReadableBuffer,
    level: int = 1,
    *,
    block_size: _BlockSize = 4194304,
    linked: bool = False,
    checksum: bool = True,
    content_size: bool = False,
    block_checksum: bool = False,
    favor_decode_speed: bool = False,
    workers: int = 1,
) -> bytes: ...
def decompress(data: ReadableBuffer, *, workers: int = 1) -> bytes: ...

class KwoCompressor:
    def __init__(
        self,
        level: int = 1,
        *,
        block_size: _BlockSize = 4194304,
        linked: bool = False,
        checksum: bool = True,
        block_checksum: bool = False,
        favor_decode_speed: bool = False,
    ) -> None: ...
    def compress(self, data: ReadableBuffer, /) -> bytes: ...
    def flush(self) -> bytes: ...

class KwoDecompressor:
    def __init__(self) -> None: ...
    def decompress(self, data: ReadableBuffer, max_length: int = -1) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def needs_input(self) -> bool: ...
