#!/usr/bin/env python3
"""Runs a command with an X server of its own, like `xvfb-run -a`, and returns its status.

xvfb-run -a picks the display number itself and races with other runs started at the same
moment (ctest -j): two of them can end up on one server, and one then fails with "Authorization
required". Here Xvfb claims a number itself (testlib.start_xvfb). Numbers start at 100: JUCE
falls back to :0 without DISPLAY, and the no-display checks need :0 to stay free.

The command also gets a HOME and TMPDIR of its own, deleted afterwards, so that nothing it or the
framework writes there (caches, temporary files) lands outside the test's sandbox, whatever HOME
and TMPDIR were: unset, empty or relative.

Usage: run_in_xvfb.py <command> [<argument>...]
"""

import os
import shutil
import subprocess
import sys
import tempfile

from testlib import sandbox_base, start_xvfb


def main():
    server, number = start_xvfb()

    if server is None:
        print("run_in_xvfb.py: Xvfb did not start", file=sys.stderr)
        return 1

    # Reachable by other users: tests that run the installer as 'nobody' make their sandboxes here.
    root = os.path.realpath(tempfile.mkdtemp(prefix="gui-test-", dir=sandbox_base()))
    os.chmod(root, 0o755)
    home, temp = os.path.join(root, "home"), os.path.join(root, "tmp")
    os.mkdir(home)
    os.mkdir(temp, 0o755)

    env = dict(os.environ, DISPLAY=":" + number, HOME=home, TMPDIR=temp)
    env.pop("XAUTHORITY", None)

    try:
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        server.terminate()
        server.wait()
        for folder, subfolders, _ in os.walk(root):
            for name in subfolders:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
