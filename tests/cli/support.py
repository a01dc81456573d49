"""Shared pieces of the command-line tests: a sandboxed HOME and TMPDIR, running the real
executable, and trees read back byte for byte."""

import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
import zipfile

INSTALLER = os.environ.get("INSTALLER_EXECUTABLE", "")
PAYLOAD = os.environ.get("INSTALLER_PAYLOAD", "")

VST3_BUNDLE = "Torvel Quenix Lite.vst3"
AU_BUNDLE = "Torvel Quenix Lite.component"
COMPONENTS = "Library/Audio/Plug-Ins/Components"
SUPPORT = "Library/Application Support/SENVAR/TORVEL QUENIX Lite"
DEFAULT_VST3 = "Library/Audio/Plug-Ins/VST3"
EXECUTABLES = ("VST3/Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite",
               "AU/Torvel Quenix Lite.component/Contents/MacOS/Torvel Quenix Lite")


NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--")


def reachable_by_others(path):
    """True when a user who is neither owner nor group member can pass through every folder of path."""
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
    or one made by mktemp -d (mode 0700), is never used, so nothing lands in the working directory."""
    candidate = os.environ.get("TMPDIR", "")
    if candidate.startswith("/") and os.path.isdir(candidate) and reachable_by_others(candidate):
        return candidate
    return "/tmp"


def unprivileged_obstacle():
    """Why the installer cannot be run as 'nobody' here, or None."""
    if os.geteuid() != 0:
        return "needs root to run the installer as another user"
    if shutil.which("setpriv") is None:
        return "needs setpriv (util-linux)"
    if not reachable_by_others(os.path.dirname(INSTALLER)) or not os.stat(INSTALLER).st_mode & stat.S_IXOTH:
        return f"{INSTALLER} cannot be run by other users from where it lies"
    if not reachable_by_others(sandbox_base()):
        return f"{sandbox_base()} cannot be reached by other users"
    return None


class Sandbox:
    def __init__(self, mode=0o700):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="installer-test-", dir=sandbox_base()))
        os.chmod(self.root, mode)
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.home)
        os.mkdir(self.tmp)

    def give_to_nobody(self):
        """Lets 'nobody' reach the sandbox and own its HOME and TMPDIR."""
        os.chmod(self.root, 0o755)
        for folder in (self.home, self.tmp):
            os.chown(folder, NOBODY, NOBODY)

    def close(self):
        for folder, subfolders, _ in os.walk(self.root):
            for name in subfolders:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(self.root, ignore_errors=True)

    def environment(self):
        # macOS takes the home folder from the account, not from HOME, unless CFFIXED_USER_HOME is set.
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "TMPDIR": self.tmp,
                "CFFIXED_USER_HOME": self.home}

    def run(self, *arguments, prefix=()):
        """Runs the installer without a display; returns (status, stdout, stderr)."""
        done = subprocess.run([*prefix, INSTALLER, *arguments], env=self.environment(),
                              capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def path(self, relative):
        return os.path.join(self.home, relative)


def tree(root):
    """{relative path: (kind, permission bits, sha256 or None)} for everything below root."""
    result = {}
    if not os.path.lexists(root):
        return result
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            full = os.path.join(folder, name)
            info = os.lstat(full)
            relative = os.path.relpath(full, root)
            if stat.S_ISDIR(info.st_mode):
                result[relative] = ("dir", stat.S_IMODE(info.st_mode), None)
            else:
                with open(full, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                result[relative] = ("file", stat.S_IMODE(info.st_mode), digest)
    return result


def payload_files():
    """{archive path: content} of every payload file except the manifest."""
    with zipfile.ZipFile(PAYLOAD) as archive:
        return {n: archive.read(n) for n in archive.namelist() if n != "manifest.json"}


def installed_location(path, home, vst3_folder):
    if path.startswith("VST3/"):
        return os.path.join(vst3_folder, path[5:])
    if path.startswith("AU/"):
        return os.path.join(home, COMPONENTS, path[3:])
    return os.path.join(home, SUPPORT, path[len("Documents/"):])


def leftovers(root):
    """Transient names that must never outlive a run."""
    found = []
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            if ".new-" in name or ".old-" in name or name.startswith("SENVAR-Native-"):
                found.append(os.path.join(folder, name))
    return found
