"""tools/build-and-test, the command CI runs, with stand-ins for the build on PATH: a relative JUCE
folder is the caller's; and tools/report-skips, which fails CI on a skip that CI is meant to run.

environment: SOURCE_DIR
"""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("SOURCE_DIR", "")
REPORT_SKIPS = os.path.join(SOURCE, "tools", "report-skips")


class BuildAndTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="build-and-test-"))
        self.bin = os.path.join(self.root, "bin")
        self.log = os.path.join(self.root, "log")
        os.mkdir(self.bin)
        for name in ("bash", "env", "grep", "sed", "date", "dirname", "basename", "cat"):
            os.symlink(shutil.which(name), os.path.join(self.bin, name))
        # Everything is installed; the build stops at once, after saying how it was configured; no
        # minute passes (the heartbeat's sleep), so nothing is left running.
        for name, body in (("dpkg-query", "echo 'install ok installed'"), ("nproc", "echo 1"), ("sleep", "exit 1"),
                           ("cmake", 'echo "cmake $*" >> "$LOG"; exit 1')):
            with open(os.path.join(self.bin, name), "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(os.path.join(self.bin, name), 0o755)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_a_relative_juce_folder_is_the_callers(self):
        juce = os.path.join(self.root, "caller", "JUCE")
        os.makedirs(os.path.join(juce, "modules"))
        done = subprocess.run(["bash", os.path.join(SOURCE, "tools", "build-and-test"), "JUCE"],
                              cwd=os.path.dirname(juce), env={"PATH": self.bin, "LOG": self.log},
                              capture_output=True, text=True, timeout=60)
        self.assertNotIn("is not a JUCE source folder", done.stderr)
        with open(self.log) as f:
            calls = f.read()
        self.assertIn("-DFETCHCONTENT_SOURCE_DIR_JUCE=%s " % juce, calls + " ")


JUNIT = textwrap.dedent("""\
    <testsuite>
        <testcase name="a.passes" status="run"><system-out></system-out></testcase>
        <testcase name="a.part_skipped" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
            <system-out>ok
    SKIPPED test_x.X.test_y: needs the fault shim
    </system-out></testcase>
        <testcase name="macos.configure" status="notrun"><system-out>SKIPPED macos.configure: no JUCE 8
    </system-out></testcase>
    </testsuite>
    """)


class ReportSkips(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="report-skips-"))
        self.junit = os.path.join(self.root, "results.xml")
        with open(self.junit, "w") as f:
            f.write(JUNIT)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def report(self, allowed=None):
        arguments = ["python3", REPORT_SKIPS, "build", self.junit]
        if allowed is not None:
            path = os.path.join(self.root, "allowed")
            with open(path, "w") as f:
                f.write(allowed)
            arguments += ["--allowed", path]
        done = subprocess.run(arguments, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_every_skip_is_listed_with_its_reason(self):
        status, out, _ = self.report()
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines(), [
            "skipped in build: a.part_skipped: SKIPPED test_x.X.test_y: needs the fault shim",
            "skipped in build: macos.configure: SKIPPED macos.configure: no JUCE 8"])

    def test_a_skip_that_is_not_allowed_fails(self):
        root = os.geteuid() == 0
        cases = (
            ("build macos.configure: why\n* a.part_skipped: why\n", 0),
            ("build macos.configure: why\n", 1),
            ("build-juce8 macos.configure: why\n* a.part_skipped: why\n", 1),
            # A line for ordinary users only holds for them.
            ("build macos.configure: why\nnon-root * a.*: why\n", 1 if root else 0),
        )
        for allowed, expected in cases:
            with self.subTest(allowed=allowed):
                status, _, err = self.report(allowed)
                self.assertEqual(status, expected, err)
                if expected:
                    self.assertIn("was skipped in build", err)


if __name__ == "__main__":
    unittest.main()
