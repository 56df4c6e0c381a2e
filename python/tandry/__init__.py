"""Tandry from Python: a byte stream between two processes on one machine
through named shared memory, over the library's C interface (ctypes).

    import tandry
    tandry.send("disc", "image.iso")          # in one process
    tandry.receive("disc", "copy.iso")        # in another

Each returns a StreamResult when every byte arrived and the receiver
confirmed it, and raises StreamError for every other end. The library is
libtandry.so.1 (tandry.dll on Windows) as the system's loader finds it, or
the file that the environment variable TANDRY_LIBRARY names."""

from ._results import Status, StreamError, StreamResult, status_name
from ._stream import DEFAULT_RING, Stream, receive, send
from . import _library

__all__ = [
    "DEFAULT_RING",
    "Status",
    "Stream",
    "StreamError",
    "StreamResult",
    "key_letters",
    "max_key_length",
    "peer_count",
    "receive",
    "send",
    "status_name",
    "version",
]


def version():
    """The loaded library's version, as "MAJOR.MINOR.PATCH"."""
    return _library.library().TandryVersion().decode()


def max_key_length():
    """The most letters (a-z, A-Z) that a key may hold; see key_letters."""
    return _library.library().TandryMaxKeyLength()


def key_letters(key):
    """The letters of `key` that count against max_key_length()."""
    if isinstance(key, str):
        key = key.encode("utf-8")
    return _library.library().TandryKeyLetters(key)


def peer_count(stream):
    """The processes attached to the channel that `stream` holds; see
    Stream.peer_count."""
    return stream.peer_count()
