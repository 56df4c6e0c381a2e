"""What the module tells without a stream: the loaded library's version,
the statuses' names, and where the library is found."""

import os
import subprocess
import sys

import tandry


def test_version_is_the_commands(command):
    said = subprocess.run([command, "--version"], capture_output=True,
                          text=True, check=True).stdout
    assert said.splitlines()[0] == f"tandry {tandry.version()}"


def test_each_status_has_the_librarys_name():
    # The enum mirrors tandry_host.h; the library's table names each.
    for status in tandry.Status:
        assert tandry.status_name(status) == \
            status.name.lower().replace("_", "-")
    assert tandry.status_name(len(tandry.Status)) == "unknown"
    assert tandry.status_name(-1) == "unknown"


def test_a_library_that_cannot_be_loaded_is_named(private_tmp):
    missing = os.path.join(private_tmp, "no-such-libtandry.so.1")
    package = os.path.dirname(os.path.dirname(tandry.__file__))
    env = dict(os.environ, TANDRY_LIBRARY=missing, PYTHONPATH=package)
    run = subprocess.run(
        [sys.executable, "-c", "import tandry; tandry.version()"],
        capture_output=True, text=True, env=env)
    assert run.returncode != 0
    assert "OSError" in run.stderr
    assert missing in run.stderr and "TANDRY_LIBRARY" in run.stderr
