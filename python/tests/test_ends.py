"""Every end other than a confirmed stream raises StreamError with the
status that says why, or the exception of the host's own callback; none
hangs, and a file that was at the destination stays as it was."""

import io
import os
import signal
import sys
import threading

import pytest

import tandry
from conftest import PATIENCE, running


@pytest.mark.parametrize("side", ["send", "receive"])
def test_nobody_comes_within_the_timeout(side, key):
    with pytest.raises(tandry.StreamError) as caught:
        if side == "send":
            tandry.send(key, io.BytesIO(b"abc"), timeout=0.3)
        else:
            tandry.receive(key, io.BytesIO(), timeout=0.3)
    error = caught.value
    assert error.status == tandry.Status.TIMEOUT
    assert error.status_name == "timeout"
    # A sender's bytes went into the ring; nobody took them.
    assert error.bytes == (3 if side == "send" else 0)
    assert error.system_error == 0


def _once(action):
    """A progress hook that runs `action` once the first bytes arrived."""
    done_once = []

    def hook(done, size):
        if done > 0 and not done_once:
            done_once.append(True)
            action()

    return hook


def test_a_stop_here_ends_both_sides_and_keeps_the_file(key, peers,
                                                        private_tmp):
    target = os.path.join(private_tmp, "kept")
    with open(target, "wb") as f:
        f.write(b"a file the user had")
    sender = peers("send-endless", key)
    cancel = threading.Event()
    with pytest.raises(tandry.StreamError) as caught:
        tandry.receive(key, target, timeout=PATIENCE, cancel=cancel,
                       progress=_once(cancel.set))
    assert caught.value.status == tandry.Status.STOPPED_HERE
    assert caught.value.bytes > 0
    assert sender.line() == "stopped-by-peer"
    assert sender.finish() == 0
    with open(target, "rb") as f:
        assert f.read() == b"a file the user had"
    assert sorted(os.listdir(private_tmp)) == ["kept"]


@pytest.mark.skipif(sys.platform == "win32", reason="SIGKILL")
def test_a_killed_sender_is_seen(key, peers):
    sender = peers("send-endless", key)
    streaming = threading.Event()
    sink = io.BytesIO()
    ended = []

    def receive(stream):
        try:
            stream.receive(key, sink, timeout=PATIENCE,
                           progress=_once(streaming.set))
        except tandry.StreamError as error:
            ended.append(error)

    with tandry.Stream() as stream:
        receiver = threading.Thread(target=receive, args=(stream,))
        receiver.start()
        assert streaming.wait(PATIENCE)
        assert tandry.peer_count(stream) == 2
        os.kill(sender.process.pid, signal.SIGKILL)
        receiver.join(PATIENCE)
        assert not receiver.is_alive()
        # The channel is still this stream's, with nobody else on it.
        assert stream.peer_count() == 1
    assert ended and ended[0].status == tandry.Status.PEER_GONE
    assert ended[0].bytes == len(sink.getvalue()) > 0


class Broken(Exception):
    pass


# The callbacks fail after more bytes than the ring holds, so that the
# receiver has been streaming when they do.
RING = 4096


class FailingSource:
    """Gives some bytes, then fails as a host's own source may."""

    def __init__(self):
        self.given = 0

    def read(self, capacity):
        if self.given > 3 * RING:
            raise Broken("the source broke")
        piece = min(capacity, 1000)
        self.given += piece
        return b"y" * piece


def _raise_broken(done, size):
    if done > 3 * RING:
        raise Broken("the progress hook broke")


@pytest.mark.parametrize("where", ["source", "progress"])
def test_a_callbacks_exception_is_raised_after_the_call(where, key, command,
                                                        private_tmp):
    copy = os.path.join(private_tmp, "copy")
    if where == "source":
        source, progress = FailingSource(), None
    else:
        source, progress = io.BytesIO(b"z" * 100000), _raise_broken
    with running(command, "recv", key, copy, "-q") as receiver:
        with pytest.raises(Broken):
            tandry.send(key, source, ring=RING, timeout=PATIENCE,
                        progress=progress)
    # The receiver was told: it ends without the file, not confirmed.
    assert receiver.returncode != 0
    assert not os.path.exists(copy)


def test_a_used_stream_is_refused(key):
    with tandry.Stream() as stream:
        with pytest.raises(tandry.StreamError):
            stream.receive(key, io.BytesIO(), timeout=0.2)
        stream.stop()
        # Stopped for good: the next call ends at once, as stopped.
        with pytest.raises(tandry.StreamError) as caught:
            stream.receive(key, io.BytesIO(), timeout=PATIENCE)
        assert caught.value.status == tandry.Status.STOPPED_HERE
