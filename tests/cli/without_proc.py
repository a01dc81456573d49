#!/usr/bin/env python3
"""Runs unittest names (as run_unittest.py takes them) with /proc hidden: in a mount namespace of
their own, with an empty, read-only file system over /proc, as on a Mac, which has none. A test
that learns what a run does from /proc fails here. Exits 77 (CTest's skip) where no namespace can
be made.

Usage: without_proc.py <run_unittest.py argument>...
"""

import ctypes
import errno
import os
import subprocess
import sys

SKIPPED = 77
CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC = 0x1, 0x2, 0x4, 0x8
MS_REC, MS_PRIVATE = 0x4000, 1 << 18
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_unittest.py")

libc = ctypes.CDLL(None, use_errno=True)


def checked(status, what):
    if status != 0:
        number = ctypes.get_errno()
        raise OSError(number, "%s: %s" % (what, os.strerror(number)))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def hide_proc():
    """Moves this process into a mount namespace of its own and covers /proc there. An ordinary
    user gets a user namespace too, in which it keeps its own user and group ids (so the tests see
    the same user), holding the capabilities for the mounts until it starts the next program."""
    if os.geteuid() == 0:
        checked(libc.unshare(CLONE_NEWNS), "unshare")
    else:
        uid, gid = os.geteuid(), os.getegid()
        checked(libc.unshare(CLONE_NEWUSER | CLONE_NEWNS), "unshare")
        write("/proc/self/setgroups", "deny")
        write("/proc/self/uid_map", "%d %d 1" % (uid, uid))
        write("/proc/self/gid_map", "%d %d 1" % (gid, gid))
    # Nothing mounted here reaches the machine's own mount table.
    checked(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
    checked(libc.mount(b"none", b"/proc", b"tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, b"size=4k,mode=555"),
            "mount tmpfs on /proc")


def main():
    try:
        hide_proc()
    except OSError as e:
        if e.errno in (errno.EPERM, errno.EACCES, errno.EINVAL, errno.ENOSYS, errno.ENOSPC):
            print("skipped: no mount namespace with /proc hidden can be made here: %s" % e)
            return SKIPPED
        raise
    left = os.listdir("/proc")
    if left:
        print("/proc still shows %d names" % len(left))
        return 1
    return subprocess.run([sys.executable, RUNNER, *sys.argv[1:]]).returncode


if __name__ == "__main__":
    sys.exit(main())
