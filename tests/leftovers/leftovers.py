#!/usr/bin/env python3
"""The suite leaves nothing behind. `record`, before the first test, makes the suite's own
temporary folders (the TMPDIR of the tests and its folder in memory) afresh; `check`, after the
last test, fails naming whatever is left in them, and removes them. Only folders that this suite
owns are looked at, so what other programs on the machine (other users, other clones) do
meanwhile cannot make it fail; tests that make a run use the shared /tmp give that run a /tmp of
its own and check it themselves.

Usage: leftovers.py record|check <suite folder>...
"""

import os
import shutil
import subprocess
import sys


def runs_programs(folder):
    """Whether a program in folder can run: the tests copy the installer, the fault shim and
    stand-in tools into their sandboxes, which a file system mounted noexec refuses."""
    probe = os.path.join(folder, "probe")
    with open(probe, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(probe, 0o755)
    try:
        return subprocess.run([probe]).returncode == 0
    except PermissionError:
        return False
    finally:
        os.remove(probe)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("record", "check"):
        sys.exit(__doc__.strip().splitlines()[-1])
    what, suites = sys.argv[1], sorted(set(sys.argv[2:]))
    if what == "record":
        for suite in suites:
            # A run stopped half-way left its folder: start afresh.
            shutil.rmtree(suite, ignore_errors=True)
            os.mkdir(suite)
            os.chmod(suite, 0o755)
            if not runs_programs(suite):
                print("%s cannot run programs (mounted noexec?): configure the build with TMPDIR set to a "
                      "folder that can, which other users can reach" % suite)
                return 1
        return 0
    left = []
    for suite in suites:
        left += [os.path.join(suite, name) for name in sorted(os.listdir(suite))]
        shutil.rmtree(suite, ignore_errors=True)
    for name in left:
        print("left behind:", name)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
