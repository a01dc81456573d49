"""Running programs and waiting for what a test waits for, by polling, never by a fixed sleep."""

import os
import signal
import subprocess
import time


def run(argv, env=None, timeout=120, **options):
    """Runs argv to its end; returns (status, stdout, stderr)."""
    done = subprocess.run(argv, env=env, capture_output=True, timeout=timeout, **options)
    return done.returncode, done.stdout, done.stderr


def wait_until(condition, timeout=30, interval=0.01):
    """Polls condition() until it returns something true, and returns that; None after timeout
    seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


# What a process catches, ignores and holds open, read from /proc: Linux only, for the wizard's
# tests (which run under Xvfb). A test that runs on a Mac learns what a run does from its /LOG=
# lines, a lock it probes or the fault shim's call log instead.

def _signal_mask(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1], 16)
    except OSError:
        pass
    return 0


def catches(pid, *signals):
    """True when the process has a handler in place for every one of signals (its SigCgt)."""
    mask = _signal_mask(pid, "SigCgt")
    return all(mask & (1 << (number - 1)) for number in signals)


def ignores(pid, *signals):
    """True when the process ignores every one of signals (its SigIgn)."""
    mask = _signal_mask(pid, "SigIgn")
    return all(mask & (1 << (number - 1)) for number in signals)


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


def has_open(pid, path):
    """True when the process holds a descriptor on path (a folder it locks, a file it writes)."""
    wanted = os.path.realpath(path)
    folder = "/proc/%d/fd" % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(folder, name)) == wanted:
                return True
        except OSError:
            pass
    return False


# $1: the folder to show as /tmp; $2, when not empty: a folder below /tmp that stays where it is
# (the sandbox that holds $1), seen through its mount point in $1; then the command.
_BIND_TMP = """
set -e
if [ -n "$2" ]; then mount --bind "$2" "$1${2#/tmp}"; fi
mount --rbind "$1" /tmp
shift 2
exec "$@"
"""


def with_private_tmp(folder, keep=None):
    """An argv prefix that runs a command with folder mounted over /tmp in a mount namespace of its
    own, so that what the command puts in the shared temporary folder lands in the test's sandbox
    and nothing of other runs is seen; None where namespaces are not available. keep, a folder
    below /tmp such as the sandbox that holds folder, stays reachable at its path (its mount point
    is made in folder now). An unprivileged caller gets a user namespace in which it is root only
    for the mounts: the command itself runs under the caller's own user and group ids."""
    keep = os.path.realpath(keep) if keep else ""
    if keep.startswith("/tmp/"):
        os.makedirs(folder + keep[len("/tmp"):], exist_ok=True)
    else:
        keep = ""
    if os.geteuid() == 0:
        prefix = ("unshare", "--mount", "--propagation", "private", "sh", "-c", _BIND_TMP, "sh", folder, keep)
    else:
        prefix = ("unshare", "--user", "--map-root-user", "--mount", "sh", "-c", _BIND_TMP, "sh", folder, keep,
                  "unshare", "--user", f"--map-user={os.geteuid()}", f"--map-group={os.getegid()}")
    if subprocess.run([*prefix, "true"], capture_output=True).returncode != 0:
        return None
    return prefix
