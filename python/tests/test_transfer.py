"""Whole streams between the module and the tandry command of the build,
both ways, checked byte for byte, for every kind of source and
destination."""

import io
import os

import pytest

import tandry
from conftest import PATIENCE, running


class ReadOnly:
    """A source with read() alone, which hands out less than it is asked."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, capacity):
        piece = self.data[self.at:self.at + min(capacity, 10000)]
        self.at += len(piece)
        return piece


class WriteOnly:
    """A destination with write() alone, which returns nothing."""

    def __init__(self):
        self.pieces = []

    def write(self, data):
        self.pieces.append(bytes(data))

    def getvalue(self):
        return b"".join(self.pieces)


# Each source kind and what the receiver must hold: a path and an open file
# go through a descriptor (the file from its position), the others through
# the read callback.
SOURCES = {
    "path": lambda path, data: (path, data),
    "file at its position": lambda path, data: (_opened_at(path, 1000),
                                                data[1000:]),
    "BytesIO": lambda path, data: (io.BytesIO(data), data),
    "read() only": lambda path, data: (ReadOnly(data), data),
}


def _opened_at(path, offset):
    f = open(path, "rb")
    f.read(offset)  # a buffered read, ahead of the position at the system
    return f


@pytest.mark.parametrize("kind", SOURCES)
def test_python_sender_to_the_command(kind, command, key, image,
                                      private_tmp):
    path, data = image
    source, expected = SOURCES[kind](path, data)
    copy = os.path.join(private_tmp, "copy")
    with running(command, "recv", key, copy, "-q") as consumer:
        result = tandry.send(key, source, ring=256 * 1024, timeout=PATIENCE)
    assert consumer.returncode == 0
    assert result.status == tandry.Status.CONFIRMED
    assert result.bytes == result.announced == len(expected)
    with open(copy, "rb") as f:
        assert f.read() == expected
    if hasattr(source, "tell"):
        assert source.tell() == len(data)  # moved past what was sent
        source.close()


@pytest.mark.parametrize("kind", ["new path", "path over a file",
                                  "file after a header", "BytesIO",
                                  "write() only"])
def test_command_sender_to_python(kind, command, key, image, private_tmp):
    path, data = image
    target = os.path.join(private_tmp, "copy")
    expected = data
    if kind == "path over a file":
        with open(target, "wb") as f:
            f.write(b"an older, longer file " * 300000)
    if kind in ("new path", "path over a file"):
        destination = target
    elif kind == "file after a header":
        destination = open(target, "wb")
        destination.write(b"HEADER")  # still in the object's buffer
        expected = b"HEADER" + data
    elif kind == "BytesIO":
        destination = io.BytesIO()
    else:
        destination = WriteOnly()
    with running(command, "send", key, path, "-q") as producer:
        result = tandry.receive(key, destination, timeout=PATIENCE)
    assert producer.returncode == 0
    assert result.bytes == result.announced == len(data)
    if isinstance(destination, (io.BytesIO, WriteOnly)):
        assert destination.getvalue() == expected
        return
    if not isinstance(destination, str):
        destination.write(b"TRAILER")  # lands after the stream
        destination.close()
        expected += b"TRAILER"
    with open(target, "rb") as f:
        assert f.read() == expected
    # Nothing of the temporary name is left beside it.
    assert sorted(os.listdir(private_tmp)) == ["copy", "image.iso"]
