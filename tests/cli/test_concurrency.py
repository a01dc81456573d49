"""Two installers started together over the same targets: they take turns, so both end 0 and
every item is whole and new afterwards, with nothing left behind. The full count of rounds is
tests/stress/concurrency.py."""

import fcntl
import os
import signal
import subprocess
import unittest

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree, wait_until
from testlib.concurrent_runs import KINDS, Rounds, age

ROUNDS_PER_KIND = 8


class TwoInstallersAtOnce(unittest.TestCase):
    def test_every_round_ends_with_both_runs_installed(self):
        rounds = Rounds(testlib.INSTALLER)
        try:
            for kind in KINDS:
                with self.subTest(kind=kind):
                    failed = {}
                    for number in range(ROUNDS_PER_KIND):
                        problems = rounds.round(kind, number)
                        if problems:
                            failed[number] = problems
                    self.assertEqual(failed, {}, "%d of %d rounds failed" % (len(failed), ROUNDS_PER_KIND))
        finally:
            rounds.close()


if __name__ == "__main__":
    unittest.main()


class TakesTurns(unittest.TestCase):
    """A lock held on a target folder, as a running installer holds it."""

    def setUp(self):
        self.box = Sandbox()
        self.vst3 = self.box.path(DEFAULT_VST3)
        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3)[0], 0)
        age(self.box.home, self.vst3)
        self.before = tree(self.box.root)
        self.before_home = tree(self.box.home)
        self.held = os.open(self.vst3, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(self.held, fcntl.LOCK_EX)
        self.log = os.path.join(self.box.root, "deploy.log")

    def tearDown(self):
        if self.held is not None:
            os.close(self.held)
        self.box.close()

    def start(self, **options):
        if os.path.exists(self.log):
            os.unlink(self.log)
        return subprocess.Popen([testlib.INSTALLER, "/S", "/ACCEPTLICENSE", "/LOG=" + self.log,
                                 "/VST3DIR=" + self.vst3],
                                env=self.box.environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                **options)

    def finish(self, run, timeout):
        """The run's end, its output and status, with its log removed from the sandbox."""
        output = run.communicate(timeout=timeout)
        os.unlink(self.log)
        return output, run.returncode

    def wait_until_waiting(self, run):
        """Polls until the run logs that it waits for the locked folder. A silent run puts its
        stop-signal handlers in place before its first step, so a signal now reaches a waiting run."""
        waiting = "lock: waiting for another installation: " + self.vst3 + "\n"

        def logged():
            try:
                with open(self.log, encoding="utf-8") as f:
                    return waiting in f.read()
            except FileNotFoundError:
                return False

        self.assertTrue(wait_until(lambda: run.poll() is None and logged()),
                        "the run ended or never reached the locked folder")

    def test_waits_until_the_lock_is_released_then_installs(self):
        run = self.start()
        self.wait_until_waiting(run)
        self.assertIsNone(run.poll(), "the run did not wait for the lock")
        # Only its own staging folder: no target, no sibling.
        self.assertEqual(tree(self.box.home), self.before_home, "the run touched a target while it waited")
        os.close(self.held)
        self.held = None
        self.assertEqual(self.finish(run, 30), ((b"", b""), 0))
        self.assertEqual(leftovers(self.box.root), [])
        self.assertNotEqual(tree(self.box.home), self.before_home)

    def test_a_stop_signal_while_waiting_ends_the_run_at_once(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                run = self.start()
                self.wait_until_waiting(run)
                run.send_signal(number)
                self.assertEqual(self.finish(run, 5), ((b"", b""), -number))
                self.assertEqual(tree(self.box.root), self.before)

    def test_a_signal_ignored_from_the_start_stays_ignored(self):
        # As nohup, or a shell's background job, starts a program.
        def ignore():
            for number in (signal.SIGHUP, signal.SIGINT):
                signal.signal(number, signal.SIG_IGN)

        run = self.start(preexec_fn=ignore)
        self.wait_until_waiting(run)
        run.send_signal(signal.SIGHUP)
        run.send_signal(signal.SIGINT)
        # An ignored signal is dropped as it is sent; a caught one would end the run by that signal,
        # at once if it waits, else at the end of its transaction.
        self.assertIsNone(run.poll(), "an ignored signal ended the run")
        os.close(self.held)
        self.held = None
        self.assertEqual(self.finish(run, 30), ((b"", b""), 0))


class SharedTemporaryFolder(unittest.TestCase):
    """A TMPDIR shared by users, like /tmp, with dead runs' staging folders in it."""

    def test_recovery_removes_only_this_users_staging_folders(self):
        obstacle = testlib.other_users_obstacle()
        if obstacle:
            self.skipTest(obstacle)
        box = Sandbox(mode=0o755)
        try:
            box.give_to_nobody()
            # Shared like /tmp: root's, sticky, writable by all.
            os.chown(box.tmp, 0, 0)
            os.chmod(box.tmp, 0o1777)
            others = os.path.join(box.tmp, "SENVAR-Native-" + "a" * 32)
            own = os.path.join(box.tmp, "SENVAR-Native-" + "b" * 32)
            # Each as a dead run leaves it: its mode 0700 and the installer's mark inside.
            for folder, owner in ((others, 0), (own, 65534)):
                os.mkdir(folder)
                for name in ("entry", ".staging"):
                    with open(os.path.join(folder, name), "w") as f:
                        f.write("extracted\n" if name == "entry" else "")
                    os.chown(os.path.join(folder, name), owner, owner)
                os.chmod(folder, 0o700)
                os.chown(folder, owner, owner)
            as_nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--")
            status = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + box.path(DEFAULT_VST3), prefix=as_nobody)
            self.assertEqual(status, (0, b"", b""))
            self.assertEqual(os.listdir(box.tmp), [os.path.basename(others)])
            self.assertEqual(sorted(os.listdir(others)), [".staging", "entry"])
        finally:
            box.close()
