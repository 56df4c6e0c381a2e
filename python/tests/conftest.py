"""The fixtures of the module's tests: a private temporary folder (the
channels' key files live there) for this process and the processes it
starts, a key of each test's own, the tandry command of the build and a
Python peer process."""

import contextlib
import os
import subprocess
import sys
import tempfile
import uuid

import pytest

import tandry

HERE = os.path.dirname(os.path.abspath(__file__))
# Nothing here waits longer for a peer, so a broken stream fails the test
# rather than hanging it.
PATIENCE = 60


@pytest.fixture(autouse=True)
def private_tmp(monkeypatch):
    with tempfile.TemporaryDirectory(prefix="tandry-py-") as folder:
        monkeypatch.setenv("TMPDIR", folder)
        yield folder


@pytest.fixture
def key():
    return f"py_{os.getpid()}_{uuid.uuid4().hex[:10]}"


@pytest.fixture
def command():
    path = os.environ.get("TANDRY_COMMAND")
    if not path:
        pytest.skip("TANDRY_COMMAND names no tandry command")
    return path


@pytest.fixture
def image(private_tmp):
    """An image of an odd size, random, as a path and as bytes."""
    data = os.urandom(3 * 1024 * 1024 + 4097)
    path = os.path.join(private_tmp, "image.iso")
    with open(path, "wb") as f:
        f.write(data)
    return path, data


class Peer:
    """A second Python process running peer.py, ended when the test ends."""

    def __init__(self, *args):
        # The peer imports the very module that this process tests.
        env = dict(os.environ)
        package = os.path.dirname(os.path.dirname(tandry.__file__))
        env["PYTHONPATH"] = os.pathsep.join(
            [package] + [p for p in [env.get("PYTHONPATH")] if p])
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "peer.py"), *args],
            stdout=subprocess.PIPE, text=True, env=env)

    def line(self):
        return self.process.stdout.readline().strip()

    def finish(self):
        try:
            self.process.wait(PATIENCE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
        return self.process.returncode


@contextlib.contextmanager
def running(*args):
    """A process running `args` for the block: waited for at its end (and
    killed after PATIENCE), killed at once when the block fails."""
    process = subprocess.Popen(args)
    try:
        yield process
    except BaseException:
        process.kill()
        process.wait()
        raise
    try:
        process.wait(PATIENCE)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.fixture
def peers():
    started = []

    def start(*args):
        peer = Peer(*args)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        if peer.process.poll() is None:
            peer.process.kill()
        peer.finish()
