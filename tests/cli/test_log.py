"""/LOG=<file>: one line per step of the transaction and, last, the outcome with its reason, as an
administrator reads it after a deployment; a log that cannot be opened ends the run before anything
is touched."""

import errno
import os
import re
import subprocess
import unittest

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[(\d+)\] (.*)$")
ID = "[0-9a-f]{32}"
SHIM = os.environ.get("INSTALLER_FAULT_SHIM", "")


def log_lines(path):
    """The text of each line after its time and process number; every line must have both."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the log does not end with a line feed"
    texts = []
    for line in lines[:-1]:
        match = LINE.match(line)
        assert match, "not a log line: %r" % line
        texts.append(match.group(2))
    return texts


def step_of(text):
    return text.split(":", 1)[0].split(",", 1)[0]


class Log(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.close()

    def test_each_step_in_order_and_the_outcome_appended_run_after_run(self):
        vst3 = self.box.path(DEFAULT_VST3)
        for run in range(2):
            self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/LOG=~/deploy.log", "/VST3DIR=" + vst3),
                             (0, b"", b""))
        texts = log_lines(self.box.path("deploy.log"))
        steps = [step_of(t) for t in texts]
        one_run = (["install into ~/", "locations", "staging", "archive", "extraction", "manifest", "lock",
                    "recovery", "check"] + ["prepare"] * 6 + ["swap"] * 4 + ["verify", "commit", "status 0"])
        one_run[0] = "install into " + vst3
        self.assertEqual(steps, one_run * 2)
        self.assertEqual(texts[-1], "status 0, installed")
        self.assertRegex(texts[2], "^staging: " + re.escape(self.box.tmp) + "/SENVAR-Native-" + ID + "$")
        bundle = os.path.join(vst3, testlib.VST3_BUNDLE)
        self.assertRegex(texts[9], "^prepare: journal Torvel Quenix Lite.journal-" + ID + "$")
        self.assertRegex(texts[10], "^prepare: " + re.escape(bundle) + ".new-" + ID + "$")
        self.assertEqual(texts[14], "prepare: flush")
        self.assertEqual(texts[15], "swap: " + bundle)

    def test_a_line_break_in_a_path_cannot_forge_a_line(self):
        forged = "2027-01-01T00:00:00.000Z [1] status 0, installed"
        for brk in ("\n", "\r", "\r\n"):
            with self.subTest(line_break=repr(brk)):
                vst3 = self.box.path("VST3" + brk + forged)
                log = os.path.join(self.box.root, "deploy.log")
                self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/LOG=" + log, "/VST3DIR=" + vst3)[0], 0)
                texts = log_lines(log)
                self.assertEqual(texts[0], "install into " + vst3.replace("\r", " ").replace("\n", " "))
                self.assertEqual([t for t in texts if t.startswith("status")], ["status 0, installed"])
                os.unlink(log)
                testlib.remove_tree(vst3)

    def test_a_home_that_is_a_target_is_named_as_an_item_that_cannot_be_replaced(self):
        vst3 = os.path.join(self.box.root, "VST3")
        bundle = os.path.join(vst3, testlib.VST3_BUNDLE)
        os.makedirs(bundle)
        log = os.path.join(self.box.root, "deploy.log")
        done = subprocess.run([self.box.installer(), "/S", "/ACCEPTLICENSE", "/LOG=" + log, "/VST3DIR=" + vst3],
                              env={**self.box.environment(), "HOME": bundle}, capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (3, b"", b""))
        self.assertEqual(log_lines(log)[-1], "status 3, an earlier item cannot be replaced: check: " + bundle
                         + ": the home folder lies inside this target")
        self.assertEqual(os.listdir(vst3), [testlib.VST3_BUNDLE])

    def test_a_damaged_payload_is_named_and_nothing_is_touched(self):
        # The last central directory record names the manifest: renamed, the archive has none.
        damaged = os.path.join(self.box.root, "installer")
        with open(self.box.installer(), "rb") as f:
            program = f.read()
        self.assertEqual(program.count(b"manifest.jsonPK\x05\x06"), 1)
        with open(damaged, "wb") as f:
            f.write(program.replace(b"manifest.jsonPK\x05\x06", b"Manifest.jsonPK\x05\x06"))
        os.chmod(damaged, 0o755)
        log = os.path.join(self.box.root, "deploy.log")

        done = subprocess.run([damaged, "/S", "/ACCEPTLICENSE", "/LOG=" + log, "/VST3DIR=~/VST3"],
                              env=self.box.environment(), capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (3, b"", b""))
        self.assertEqual(log_lines(log)[-1],
                         "status 3, the installer is damaged: archive: no manifest.json at the top level")
        self.assertEqual(os.listdir(self.box.home) + os.listdir(self.box.tmp), [])

    def test_a_log_that_cannot_be_opened_ends_the_run_before_anything_is_touched(self):
        for log in ("/LOG=" + os.path.join(self.box.root, "missing", "deploy.log"), "/LOG=" + self.box.root,
                    "/LOG=deploy.log", "/LOG="):
            with self.subTest(log=log):
                self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", log, "/VST3DIR=~/VST3"), (3, b"", b""))
                self.assertEqual(sorted(os.listdir(self.box.root)), ["home", "tmp"])
                self.assertEqual(os.listdir(self.box.home) + os.listdir(self.box.tmp), [])

    @unittest.skipUnless(SHIM, "needs the fault shim")
    def test_a_full_disk_or_quota_is_named_and_every_target_stays_as_it_was(self):
        vst3 = self.box.path(DEFAULT_VST3)
        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3)[0], 0)
        before = tree(self.box.home)
        calls = os.path.join(self.box.root, "calls")
        shim = testlib.shim_environment(SHIM, FAULT_PREFIX=self.box.home)

        # Counted with a log too: opening it looks at HOME, which shifts the calls' numbers.
        counting = os.path.join(self.box.root, "counting.log")
        self.assertEqual(self.run_with(shim, "/LOG=" + counting, FAULT_NTH="0", FAULT_KEY_LOG=calls)[0], 0)
        before = tree(self.box.home)
        # By key, not by number: the same call in every run, however the run's threads interleave.
        with open(calls, encoding="utf-8", errors="replace") as f:
            writes = [key for key in (line.rstrip("\n").split(" ", 1)[1] for line in f)
                      if key.split("#", 1)[0] in ("write", "copy_file_range") and ".new-" in key]
        log = os.path.join(self.box.root, "deploy.log")
        reached = os.path.join(self.box.root, "reached")

        for error in (errno.ENOSPC, errno.EDQUOT):
            with self.subTest(error=errno.errorcode[error]):
                status, out, err = self.run_with(shim, "/LOG=" + log, FAULT_FAIL_KEY=writes[0], FAULT_ERRNO=str(error),
                                                 FAULT_REACHED_FILE=reached)
                with open(reached, encoding="utf-8", errors="replace") as f:
                    self.assertEqual(len(f.readlines()), 1, "the faulted write was not reached")
                os.unlink(reached)
                self.assertEqual((status, out, err), (3, b"", b""))
                self.assertRegex(log_lines(log)[-1],
                                 "^status 3, no space left: prepare: copy " + re.escape(self.box.tmp)
                                 + "/SENVAR-Native-" + ID + "/VST3/Torvel Quenix Lite.vst3 \u2192 "
                                 + re.escape(os.path.join(vst3, testlib.VST3_BUNDLE)) + ".new-" + ID + ": "
                                 + re.escape(os.strerror(error)) + "$")
                self.assertEqual(tree(self.box.home), before)
                self.assertEqual(leftovers(self.box.root), [])

    def run_with(self, environment, *options, **shim):
        done = subprocess.run([self.box.installer(), "/S", "/ACCEPTLICENSE", *options,
                               "/VST3DIR=" + self.box.path(DEFAULT_VST3)],
                              env={**self.box.environment(), **environment, **shim}, capture_output=True, timeout=60)
        return done.returncode, done.stdout, done.stderr


class UnprivilegedLog(unittest.TestCase):
    def setUp(self):
        obstacle = testlib.unprivileged_obstacle()
        if obstacle:
            self.skipTest(obstacle)

    def test_a_vst3_folder_this_user_cannot_write_is_named(self):
        box = Sandbox()
        try:
            as_user = box.as_ordinary_user()
            vst3 = box.path(DEFAULT_VST3)
            os.makedirs(vst3)
            for folder in ("Library", "Library/Audio", "Library/Audio/Plug-Ins"):
                os.chown(box.path(folder), box.ordinary_user_id(), box.ordinary_user_id())
            testlib.lock_out(vst3)
            before = tree(box.root)

            status, out, err = box.run("/S", "/ACCEPTLICENSE", "/LOG=~/deploy.log", "/VST3DIR=" + vst3,
                                       prefix=as_user)
            self.assertEqual((status, out, err), (3, b"", b""))
            self.assertRegex(log_lines(box.path("deploy.log"))[-1],
                             "^status 3, a folder cannot be written: prepare: make the copy "
                             + re.escape(os.path.join(vst3, "Torvel Quenix Lite.vst3.make-")) + ID
                             + ": Permission denied$")
            os.unlink(box.path("deploy.log"))
            self.assertEqual(tree(box.root), before)
        finally:
            box.close()


if __name__ == "__main__":
    unittest.main()
