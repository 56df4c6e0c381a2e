"""A stream's one end: a library object, the blocking call run so that the
caller can still be interrupted, and its result."""

import ctypes
import threading

from . import _endpoints
from . import _library
from . import _results

# The tandry command's ring when --ring is not given.
DEFAULT_RING = 4 * 1024 * 1024
# How often the caller's thread looks at `cancel` and at signals.
_LOOK_SECONDS = 0.02


def _key_bytes(key):
    if isinstance(key, str):
        return key.encode("utf-8")
    if isinstance(key, bytes):
        return key
    raise TypeError("a key is a str or bytes")


def _timeout_ms(timeout):
    if timeout is None:
        return 0
    if timeout <= 0:
        raise ValueError("a timeout is a number of seconds above 0, or None")
    return max(1, int(timeout * 1000))


class Stream:
    """One end of one channel for one send or one receive.

    Made for each stream and closed after it (a `with` block does both);
    send() and receive() block until the stream ends. Any other thread may
    call stop() and peer_count() meanwhile."""

    def __init__(self):
        self._lib = _library.library()
        self._file = self._lib.TandryCreateInstance()
        if not self._file:
            raise MemoryError("the Tandry library has no memory for an object")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def close(self):
        """Gives the object back, and the channel with it."""
        file, self._file = getattr(self, "_file", None), None
        if file:
            self._lib.TandryRelease(file)

    def _object(self):
        if not self._file:
            raise ValueError("the stream is closed")
        return self._file

    def stop(self):
        """Ends a send() or receive() running on this stream, on any thread,
        with Status.STOPPED_HERE; its peer sees the stop. It sticks: a call
        that starts afterwards ends at once."""
        return self._lib.TandryStreamStop(self._object()) == 1

    def peer_count(self):
        """The processes attached to the channel, this one included: 2
        while the peer is there, 1 once it is gone; -1 without a channel."""
        return self._lib.TandryPeerCount(self._object())

    def send(self, key, source, ring=DEFAULT_RING, size=None, timeout=None,
             progress=None, cancel=None):
        """Sends `source` as the producer of the channel `key`, with a ring
        of `ring` bytes, and waits for the receiver's confirmation.

        `source` is a path, a binary file object (read from its position
        through its descriptor when it has one) or an object with read().
        `size` is the size to announce; None: the file's own where it has
        one, else announced at the end. `timeout`: seconds in which nothing
        moved and no peer came or ended; None waits for a receiver for as
        long as none comes (a dead one is seen within 2 s). `progress(done,
        size)` is called as bytes move; `cancel` is an object with
        is_set() (a threading.Event) that stops the stream once set.

        Returns a StreamResult when the receiver confirmed every byte;
        raises StreamError for every other end, or the exception that a
        callback (progress, the source's read) raised."""
        if not 1 <= ring <= 0x7FFFFFFF:
            raise ValueError("a ring is 1 byte to 2 GiB - 1")
        if size is not None and size < 0:
            raise ValueError("a size is 0 or more, or None")
        key = _key_bytes(key)
        guard = _endpoints.Guard()
        end = _endpoints.source(source, guard)
        options = self._options(timeout, progress, guard)
        # 0 in the struct is the default (the source's own size): an empty
        # stream is a flag of its own.
        if size == 0:
            options.flags |= _library.STREAM_EMPTY
        else:
            options.announcedSize = -1 if size is None else size
        file = self._object()

        def call(result):
            if end.fd is not None:
                self._lib.TandrySendFd(
                    file, key, ring, _endpoints.library_descriptor(end.fd),
                    ctypes.byref(options), ctypes.byref(result))
            else:
                self._lib.TandrySendCallback(
                    file, key, ring, end.callback, None,
                    ctypes.byref(options), ctypes.byref(result))

        return self._run(call, end, guard, cancel)

    def receive(self, key, destination, timeout=None, sync=None,
                progress=None, cancel=None):
        """Receives the stream of the channel `key` into `destination`,
        waiting for the channel to appear.

        `destination` is a path, a binary file object (written from its
        position through its descriptor when it has one) or an object with
        write(). A path is written under a temporary name beside it and
        put in its place before the stream is confirmed, so a file that was
        there stays as it was unless every byte arrived; a device or a FIFO
        is written directly. `sync` syncs a descriptor to its device before
        the stream is confirmed: on by default for a path. `timeout`,
        `progress` and `cancel` as for send().

        Returns a StreamResult when every announced byte arrived and was
        confirmed to the sender; raises StreamError for every other end, or
        the exception that a callback raised."""
        key = _key_bytes(key)
        guard = _endpoints.Guard()
        end = _endpoints.sink(destination, sync, guard)
        options = self._options(timeout, progress, guard)
        if end.sync:
            options.flags |= _library.STREAM_SYNC
        if end.confirm is not None:
            options.confirm = end.confirm
        file = self._object()

        def call(result):
            if end.fd is not None:
                self._lib.TandryReceiveFd(
                    file, key, _endpoints.library_descriptor(end.fd),
                    ctypes.byref(options), ctypes.byref(result))
            else:
                self._lib.TandryReceiveCallback(
                    file, key, end.callback, None, ctypes.byref(options),
                    ctypes.byref(result))

        return self._run(call, end, guard, cancel)

    def _options(self, timeout, progress, guard):
        options = _library.StreamOptions()
        self._lib.TandryStreamDefaultsSized(ctypes.byref(options),
                                            ctypes.sizeof(options))
        options.timeoutMs = _timeout_ms(timeout)
        if progress is not None:
            file = self._object()

            def report(_context, done, size):
                guard.call(None, progress, done, size)
                if guard.error is not None:
                    self._lib.TandryStreamStop(file)  # the hook failed

            options.progress = _library.ProgressFn(report)
        return options

    def _run(self, call, end, guard, cancel):
        """Runs the blocking `call` on a thread of its own, so that this
        thread still sees `cancel` and signals (Ctrl-C): either stops the
        stream, and the call ends within about 20 ms."""
        result = _library.StreamResult()
        done = threading.Event()

        def work():
            try:
                call(result)
            finally:
                done.set()

        worker = threading.Thread(target=work, name="tandry-stream",
                                  daemon=True)
        confirmed = False
        try:
            worker.start()
            try:
                while not done.wait(_LOOK_SECONDS):
                    if cancel is not None and cancel.is_set():
                        self._lib.TandryStreamStop(self._file)
            except BaseException:
                self._lib.TandryStreamStop(self._file)
                _wait_out(done)
                raise
            worker.join()
            confirmed = result.status == _results.Status.CONFIRMED
        finally:
            end.finish(confirmed)
        guard.raise_kept()
        return _results.from_library(result)


def _wait_out(done):
    """Waits for a stopped call to end, which takes about 20 ms (longer
    only while a callback of the host blocks): its callbacks and the
    descriptor must outlive it, so a second Ctrl-C is let pass."""
    while True:
        try:
            done.wait()
            return
        except KeyboardInterrupt:
            pass


def send(key, source, ring=DEFAULT_RING, size=None, timeout=None,
         progress=None, cancel=None):
    """Stream(...).send() on a stream of its own; see Stream.send."""
    with Stream() as stream:
        return stream.send(key, source, ring=ring, size=size,
                           timeout=timeout, progress=progress, cancel=cancel)


def receive(key, destination, timeout=None, sync=None, progress=None,
            cancel=None):
    """Stream(...).receive() on a stream of its own; see Stream.receive."""
    with Stream() as stream:
        return stream.receive(key, destination, timeout=timeout, sync=sync,
                              progress=progress, cancel=cancel)
