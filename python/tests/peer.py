"""The other end of a test's stream, in a process of its own:

    peer.py send-endless KEY   sends bytes without end and at its end
                               prints its status's name
"""

import sys
import time

import tandry


class Endless:
    """A source that never ends, slow enough to be stopped mid-stream."""

    def read(self, capacity):
        time.sleep(0.005)
        return b"x" * min(capacity, 4096)


def main(mode, key):
    if mode != "send-endless":
        sys.exit(f"peer.py: no mode {mode!r}")
    try:
        tandry.send(key, Endless(), ring=64 * 1024, timeout=60)
        print("confirmed", flush=True)
    except tandry.StreamError as error:
        print(error.status_name, flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
