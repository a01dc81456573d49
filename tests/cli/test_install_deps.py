"""tools/install-deps as a user without root, with fake system commands on PATH: it must say what to
do when there is no sudo, and keep apt-get non-interactive through sudo (which clears the environment)."""

import os
import shutil
import subprocess
import tempfile
import unittest

from testlib import sandbox_base

SCRIPT = os.path.join(os.environ.get("INSTALLER_SOURCE_DIR", ""), "tools", "install-deps")

FAKES = {
    "dpkg-query": "exit 1",  # nothing is installed
    "id": "echo 1000",
    "apt-get": 'echo "apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset}" >> "$LOG"',
    # Like sudo: the command runs with a cleared environment.
    "sudo": 'echo "sudo $*" >> "$LOG"; exec /usr/bin/env -i PATH="$PATH" LOG="$LOG" "$@"',
}


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="install-deps-", dir=sandbox_base())
        self.bin = os.path.join(self.root, "bin")
        self.log = os.path.join(self.root, "log")
        os.mkdir(self.bin)
        for name in ("grep", "env"):
            os.symlink(shutil.which(name), os.path.join(self.bin, name))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def fake(self, *names):
        for name in names:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + FAKES[name] + "\n")
            os.chmod(path, 0o755)

    def run_script(self):
        done = subprocess.run(["/bin/bash", SCRIPT], env={"PATH": self.bin, "LOG": self.log},
                              capture_output=True, text=True, timeout=60)
        calls = open(self.log).read().splitlines() if os.path.exists(self.log) else []
        return done.returncode, done.stderr, calls

    def test_without_sudo_it_says_what_to_do(self):
        self.fake("dpkg-query", "id", "apt-get")
        status, message, calls = self.run_script()
        self.assertNotEqual(status, 0)
        self.assertIn("as root", message)
        self.assertIn("install sudo", message)
        self.assertIn("libgtest-dev", message, "names what is missing")
        self.assertEqual(calls, [])

    def test_apt_get_stays_non_interactive_through_sudo(self):
        self.fake("dpkg-query", "id", "apt-get", "sudo")
        status, message, calls = self.run_script()
        self.assertEqual(status, 0, message)
        self.assertTrue(calls[0].startswith("sudo env DEBIAN_FRONTEND=noninteractive apt-get update"), calls)
        apt = [c for c in calls if c.startswith("apt-get")]
        self.assertEqual(len(apt), 2, calls)
        for call in apt:
            self.assertTrue(call.endswith("DEBIAN_FRONTEND=noninteractive"), call)


if __name__ == "__main__":
    unittest.main()
