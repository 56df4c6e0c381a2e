"""How a stream ended: the statuses, the result of a confirmed stream and
the error for every other end."""

import enum
import os
from typing import NamedTuple

from . import _library


class Status(enum.IntEnum):
    """The statuses of tandry_host.h (TandryStreamStatus)."""

    CONFIRMED = 0
    PEER_GONE = 1
    STOPPED_HERE = 2
    STOPPED_BY_PEER = 3
    SHORT = 4
    SECOND_RECEIVER = 5
    NOT_LIVE = 6
    TIMEOUT = 7
    SOURCE_FAILED = 8
    SINK_FAILED = 9
    CHANNEL_FAILED = 10
    BAD_ARGUMENTS = 11
    UNCONFIRMED = 12
    REFUSED_HERE = 13
    SIZE_MISMATCH = 14


def status_name(status):
    """The library's stable short name of a status ("confirmed",
    "peer-gone", ...), or "unknown"."""
    return _library.library().TandryStreamStatusName(int(status)).decode()


def _as_status(value):
    try:
        return Status(value)
    except ValueError:
        return value  # a status of a newer library


class StreamResult(NamedTuple):
    """A confirmed stream: every announced byte arrived, and the receiver
    said so. `bytes` is what this side moved, `announced` the size that was
    announced on the channel."""

    status: int
    bytes: int
    announced: int

    @property
    def status_name(self):
        return status_name(self.status)


class StreamError(Exception):
    """A stream that ended other than confirmed. `status` says why (a
    Status), `bytes` how far this side got, `announced` the size announced
    on the channel (-1: none), `system_error` the errno (GetLastError on
    Windows) of a failure, or 0."""

    def __init__(self, status, bytes_, announced, system_error):
        self.status = _as_status(status)
        self.status_name = status_name(status)
        self.bytes = bytes_
        self.announced = announced
        self.system_error = system_error
        text = f"{self.status_name} after {bytes_} bytes"
        if announced >= 0:
            text += f" of {announced}"
        if system_error:
            text += f": {os.strerror(system_error)}"
        super().__init__(text)


def from_library(result):
    """The StreamResult of a confirmed end, else raises StreamError."""
    if result.status != Status.CONFIRMED:
        raise StreamError(result.status, result.bytes, result.announced,
                          result.systemError)
    return StreamResult(Status.CONFIRMED, result.bytes, result.announced)
