import io
from typing import IO, Literal, overload

from _typeshed import ReadableBuffer, StrOrBytesPath

_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"]
_TextMode = Literal["rt", "wt", "xt", "at"]
_BlockSize = Literal[65536, 262144, 1048576, 4194304]

class KwoFile(io.BufferedIOBase):
    name: str
    def __init__(
        self,
        filename: StrOrBytesPath | IO[bytes],
        mode: _BinaryMode = "rb",
        *,
        level: int = 1,
        block_size: _BlockSize = 4194304,
        linked: bool = False,
        checksum: bool = True,
        block_checksum: bool = False,
        favor_decode_speed: bool = False,
        workers: int = 1,
    ) -> None: ...
    @property
    def mode(self) -> str: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def peek(self, size: int = 0) -> bytes: ...
    def readline(self, size: int | None = -1) -> bytes: ...
    def write(self, data: ReadableBuffer) -> int: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...
    def tell(self) -> int: ...

@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _BinaryMode = "rb",
    *,
    level: int = 1,
    block_size: _BlockSize = 4194304,
    linked: bool = False,
    checksum: bool = True,
    block_checksum: bool = False,
    favor_decode_speed: bool = False,
    workers: int = 1,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> KwoFile: ...
@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _TextMode,
    *,
    level: int = 1,
    block_size: _BlockSize = 4194304,
    linked: bool = False,
    checksum: bool = True,
    block_checksum: bool = False,
    favor_decode_speed: bool = False,
    workers: int = 1,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.TextIOWrapper: ...
