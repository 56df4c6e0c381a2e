"""Finding libtandry and declaring its C functions for ctypes."""

import ctypes
import ctypes.util
import os
import sys
import threading

# The soname of the library whose C interface this module speaks.
SONAME = "libtandry.so.1"
WINDOWS_NAME = "tandry.dll"
# Overrides where the library is found, e.g. a build tree's.
LIBRARY_VARIABLE = "TANDRY_LIBRARY"

if sys.platform == "win32":
    # A Windows HANDLE.
    Descriptor = ctypes.c_void_p
else:
    # A POSIX file descriptor.
    Descriptor = ctypes.c_int

# The callbacks of tandry_host.h. Pointers to the ring are passed as plain
# addresses: ctypes would stop a char* at its first NUL.
ReadFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                          ctypes.c_int)
WriteFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                           ctypes.c_int)
ProgressFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_longlong,
                              ctypes.c_longlong)
WaitFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)
ConfirmFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


class StreamOptions(ctypes.Structure):
    """TandryStreamOptions. Its `size` field lets the C struct grow at its
    end, so this one may lag behind it; fields are never reordered."""

    _fields_ = [
        ("size", ctypes.c_uint),
        ("flags", ctypes.c_uint),
        ("timeoutMs", ctypes.c_int),
        ("announcedSize", ctypes.c_longlong),
        ("progress", ProgressFn),
        ("waiting", WaitFn),
        ("context", ctypes.c_void_p),
        ("confirm", ConfirmFn),
        ("maxSize", ctypes.c_longlong),
    ]


class StreamResult(ctypes.Structure):
    """TandryStreamResult."""

    _fields_ = [
        ("status", ctypes.c_int),
        ("bytes", ctypes.c_longlong),
        ("announced", ctypes.c_longlong),
        ("systemError", ctypes.c_uint),
    ]


STREAM_SYNC = 1
STREAM_EMPTY = 2

File = ctypes.c_void_p
_P = ctypes.POINTER

_PROTOTYPES = {
    "TandryCreateInstance": (File, []),
    "TandryRelease": (ctypes.c_int, [File]),
    "TandryVersion": (ctypes.c_char_p, []),
    "TandryStreamStatusName": (ctypes.c_char_p, [ctypes.c_int]),
    "TandryStreamDefaultsSized": (None, [_P(StreamOptions), ctypes.c_uint]),
    "TandryPeerCount": (ctypes.c_int, [File]),
    "TandryMaxKeyLength": (ctypes.c_int, []),
    "TandryKeyLetters": (ctypes.c_int, [ctypes.c_char_p]),
    "TandryStreamStop": (ctypes.c_int, [File]),
    "TandrySendFd": (ctypes.c_int, [File, ctypes.c_char_p, ctypes.c_int,
                                    Descriptor, _P(StreamOptions),
                                    _P(StreamResult)]),
    "TandrySendCallback": (ctypes.c_int, [File, ctypes.c_char_p,
                                          ctypes.c_int, ReadFn,
                                          ctypes.c_void_p, _P(StreamOptions),
                                          _P(StreamResult)]),
    "TandryReceiveFd": (ctypes.c_int, [File, ctypes.c_char_p, Descriptor,
                                       _P(StreamOptions), _P(StreamResult)]),
    "TandryReceiveCallback": (ctypes.c_int, [File, ctypes.c_char_p, WriteFn,
                                             ctypes.c_void_p,
                                             _P(StreamOptions),
                                             _P(StreamResult)]),
}


def _candidates():
    given = os.environ.get(LIBRARY_VARIABLE)
    if given:
        return [given]
    if sys.platform == "win32":
        return [WINDOWS_NAME]
    names = [SONAME]
    # Where the loader's own search misses it, ldconfig's cache may not.
    found = ctypes.util.find_library("tandry")
    if found and found.endswith(".so.1") and found != SONAME:
        names.append(found)
    return names


_lock = threading.Lock()
_loaded = None


def library():
    """The loaded library with its functions declared; loads it once.

    Raises OSError, naming what was tried, when it cannot be loaded."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _load()
        return _loaded


def _load():
    tried = []
    for name in _candidates():
        try:
            lib = ctypes.CDLL(name)
        except OSError as error:
            tried.append(f"{name}: {error}")
            continue
        missing = [f for f in _PROTOTYPES if not hasattr(lib, f)]
        if missing:
            tried.append(f"{name}: too old, lacks {', '.join(missing)}")
            continue
        for function, (restype, argtypes) in _PROTOTYPES.items():
            f = getattr(lib, function)
            f.restype = restype
            f.argtypes = argtypes
        return lib
    raise OSError("cannot load the Tandry library (set "
                  f"{LIBRARY_VARIABLE} to its file): " + "; ".join(tried))
