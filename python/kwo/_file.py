"""kwo.open and kwo.KwoFile: kwo-compressed files as ordinary file objects.

KwoFile is an io.BufferedIOBase, as gzip.GzipFile and bz2.BZ2File are, so it goes wherever a
binary file goes: ``with``, shutil.copyfileobj, tarfile.open(fileobj=...), io.TextIOWrapper
(which kwo.open adds for the text modes, as gzip.open does).

Reading follows ``kwo -d``: a file holds streams one after another, frames and skippable
frames, each read by its own KwoDecompressor; after the first stream, data that does not start
another one ends the file quietly (the tool warns and stops there), and an empty file reads as
empty. Everything else that goes wrong raises KwoError: a damaged frame, a file cut inside a
frame ("Unfinished stream"), one to three stray bytes where a stream would start, unrecognised
data at the start. Decoded bytes go through an io.BufferedReader, which gives readline, peek
and small reads their speed. Seeking forward decodes and drops; seeking backward starts again
from the beginning of the file, as bz2 and lzma do.

Writing produces one frame per KwoFile through a KwoCompressor. A file that KwoFile creates by
name never shows a partial frame under its final name: the frame is written into a new file
beside it (same folder, so same file system) and renamed over the name only when close() has
written the end of the frame; when the ``with`` block fails or a write fails, the new file is
removed and the name is left as it was ("xb" removes the name it claimed). Appending ("ab")
cannot be staged that way without copying the file, so on failure the file is cut back to its
length before. A file object given instead of a name is written as is.
"""

import builtins
import io
import mmap
import os
import secrets
import stat

from ._kwo import MAX_WORKERS, KwoCompressor, KwoDecompressor, KwoError, decompress, is_stream_start

__all__ = ["KwoFile", "open"]

# Compressed bytes read from the underlying file at a time: large reads keep the decoder's
# input in few calls; 1 MB is a quarter of the default block.
_READ_SIZE = 1 << 20
# Decoded bytes the buffered reader holds.
_BUFFER_SIZE = 1 << 17
# Reading the whole rest of a regular file maps it when it is at least this large.
_MAP_AT_LEAST = 1 << 20

_READ, _WRITE, _CLOSED = "rb", "wb", "closed"


class _StreamReader(io.RawIOBase):
    """The decoded bytes of every stream of a compressed file, as a raw stream."""

    def __init__(self, fp, workers):
        self._fp = fp
        self._workers = workers
        self._start = fp.tell() if fp.seekable() else 0
        self._rewind_state()

    def _rewind_state(self):
        self._decompressor = None  # None: between two streams
        self._streams = 0
        self._pending = b""  # compressed bytes read but not yet given to a decompressor
        self._eof = False
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as target:
            data = self.read(len(target))
            target[: len(data)] = data
        return len(data)

    def _next_stream(self):
        """Opens the next stream; False at the end of the file."""
        raw = self._pending
        while len(raw) < 4:
            more = self._fp.read(_READ_SIZE)
            if not more:
                break
            raw += more
        self._pending = b""
        if not raw:
            return False
        if len(raw) < 4:
            raise KwoError("Unrecognized header : Magic Number unreadable")
        if not is_stream_start(raw):
            if self._streams == 0:
                raise KwoError("Unrecognized header : file cannot be decoded")
            return False  # undecodable data after a stream: the end, as for the tool
        self._decompressor = KwoDecompressor()
        self._streams += 1
        self._pending = raw
        return True

    def read(self, size=-1):
        if size is None or size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        while True:
            d = self._decompressor
            if d is None:
                if not self._next_stream():
                    self._eof = True
                    return b""
                d = self._decompressor
                raw, self._pending = self._pending, b""
            elif d.needs_input:
                raw = self._fp.read(_READ_SIZE)
                if not raw:
                    raise KwoError("Unfinished stream")
            else:
                raw = b""
            data = d.decompress(raw, size)
            if d.eof:
                self._pending = d.unused_data
                self._decompressor = None
            if data:
                self._pos += len(data)
                return data

    def _map_rest(self):
        """The compressed bytes not yet read, as the file's own pages when it is a regular file
        of some size: mapped, not copied, since copying a large file into a new object costs
        much of what decoding it does. None when the file cannot be mapped. The mapping goes
        when the last view of it does."""
        try:
            descriptor = self._fp.fileno()
            info = os.fstat(descriptor)
            if not stat.S_ISREG(info.st_mode) or info.st_size - self._fp.tell() < _MAP_AT_LEAST:
                return None
            start = self._fp.tell()
            mapping = mmap.mmap(descriptor, 0, access=mmap.ACCESS_READ)
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            return None
        self._fp.seek(info.st_size)
        return memoryview(mapping)[start:]

    def readall(self):
        # The rest of the file at once and each stream in one call, so that a file of one frame
        # comes back as the decoder's own bytes object, never copied.
        rest = self._map_rest()
        if rest is None:
            rest = self._fp.read()
        if len(rest):
            self._pending = bytes(self._pending) + rest if self._pending else rest
        try:
            return self._read_streams()
        finally:
            if isinstance(self._pending, memoryview):
                self._pending = bytes(self._pending)

    def _read_streams(self):
        chunks = []
        while not self._eof:
            d = self._decompressor
            if d is None:
                # At a stream boundary: everything left is decoded by one call, with the tool's
                # rules for what follows a stream and with the workers asked for.
                rest, self._pending = self._pending, b""
                self._eof = True
                if len(rest) and (self._streams == 0 or len(rest) < 4 or is_stream_start(rest)):
                    data = decompress(rest, workers=self._workers)
                    self._streams += 1
                    self._pos += len(data)
                    chunks.append(data)
                break
            raw, self._pending = self._pending, b""
            data = d.decompress(raw)
            self._pos += len(data)
            chunks.append(data)
            if d.eof:
                self._pending = d.unused_data
                self._decompressor = None
            elif d.needs_input or not data:
                raise KwoError("Unfinished stream")
        return b"".join(chunks)

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            while self.read(io.DEFAULT_BUFFER_SIZE * 64):
                pass
            target = self._pos + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < self._pos:
            self._fp.seek(self._start)
            self._rewind_state()
        while self._pos < target:
            if not self.read(min(target - self._pos, 1 << 20)):
                break
        return self._pos


class KwoFile(io.BufferedIOBase):
    """A file object that reads or writes kwo-compressed data.

    KwoFile(filename, mode="rb", *, level=1, block_size=4194304, linked=False, checksum=True,
            block_checksum=False, favor_decode_speed=False, workers=1)

    filename is a path (str, bytes or os.PathLike) or a file object to read from or write to.
    mode is "r"/"rb" (read), "w"/"wb" (write), "x"/"xb" (create, failing if the file exists)
    or "a"/"ab" (append a new frame to the file). The keyword options choose the frame when
    writing, as for kwo.compress; they are ignored when reading. workers: threads that decode
    the blocks of a frame when the rest of the file is read at once (read() with no size), as
    for kwo.decompress; reading in pieces and writing run on the caller's thread, since the
    library's streaming calls take no workers. For text, use kwo.open.
    """

    def __init__(self, filename, mode="rb", *, level=1, block_size=4194304, linked=False, checksum=True,
                 block_checksum=False, favor_decode_speed=False, workers=1):
        self._fp = None
        self._owns_fp = False
        self._mode = _CLOSED
        self._stage = None  # (temporary name, final name, claimed) while writing a named file
        self._append_from = None  # the length an appended file had, to cut back to on failure
        self._failed = False
        if mode not in ("r", "rb", "w", "wb", "x", "xb", "a", "ab"):
            raise ValueError(f"Invalid mode: {mode!r}")
        kind = mode[0]
        if not isinstance(workers, int) or not 0 <= workers <= MAX_WORKERS:
            raise ValueError(f"workers must be between 0 and {MAX_WORKERS}, not {workers!r}")
        if kind != "r":
            compressor = KwoCompressor(level, block_size=block_size, linked=linked, checksum=checksum,
                                       block_checksum=block_checksum, favor_decode_speed=favor_decode_speed)
        if isinstance(filename, (str, bytes, os.PathLike)):
            self.name = os.fsdecode(filename)
            self._fp = self._open_named(os.fspath(filename), kind)
            self._owns_fp = True
        elif hasattr(filename, "read" if kind == "r" else "write"):
            self._fp = filename
            self.name = getattr(filename, "name", "")
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file object")
        if kind == "r":
            self._buffer = io.BufferedReader(_StreamReader(self._fp, workers), _BUFFER_SIZE)
            self._mode = _READ
        else:
            self._compressor = compressor
            self._pos = 0
            self._mode = _WRITE

    def _open_named(self, path, kind):
        if kind == "r":
            return builtins.open(path, "rb")
        if kind == "a":
            fp = builtins.open(path, "ab")
            self._append_from = fp.tell()
            return fp
        final = os.path.realpath(path) if os.path.islink(path) else path
        claimed = False
        if kind == "x":
            builtins.open(path, "xb").close()  # claims the name, or raises FileExistsError
            claimed = True
        folder, base = os.path.split(final)
        while True:
            temporary = os.path.join(folder, f".{base}.{secrets.token_hex(4)}.part")
            try:
                # Mode 0o666 less the umask: the permissions a file created by open() gets.
                descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0),
                                     0o666)
                break
            except FileExistsError:
                continue
            except BaseException:
                if claimed:
                    os.unlink(final)
                raise
        self._stage = (temporary, final, claimed)
        return os.fdopen(descriptor, "wb")

    # ---- state -------------------------------------------------------------------------

    @property
    def mode(self):
        return self._mode

    @property
    def closed(self):
        return self._mode == _CLOSED

    def _check(self, wanted):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        if self._mode != wanted:
            raise io.UnsupportedOperation("File not open for " + ("reading" if wanted == _READ else "writing"))

    def readable(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        return self._mode == _READ

    def writable(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        return self._mode == _WRITE

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def fileno(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        return self._fp.fileno()

    # ---- reading -----------------------------------------------------------------------

    def read(self, size=-1):
        self._check(_READ)
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check(_READ)
        return self._buffer.read1(size if size >= 0 else _BUFFER_SIZE)

    def readinto(self, b):
        self._check(_READ)
        return self._buffer.readinto(b)

    def readinto1(self, b):
        self._check(_READ)
        return self._buffer.readinto1(b)

    def readline(self, size=-1):
        self._check(_READ)
        return self._buffer.readline(size)

    def peek(self, size=0):
        self._check(_READ)
        return self._buffer.peek(size)

    def seek(self, offset, whence=io.SEEK_SET):
        self._check(_READ)
        return self._buffer.seek(offset, whence)

    def tell(self):
        if self._mode == _READ:
            return self._buffer.tell()
        if self._mode == _WRITE:
            return self._pos
        raise ValueError("I/O operation on closed file")

    # ---- writing -----------------------------------------------------------------------

    def write(self, data):
        self._check(_WRITE)
        with memoryview(data) as view:
            size = view.nbytes
            try:
                out = self._compressor.compress(view)
                if out:
                    self._fp.write(out)
            except BaseException:
                self._failed = True
                raise
        self._pos += size
        return size

    def flush(self):
        if self._mode == _WRITE:
            self._fp.flush()

    # ---- closing -----------------------------------------------------------------------

    def close(self):
        """Finish the frame when writing and close the file; for a file created by name, the
        frame appears under its name only now."""
        if self._mode == _CLOSED:
            return
        if self._mode == _READ:
            self._finish(lambda: self._buffer.close())
            return
        if self._failed:
            self._abandon()
            raise OSError(f"{self.name}: an earlier write failed; the file was not written")
        try:
            self._fp.write(self._compressor.flush())
            self._fp.flush()
            if self._owns_fp:
                self._fp.close()
            if self._stage is not None:
                temporary, final, _ = self._stage
                os.replace(temporary, final)
                self._stage = None
        except BaseException:
            self._abandon()
            raise
        self._finish(lambda: None)

    def _finish(self, release):
        try:
            release()
            if self._owns_fp:
                self._fp.close()
        finally:
            self._fp = None
            self._mode = _CLOSED
            self._compressor = None

    def _abandon(self):
        """Closes a file whose writing failed, leaving no partial frame where it can help it."""
        try:
            if self._owns_fp:
                self._fp.close()
            if self._stage is not None:
                temporary, final, claimed = self._stage
                os.unlink(temporary)
                if claimed:
                    os.unlink(final)
                self._stage = None
            elif self._append_from is not None:
                os.truncate(self.name, self._append_from)
        finally:
            self._fp = None
            self._mode = _CLOSED
            self._compressor = None

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None and self._mode == _WRITE and self._owns_fp:
            self._abandon()
        else:
            self.close()

    def __del__(self):
        # A file left open by name is not published: only close() says the frame is complete.
        if getattr(self, "_mode", _CLOSED) == _WRITE and self._owns_fp:
            try:
                self._abandon()
            except OSError:
                pass
        elif getattr(self, "_mode", _CLOSED) == _READ:
            try:
                self.close()
            except OSError:
                pass


def open(filename, mode="rb", *, level=1, block_size=4194304, linked=False, checksum=True, block_checksum=False,
         favor_decode_speed=False, workers=1, encoding=None, errors=None, newline=None):
    """Open a kwo-compressed file in binary or text mode, as gzip.open does.

    mode: "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for binary, "rt", "wt", "xt" or "at" for
    text. filename is a path or a file object. In text mode the KwoFile is wrapped in an
    io.TextIOWrapper with the encoding, error handling and newline given; in binary mode those
    must be None. The frame options and workers are those of KwoFile.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = KwoFile(filename, mode.replace("t", ""), level=level, block_size=block_size, linked=linked,
                     checksum=checksum, block_checksum=block_checksum, favor_decode_speed=favor_decode_speed,
                     workers=workers)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
