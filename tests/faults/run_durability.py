#!/usr/bin/env python3
"""The durability check of the sweeps (run_faults.durability_problems) with the targets on three file
systems of their own: the VST3 folder, which holds the commit record, on a ramfs, where only a flush
of each file and folder counts, and the Components and support folders each on a tmpfs, where one
syncfs of that file system is enough. A first install and a reinstall over it, each logged by the
shim in counting mode, must have flushed every file and folder they wrote, each volume by a syncfs on
its own descriptor or a flush of each path, and the commit record's bytes.

Mounting needs root and a mount namespace of its own (unshare); elsewhere the test is skipped.

Usage: run_durability.py <installer-executable> <libfault_shim.so>
"""

import os
import shutil
import subprocess
import sys
import tempfile

from run_faults import VST3_FOLDER, Sandbox, durability_problems, readable

SKIPPED = 77
COMPONENTS_FOLDER = "Library/Audio/Plug-Ins/Components"
SUPPORT_FOLDER = "Library/Application Support"
# Each mount point and the file system it gets.
VOLUMES = ((VST3_FOLDER, "ramfs"), (COMPONENTS_FOLDER, "tmpfs"), (SUPPORT_FOLDER, "tmpfs"))


def obstacle():
    if sys.platform != "linux":
        return "mounts a ramfs, which only Linux has"
    if os.geteuid() != 0:
        return "needs root to mount file systems in a namespace of its own"
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "needs unshare and mount (util-linux)"
    return None


def check(exe, shim):
    base = os.path.realpath(tempfile.mkdtemp(prefix="run-durability-"))
    sandbox = Sandbox(exe, shim, base)
    mounted = []
    try:
        for folder, kind in VOLUMES:
            point = os.path.join(sandbox.home, folder)
            os.makedirs(point)
            done = subprocess.run(["mount", "-t", kind, "-o", "mode=0755", kind, point], capture_output=True, text=True)
            if done.returncode != 0:
                print("SKIP: cannot mount a %s: %s" % (kind, done.stderr.strip()))
                return SKIPPED
            mounted.append(point)

        failures = []
        log = os.path.join(base, "calls.log")
        for run in ("first install", "reinstall"):
            if os.path.exists(log):
                os.remove(log)
            status, out, err = sandbox.run({"FAULT_NTH": "0", "FAULT_LOG": log})
            if (status, out, err) != (0, b"", b""):
                failures.append("%s: exit %s, %r %r" % (run, status, out[:200], err[:200]))
                break
            with open(log) as f:
                calls = f.read().splitlines()
            problems = durability_problems(calls, sandbox.home, volumes=mounted)
            failures += ["%s: %s" % (run, readable(p, sandbox.root)) for p in problems]
            print("%s: %d calls, %d flushes by path, %d syncfs" % (
                run, len(calls), sum(1 for c in calls if c.split(" ")[1] in ("fsync", "fdatasync")),
                sum(1 for c in calls if c.split(" ")[1] == "syncfs")))
        for failure in failures:
            print("FAIL " + failure)
        return 1 if failures else 0
    finally:
        for point in reversed(mounted):
            subprocess.run(["umount", point])
        sandbox.close()
        shutil.rmtree(base, ignore_errors=True)


def main():
    exe, shim = (os.path.realpath(a) for a in sys.argv[-2:])
    if "--inside" in sys.argv:
        return check(exe, shim)
    reason = obstacle()
    if reason is None:
        # The mounts live and die with a namespace of their own: nothing is left on the machine's.
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
        if done.returncode != 0:
            reason = "cannot make a mount namespace: " + done.stderr.decode(errors="replace").strip()
    if reason is not None:
        print("SKIP: " + reason)
        return SKIPPED
    return subprocess.run(["unshare", "--mount", "--propagation", "private",
                           sys.executable, os.path.abspath(__file__), "--inside", exe, shim]).returncode


if __name__ == "__main__":
    sys.exit(main())
