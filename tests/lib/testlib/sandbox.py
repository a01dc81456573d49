"""A sandboxed HOME and TMPDIR per test, in a place that an unprivileged user can reach when a test
runs the installer as 'nobody'."""

import os
import shutil
import stat
import tempfile

from . import product
from .processes import run
from .trees import copy_tree, remove_tree

NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--")


def reachable_by_others(path):
    """True when a user who is neither owner nor group member can pass through every folder of
    path."""
    path = os.path.realpath(path)
    while True:
        try:
            if not os.stat(path).st_mode & stat.S_IXOTH:
                return False
        except OSError:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def sandbox_base():
    """Where the sandboxes go: TMPDIR when it names an absolute folder that an unprivileged user can
    pass through (some tests run the installer as 'nobody'), else /tmp. An empty or relative TMPDIR,
    or one made by mktemp -d (mode 0700), is never used, so nothing lands in the working
    directory."""
    candidate = os.environ.get("TMPDIR", "")
    if candidate.startswith("/") and os.path.isdir(candidate) and reachable_by_others(candidate):
        return candidate
    return "/tmp"


def scratch_folder(prefix):
    """A new empty folder of the test's own in the sandbox base; the caller removes it."""
    return os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=sandbox_base()))


def unprivileged_obstacle():
    """Why the installer cannot be run as an ordinary user here, or None. Root, who ignores
    permissions, runs it as 'nobody' (Sandbox.as_ordinary_user); anyone else is one already and
    runs it as itself."""
    if os.geteuid() != 0:
        return None
    if shutil.which("setpriv") is None:
        return "needs setpriv (util-linux)"
    if not reachable_by_others(sandbox_base()):
        return f"{sandbox_base()} cannot be reached by other users"
    return None


def other_users_obstacle():
    """Why files of other users cannot be made and the installer run as 'nobody' here, or None."""
    if os.geteuid() != 0:
        return "needs root to act as two other users"
    return unprivileged_obstacle()


def lock_out(path):
    """Makes the folder path one that the ordinary user of as_ordinary_user cannot write: root's
    (mode 0755) where the caller is root, else read-only."""
    if os.geteuid() == 0:
        os.chown(path, 0, 0)
        os.chmod(path, 0o755)
    else:
        os.chmod(path, 0o555)


class Sandbox:
    """A folder of the test's own with home/ and tmp/ in it, the HOME and TMPDIR of its runs."""

    def __init__(self, mode=0o700, base=None, prefix="installer-test-", executable=None):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=base or sandbox_base()))
        os.chmod(self.root, mode)
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.executable = executable
        os.mkdir(self.home)
        os.mkdir(self.tmp)

    def installer(self):
        return self.executable or product.INSTALLER

    def give_to_nobody(self):
        """Lets 'nobody' reach the sandbox and own its HOME and TMPDIR, and runs a copy of the
        installer that 'nobody' can reach wherever the build tree lies."""
        os.chmod(self.root, 0o755)
        for folder in (self.home, self.tmp):
            os.chown(folder, NOBODY, NOBODY)
        self.use_own_copy()

    def use_own_copy(self):
        """Runs a copy of the installer inside the sandbox from now on (mode 0755), so that it can be
        reached wherever the sandbox can: by another user, or under a /tmp of its own that hides a
        build tree lying in /tmp."""
        if not self.installer().startswith(self.root + "/"):
            copy = os.path.join(self.root, "bin", os.path.basename(self.installer()))
            os.makedirs(os.path.dirname(copy), mode=0o755)
            shutil.copy2(self.installer(), copy)
            os.chmod(copy, 0o755)
            self.executable = copy

    def as_ordinary_user(self):
        """The argv prefix that runs a command as an ordinary user: 'nobody', given the sandbox,
        when the caller is root; nothing for any other caller, who is one already."""
        if os.geteuid() != 0:
            return ()
        self.give_to_nobody()
        return AS_NOBODY

    def ordinary_user_id(self):
        """The user id of the runs that as_ordinary_user prefixes."""
        return NOBODY if os.geteuid() == 0 else os.geteuid()

    def close(self):
        remove_tree(self.root)

    def environment(self):
        # macOS takes the home folder from the account, not from HOME, unless CFFIXED_USER_HOME is set.
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "TMPDIR": self.tmp,
                "CFFIXED_USER_HOME": self.home}

    def run(self, *arguments, prefix=(), timeout=120):
        """Runs the installer without a display; returns (status, stdout, stderr)."""
        return run([*prefix, self.installer(), *arguments], env=self.environment(), timeout=timeout)

    def path(self, relative):
        return os.path.join(self.home, relative)

    def reset(self, pristine):
        """Puts back the home recorded in the folder pristine and an empty TMPDIR."""
        for folder in (self.home, self.tmp):
            remove_tree(folder)
        copy_tree(pristine, self.home)
        os.mkdir(self.tmp)
