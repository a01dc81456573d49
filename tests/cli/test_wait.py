"""A run that finds a target folder locked waits a bounded time (/WAIT=<seconds>), then ends 3 with
nothing touched: a stopped installer, or any user who can read the folder and holds a lock on it,
can delay a run but never hang it; a stop signal still ends it while it waits."""

import os
import signal
import subprocess
import unittest

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree, wait_until
from test_log import log_lines

SHIM = os.environ.get("INSTALLER_FAULT_SHIM", "")
TIMEOUT = 30


def has_stopped(child):
    """True once the child process has been stopped by a signal; waitpid tells a parent that where
    there is no /proc (macOS)."""
    pid, status = os.waitpid(child.pid, os.WUNTRACED | os.WNOHANG)
    return pid == child.pid and os.WIFSTOPPED(status)


class Wait(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.vst3 = self.box.path(DEFAULT_VST3)
        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3)[0], 0)
        self.log = os.path.join(self.box.root, "deploy.log")
        self.holders = []

    def tearDown(self):
        for holder in self.holders:
            if holder.poll() is None:
                holder.send_signal(signal.SIGCONT)
                holder.kill()
            holder.communicate()
        self.box.close()

    def start(self, *options, environment=None, prefix=()):
        return subprocess.Popen([*prefix, self.box.installer(), "/S", "/ACCEPTLICENSE", *options,
                                 "/VST3DIR=" + self.vst3],
                                env={**self.box.environment(), **(environment or {})},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def hold_as_reader(self):
        """Another process, as 'nobody' where it can be, holding a shared lock on the VST3 folder."""
        os.chmod(self.box.root, 0o755)
        prefix = testlib.AS_NOBODY if os.geteuid() == 0 and testlib.unprivileged_obstacle() is None else ()
        holder = subprocess.Popen([*prefix, "flock", "--shared", "--no-fork", self.vst3,
                                   "sh", "-c", "echo held; exec sleep 600"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.holders.append(holder)
        self.assertEqual(holder.stdout.readline(), b"held\n")

    def assert_waited_and_gave_up(self, run, seconds, folders):
        """The run ended 3 after waiting for one of folders (the one of them it locks first)."""
        self.assertEqual(run.communicate(timeout=TIMEOUT), (b"", b""))
        self.assertEqual(run.returncode, 3)
        texts = log_lines(self.log)
        waits = [t for t in texts if t.startswith("lock: waiting")]
        self.assertEqual(len(waits), 1, texts)
        folder = waits[0][len("lock: waiting for another installation: "):]
        self.assertIn(folder, folders)
        self.assertEqual(texts[-1], "status 3, another installation is running: lock: %s: another installation held "
                                    "it past the wait's bound of %d s" % (folder, seconds))

    def test_a_reader_holding_a_lock_delays_the_run_until_the_bound(self):
        self.hold_as_reader()
        before = tree(self.box.root)
        run = self.start("/WAIT=1", "/LOG=" + self.log)
        self.assert_waited_and_gave_up(run, 1, [self.vst3])
        os.unlink(self.log)
        self.assertEqual(tree(self.box.root), before)

    @unittest.skipUnless(SHIM, "needs the fault shim")
    def test_a_stopped_installer_delays_the_run_until_the_bound(self):
        # The first call on a .new- name comes after the locks: stopped there, the holder keeps them.
        calls = os.path.join(self.box.root, "calls")
        shim = testlib.shim_environment(SHIM, FAULT_PREFIX=self.box.home)
        counting = self.start(environment={**shim, "FAULT_NTH": "0", "FAULT_KEY_LOG": calls})
        self.assertEqual(counting.communicate(timeout=TIMEOUT), (b"", b""))
        with open(calls, encoding="utf-8", errors="replace") as f:
            point = next(key for key in (line.rstrip("\n").split(" ", 1)[1] for line in f) if ".new-" in key)
        os.unlink(calls)

        holder = self.start(environment={**shim, "FAULT_KILL_KEY": point,
                                         "FAULT_KILL_SIGNAL": str(int(signal.SIGSTOP))})
        self.holders.append(holder)
        self.assertTrue(wait_until(lambda: has_stopped(holder)), "the first installer did not stop")
        before = tree(self.box.root)

        run = self.start("/WAIT=2", "/LOG=" + self.log)
        self.assert_waited_and_gave_up(run, 2, [self.vst3, self.box.path(testlib.COMPONENTS),
                                                self.box.path(testlib.SUPPORT)])
        os.unlink(self.log)
        self.assertEqual(tree(self.box.root), before)

        # Once it goes on, the stopped run ends its own install.
        holder.send_signal(signal.SIGCONT)
        self.assertEqual(holder.communicate(timeout=TIMEOUT), (b"", b""))
        self.assertEqual(holder.returncode, 0)
        self.assertEqual(leftovers(self.box.root), [])

    def test_a_stop_signal_ends_a_waiting_run_at_once(self):
        self.hold_as_reader()
        before = tree(self.box.home)
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                if os.path.exists(self.log):
                    os.unlink(self.log)
                run = self.start("/LOG=" + self.log)
                self.assertTrue(wait_until(lambda: os.path.exists(self.log)
                                           and any(t.startswith("lock: waiting") for t in log_lines(self.log))),
                                "the run did not wait")
                run.send_signal(number)
                self.assertEqual(run.communicate(timeout=TIMEOUT), (b"", b""))
                self.assertEqual(run.returncode, -number)
                self.assertEqual(tree(self.box.home), before)
                self.assertEqual(leftovers(self.box.root), [])


if __name__ == "__main__":
    unittest.main()
