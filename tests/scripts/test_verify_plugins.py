"""tools/verify-plugins against stand-ins for Apple's tools (codesign, spctl, xcrun stapler, lipo,
vtool, plutil) on PATH: a bundle that passes, and two that fail in different tools, each of which
must be named before the script exits non-zero.

environment: SOURCE_DIR
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from testlib import sandbox_base, stand_in_tools

SOURCE = os.environ.get("SOURCE_DIR", "")
SCRIPT = os.path.join(SOURCE, "tools", "verify-plugins")

# One program behind every tool name. FAKE_FAIL lists "<tool>:<text>" pairs separated by ";": the tool
# fails for any call whose arguments hold the text. FAKE_ARCHS and FAKE_MINOS answer lipo and vtool.
STAND_IN = r'''#!PYTHON
import os, sys
tool, args = os.path.basename(sys.argv[0]), " ".join(sys.argv[1:])
for pair in filter(None, os.environ.get("FAKE_FAIL", "").split(";")):
    name, text = pair.split(":", 1)
    if name == tool and text in args:
        print(tool + ": refused by the stand-in", file=sys.stderr)
        sys.exit(1)
if tool == "plutil":
    sys.exit(1)  # no CFBundleExecutable: the script takes the bundle's name
elif tool == "lipo":
    print(os.environ.get("FAKE_ARCHS", "x86_64 arm64"))
elif tool == "vtool":
    arch = sys.argv[2]
    print("Load command 9\n      cmd LC_BUILD_VERSION\n platform MACOS\n    minos %s\n      sdk 14.0"
          % os.environ.get("FAKE_MINOS_" + arch, "10.13" if arch == "x86_64" else "11.0"))
'''

TOOLS = ("codesign", "spctl", "xcrun", "lipo", "vtool", "plutil")


class VerifyPlugins(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="verify-plugins-", dir=sandbox_base())
        self.bin = stand_in_tools(self.root, STAND_IN, TOOLS)
        self.bundles = [os.path.join(self.root, name) for name in ("First.component", "Second.vst3")]

    def tearDown(self):
        shutil.rmtree(self.root)

    def verify(self, **fake):
        environment = {"PATH": self.bin + os.pathsep + "/usr/bin:/bin", "HOME": self.root, **fake}
        return subprocess.run(["bash", SCRIPT, "10.13", *self.bundles], env=environment, capture_output=True,
                              text=True)

    def test_every_bundle_is_checked_and_every_failure_named(self):
        first, second = (os.path.join(b, "Contents", "MacOS", os.path.splitext(os.path.basename(b))[0])
                         for b in self.bundles)
        # (what, stand-in settings, the problems named, in order)
        cases = (
            ("both pass", {}, []),
            ("vtool fails for the first, codesign for the second",
             {"FAKE_FAIL": "vtool:First;codesign:Second"},
             [first + ": vtool cannot read the arm64 slice", first + ": vtool cannot read the x86_64 slice",
              self.bundles[1] + ": codesign --verify refuses it"]),
            ("no ticket on either, an arm64 slice too new",
             {"FAKE_FAIL": "xcrun:stapler", "FAKE_MINOS_arm64": "12.0"},
             [self.bundles[0] + ": no valid stapled notarization ticket",
              "the arm64 slice of %s needs macOS 12.0, newer than 11.0" % first,
              self.bundles[1] + ": no valid stapled notarization ticket",
              "the arm64 slice of %s needs macOS 12.0, newer than 11.0" % second]),
            ("Intel only, and lipo cannot read the second", {"FAKE_ARCHS": "x86_64", "FAKE_FAIL": "lipo:Second"},
             [first + " has no arm64 slice", second + ": lipo cannot read it"]),
        )
        for what, fake, problems in cases:
            with self.subTest(what):
                done = self.verify(**fake)
                self.assertEqual(done.returncode, 1 if problems else 0, done.stderr)
                for bundle in self.bundles:
                    self.assertIn("== " + bundle, done.stdout)
                summary = done.stderr.split("problem(s) in 2 bundle(s):\n")
                named = [line.strip() for line in summary[1].splitlines()] if problems else []
                self.assertEqual(named, problems, done.stderr)


if __name__ == "__main__":
    unittest.main()
