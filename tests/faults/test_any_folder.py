#!/usr/bin/env python3
"""The fault shim reaches the installer wherever the build tree lies: through folder names with
the characters a Mac user's folders have (spaces, quotes, '&', '(', non-ASCII...), the shim and
the installer are run as the fault tests run them, and the shim must be seen to act.

Usage: test_any_folder.py <installer-executable> <libfault_shim.so>
"""

import os
import sys
import unittest

import testlib
from testlib import Sandbox, shim_environment

EXE = SHIM = None
FOLDER_NAMES = ("with spaces", "it's a (Mac) & M\u00fcller folder", "tab\there $HOME `date` \"quoted\"")


class AnyFolder(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def reached_through(self, name, path):
        """path, reached through a link called name (to its folder) in the sandbox."""
        link = os.path.join(self.box.root, name)
        if not os.path.lexists(link):
            os.symlink(os.path.dirname(path), link)
        return os.path.join(link, os.path.basename(path))

    def run_under_shim(self, installer, shim, **settings):
        environment = {**self.box.environment(), **shim_environment(shim, FAULT_PREFIX=self.box.home, **settings)}
        return testlib.run([installer, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.box.path(testlib.DEFAULT_VST3)],
                           env=environment)

    def test_the_shim_counts_and_kills_through_any_folder_name(self):
        for name in FOLDER_NAMES:
            with self.subTest(folder=name):
                installer = self.reached_through(name + " (installer)", EXE)
                shim = self.reached_through(name, SHIM)
                calls = os.path.join(self.box.root, "calls")
                self.assertEqual(self.run_under_shim(installer, shim, FAULT_NTH="0", FAULT_LOG=calls), (0, b"", b""))
                with open(calls, encoding="utf-8", errors="replace") as f:
                    self.assertGreater(len(f.readlines()), 10, "the shim logged no calls")
                os.unlink(calls)
                # Its first counted call ends the run by SIGKILL: the shim acts, it does not only load.
                self.assertEqual(self.run_under_shim(installer, shim, FAULT_KILL_AT="1")[0], -9)

    @unittest.skipIf(sys.platform == "darwin", "dyld splits at colons only")
    def test_a_path_the_loader_cannot_be_given_is_refused_clearly(self):
        # The loader would silently load nothing: the test would then pass without its faults.
        for path in ("/a; b/libfault_shim.so", "/a:b/libfault_shim.so", "/a/lib fault shim.so"):
            with self.subTest(path=path):
                with self.assertRaisesRegex(ValueError, "ld.so can be given the shim"):
                    shim_environment(path)


if __name__ == "__main__":
    EXE, SHIM = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
