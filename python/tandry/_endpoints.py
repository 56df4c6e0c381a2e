"""What a stream reads from and writes to: a path, a file object with a
descriptor, or any object with read() or write(), each turned into what the
library takes (a descriptor or a callback)."""

import ctypes
import io
import os
import secrets
import stat
import sys

from . import _library

READ_FAILED = -1  # TANDRY_READ_FAILED
READ_NOTHING_NOW = -2  # TANDRY_READ_NOTHING_NOW
WRITE_FAILED = -1  # TANDRY_WRITE_FAILED


class Guard:
    """Keeps exceptions of Python callbacks out of C: the first one is kept
    to be raised once the call has returned, and the callback answers with
    its failure value instead."""

    def __init__(self):
        self.error = None

    def call(self, failure, function, *args):
        if self.error is not None:
            return failure
        try:
            return function(*args)
        except BaseException as error:  # KeyboardInterrupt too
            self.error = error
            return failure

    def raise_kept(self):
        if self.error is not None:
            error, self.error = self.error, None
            raise error


def is_path(thing):
    return isinstance(thing, (str, bytes, os.PathLike))


def _descriptor_of(thing):
    """The file object's descriptor, or None when it has none."""
    if isinstance(thing, io.TextIOBase):
        raise TypeError("a binary file object is needed, not a text one")
    fileno = getattr(thing, "fileno", None)
    if fileno is None:
        return None
    try:
        return fileno()
    except (io.UnsupportedOperation, OSError, ValueError):
        return None  # io.BytesIO and its kind


def library_descriptor(fd):
    if sys.platform == "win32":
        import msvcrt

        return msvcrt.get_osfhandle(fd)
    return fd


def _seekable(thing):
    try:
        return bool(thing.seekable())
    except (AttributeError, OSError, ValueError):
        return False


class Endpoint:
    """Either a descriptor (`fd`) or a callback (`callback`, a ctypes
    function kept alive as long as this object) for one call; `finish` is
    called after it with whether the stream was confirmed."""

    fd = None
    callback = None
    confirm = None  # a receiver's hook before it confirms, or None
    sync = False

    def finish(self, confirmed):
        pass


class _FileSource(Endpoint):
    """A file object with a descriptor: read from the object's position,
    which is moved past what was read."""

    def __init__(self, thing, fd):
        self._thing = thing
        self.fd = fd
        self._seekable = _seekable(thing)
        if self._seekable:
            # A buffered object may have read ahead of its position (and
            # its seek() may only move within what it holds).
            os.lseek(fd, thing.tell(), os.SEEK_SET)

    def finish(self, confirmed):
        if self._seekable:
            self._thing.seek(os.lseek(self.fd, 0, os.SEEK_CUR))


class _PathSource(_FileSource):
    def __init__(self, path):
        self._file = open(path, "rb", buffering=0)
        super().__init__(self._file, self._file.fileno())

    def finish(self, confirmed):
        self._file.close()


class _ObjectSource(Endpoint):
    """An object with read() (or readinto()): read(n) gives at most n bytes,
    b"" at its end, or None when it has nothing now."""

    def __init__(self, thing, guard):
        readinto = getattr(thing, "readinto", None)
        read = getattr(thing, "read", None)
        if readinto is None and read is None:
            raise TypeError("a source is a path or an object with read()")

        def into(buffer, capacity):
            if readinto is not None:
                room = (ctypes.c_char * capacity).from_address(buffer)
                got = readinto(memoryview(room).cast("B"))
            else:
                data = read(capacity)
                got = None if data is None else len(data)
                if got:
                    if got > capacity:
                        raise ValueError(
                            f"read({capacity}) gave {got} bytes")
                    ctypes.memmove(buffer, data, got)
            return READ_NOTHING_NOW if got is None else got

        self.callback = _library.ReadFn(
            lambda _context, buffer, capacity: guard.call(
                READ_FAILED, into, buffer, capacity))


class _FileSink(Endpoint):
    """A file object with a descriptor: written from its position, which is
    moved past what was written."""

    def __init__(self, thing, fd, sync):
        flush = getattr(thing, "flush", None)
        if flush is not None:
            flush()  # what it holds goes first
        self._thing = thing
        self.fd = fd
        self.sync = sync
        self._seekable = _seekable(thing)

    def finish(self, confirmed):
        if self._seekable:
            self._thing.seek(os.lseek(self.fd, 0, os.SEEK_CUR))


class _ObjectSink(Endpoint):
    """An object with write(): write(data) takes the bytes and returns how
    many it took (None: all)."""

    def __init__(self, thing, guard):
        write = getattr(thing, "write", None)
        if write is None:
            raise TypeError("a destination is a path or an object with "
                            "write()")

        def take(data, count):
            taken = write(ctypes.string_at(data, count))
            return count if taken is None else taken

        self.callback = _library.WriteFn(
            lambda _context, data, count: guard.call(
                WRITE_FAILED, take, data, count))


class _PathSink(Endpoint):
    """A path: a regular file (or none yet) is written under a temporary
    name beside it and put in its place only before the stream is
    confirmed, so a file that was there is kept whole when the stream
    fails. A device or a FIFO is written directly."""

    def __init__(self, path, sync, guard):
        path = os.fspath(path)
        self.sync = sync
        self._part = None
        try:
            kind = os.stat(path).st_mode
        except FileNotFoundError:
            kind = None
        if kind is not None and stat.S_ISDIR(kind):
            raise IsADirectoryError(f"is a directory: {path!r}")
        flags = os.O_WRONLY | getattr(os, "O_BINARY", 0) | getattr(
            os, "O_CLOEXEC", 0)
        if kind is not None and not stat.S_ISREG(kind):
            self.fd = os.open(path, flags)
            return
        folder, name = os.path.split(path)
        tag = f".{secrets.token_hex(4)}.part"
        if isinstance(name, bytes):
            tag = tag.encode()
            name = b"." + name
        else:
            name = "." + name
        self._part = os.path.join(folder, name + tag)
        self._path = path
        self.fd = os.open(self._part, flags | os.O_CREAT | os.O_EXCL, 0o666)

        # The library has synced the bytes (with `sync`) when it asks.
        def place():
            os.replace(self._part, self._path)
            self._part = None
            if self.sync and sys.platform != "win32":
                here = os.open(folder or ".", os.O_RDONLY)
                try:
                    os.fsync(here)
                finally:
                    os.close(here)
            return 1

        self.confirm = _library.ConfirmFn(
            lambda _context: guard.call(0, place))

    def finish(self, confirmed):
        os.close(self.fd)
        if self._part is not None:
            try:
                os.unlink(self._part)
            except FileNotFoundError:
                pass


def source(thing, guard):
    if is_path(thing):
        return _PathSource(thing)
    fd = _descriptor_of(thing)
    if fd is not None:
        return _FileSource(thing, fd)
    return _ObjectSource(thing, guard)


def sink(thing, sync, guard):
    if is_path(thing):
        return _PathSink(thing, True if sync is None else sync, guard)
    fd = _descriptor_of(thing)
    if fd is not None:
        return _FileSink(thing, fd, bool(sync))
    return _ObjectSink(thing, guard)
