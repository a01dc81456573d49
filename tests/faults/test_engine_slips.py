#!/usr/bin/env python3
"""Faults that a sweep of one failed call at a time does not reach, each against the real
executable through the fault shim: a fault that persists after an exchange, a power cut that keeps
only some deletions after commit, a file system that cannot lock, a stop signal during extraction,
two stop signals during the transaction, and the recoveries of dead runs that a sweep never pairs
with a fault or another VST3 folder.

Usage: test_engine_slips.py <installer-executable> <libfault_shim.so>
"""

import errno
import os
import shutil
import signal
import sys
import tempfile
import unittest

# The script's own folder is on the path: the sweeps' modules beside it.
from run_faults import Sandbox, VST3_FOLDER, make_writable, tree_state
from run_kills import FAIL_AFTER_RECOVERY, TARGETS, age, item

EXE = SHIM = None
# The exchange by folder and name, and every call that moves a name: Linux's and macOS's.
if sys.platform == "darwin":
    EXCHANGE_AT, MOVES_AT = "renameatx_np", "renameat,renameatx_np"
else:
    EXCHANGE_AT, MOVES_AT = "renameat2", "renameat,renameat2"


class EngineFaults(unittest.TestCase):
    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="run-faults-"))
        self.box = Sandbox(EXE, SHIM, self.base)
        self.assertEqual(self.box.run()[0], 0)
        self.new = {k: item(tree_state(self.box.home), v) for k, v in TARGETS.items()}
        age(self.box.home)
        self.old = {k: item(tree_state(self.box.home), v) for k, v in TARGETS.items()}
        self.vst3 = os.path.join(self.box.home, VST3_FOLDER)

    def tearDown(self):
        make_writable(self.base)
        shutil.rmtree(self.base, ignore_errors=True)

    def items(self):
        return {k: item(tree_state(self.box.home), v) for k, v in TARGETS.items()}

    def assert_recovered_to(self, expected):
        """A next run that fails right after its recovery leaves expected; one more run ends 0 with
        every item new and nothing of the earlier runs left beside the bundle."""
        self.assertEqual(self.box.run(FAIL_AFTER_RECOVERY)[0], 3)
        self.assertEqual(self.items(), expected)
        self.assertEqual(self.box.run()[0], 0)
        self.assertEqual(self.items(), self.new)
        self.assertEqual(sorted(os.listdir(self.vst3)), ["Torvel Quenix Lite.vst3"])

    def test_a_fault_that_persists_after_an_exchange_loses_no_earlier_item(self):
        # Every rename and exchange fails from the one that moves the exchanged earlier bundle from its
        # .new- name to its .old- name on, while deleting still works: rollback cannot swap the bundle
        # back, and must not delete it either.
        bundle = os.path.join(self.vst3, "Torvel Quenix Lite.vst3")
        status = self.box.run({"FAULT_FAIL_MATCHING": "renameat " + bundle + ".new-",
                               "FAULT_PERSIST": MOVES_AT, "FAULT_ERRNO": str(errno.EIO)})[0]
        self.assertEqual(status, 3)
        aside = [name for name in os.listdir(self.vst3) if ".new-" in name or ".old-" in name]
        self.assertIn(self.old["VST3 bundle"], [item(tree_state(self.vst3), n) for n in aside])

        # The next run puts it back before anything else; failed right then, all four are the earlier ones.
        self.assert_recovered_to(self.old)

    def test_a_power_cut_that_keeps_only_the_last_deletion_after_commit_keeps_the_new_items(self):
        # Killed just before its commit, the run leaves the committed record staged beside the first copy;
        # renamed into place and then deleted, as the run goes on to do, with the earlier deletions (the
        # .old- items, the copies in the other folders) lost to a power cut: copies that never committed
        # are back, the one that did is gone.
        journal = os.path.join(self.vst3, "Torvel Quenix Lite.journal-")
        self.assertEqual(self.box.run({"FAULT_KILL_MATCHING": "renameat " + journal})[0], -signal.SIGKILL)
        staged = [n for n in os.listdir(self.vst3) if n.endswith(".tmp")]
        self.assertEqual(len(staged), 1)
        first = os.path.join(self.vst3, staged[0][:-len(".tmp")])
        os.rename(first + ".tmp", first)
        os.remove(first)
        self.assertEqual(self.items(), self.new)
        self.assertTrue(any(".old-" in n for n in os.listdir(self.vst3)))

        self.assert_recovered_to(self.new)

    def test_a_file_system_that_cannot_lock_still_installs(self):
        # NFS and SMB refuse flock on a folder (ENOLCK): the run goes on unserialised, as before locks.
        status = self.box.run({"FAULT_FAIL_MATCHING": "flock " + self.vst3, "FAULT_ERRNO": str(errno.ENOLCK)})[0]
        self.assertEqual(status, 0)
        self.assertEqual(self.items(), self.new)

    def test_a_stop_signal_during_extraction_ends_it_before_the_next_entry(self):
        log = os.path.join(self.base, "calls.log")
        status = self.box.run({"FAULT_KILL_MATCHING": "write SENVAR-Native-", "FAULT_KILL_SIGNAL": str(signal.SIGTERM),
                               "FAULT_LOG": log})[0]
        self.assertEqual(status, -signal.SIGTERM)
        with open(log) as f:
            calls = [line.split(" ", 2) for line in f.read().splitlines()]
        signalled = next(i for i, (_, name, path) in enumerate(calls) if name == "write" and "SENVAR-Native-" in path)
        # An entry is made by an open (inside an open folder or not) and then written; the staging
        # folder's removal opens folders too, but writes nothing.
        after = calls[signalled + 1:]
        written = {path for _, name, path in after if name == "write"}
        created = [path for _, name, path in after
                   if name in ("open", "openat") and "SENVAR-Native-" in path and path in written]
        self.assertEqual(created, [], "entries extracted after the signal")
        self.assertEqual(self.items(), self.old)

    def test_the_first_of_two_stop_signals_is_the_one_that_counts(self):
        # Both come during the swap: the transaction ends, committed, and then the run ends by the first.
        for first, second in ((signal.SIGTERM, signal.SIGHUP), (signal.SIGHUP, signal.SIGINT)):
            with self.subTest(first=first.name, second=second.name):
                age(self.box.home)
                status = self.box.run({"FAULT_KILL_MATCHING": EXCHANGE_AT + " " + self.vst3,
                                       "FAULT_KILL_SIGNAL": "%d,%d" % (first, second)})[0]
                self.assertEqual(status, -first)
                self.assertEqual(self.items(), self.new)

    def killed_after_its_commit(self):
        """A run killed as it starts deleting the earlier items it committed to replace: the first look
        at an .old- copy comes after the commit."""
        self.assertEqual(self.box.run({"FAULT_KILL_MATCHING": "fstatat " + self.bundle() + ".old-"})[0],
                         -signal.SIGKILL)
        self.assertEqual(self.items(), self.new)

    def bundle(self):
        return os.path.join(self.vst3, "Torvel Quenix Lite.vst3")

    def test_a_committed_run_is_carried_forward_by_a_run_that_names_another_vst3_folder(self):
        # That run finds the dead run's journal in the home's folders, whose copies never recorded the
        # commit: only the first folder's copy, in the VST3 folder it does not name, says so.
        self.killed_after_its_commit()
        other = os.path.join(self.box.home, "Other VST3")
        self.box.argv = lambda: [EXE, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + other]
        self.assertEqual(self.box.run()[0], 0)
        self.assertEqual(self.items(), self.new)
        self.assertEqual(sorted(os.listdir(self.vst3)), ["Torvel Quenix Lite.vst3"])

    def test_a_dead_run_that_cannot_be_put_back_stops_the_next_run(self):
        # Killed with the bundle swapped and the next item not yet: its recovery cannot move the earlier
        # bundle back, and a run that went on would have a later one undo its install.
        au = os.path.join(self.box.home, TARGETS["AU bundle"])
        self.assertEqual(self.box.run({"FAULT_KILL_MATCHING": EXCHANGE_AT + " " + au})[0], -signal.SIGKILL)
        status = self.box.run({"FAULT_FAIL_MATCHING": EXCHANGE_AT + " " + self.bundle(),
                               "FAULT_ERRNO": str(errno.EIO)})[0]
        self.assertEqual(status, 3)
        self.assert_recovered_to(self.old)

    def test_a_journal_stays_while_a_committed_run_could_not_be_carried_forward(self):
        # The next run cannot delete the earlier bundle moved aside: the journal that names it stays for
        # the run after, which does.
        self.killed_after_its_commit()
        self.assertEqual(self.box.run({"FAULT_FAIL_MATCHING": "unlinkat " + self.bundle() + ".old-",
                                       "FAULT_ERRNO": str(errno.EIO)})[0], 0)
        self.assertTrue(any(".journal-" in n for n in os.listdir(self.vst3)), os.listdir(self.vst3))
        self.assertEqual(self.box.run()[0], 0)
        self.assertEqual(self.items(), self.new)
        self.assertEqual(sorted(os.listdir(self.vst3)), ["Torvel Quenix Lite.vst3"])

    def test_recovery_never_replaces_what_was_put_at_an_empty_target_meanwhile(self):
        # Killed between its two renames (a file system without an exchange): the Audio Unit's target is
        # empty, its earlier bundle aside. The next run's recovery moves it back; an entry planted at the
        # target just before that move must stay (the move fails, and the run with it), never be replaced.
        au = os.path.join(self.box.home, TARGETS["AU bundle"])
        status = self.box.run({"FAULT_EXCHANGE_ERRNO": str(errno.EINVAL),
                               "FAULT_KILL_MATCHING": "renameat " + au + ".new-"})[0]
        self.assertEqual(status, -signal.SIGKILL)
        self.assertFalse(os.path.lexists(au))
        planted = os.path.join(self.base, "planted")
        os.mkdir(planted)
        swap = {"FAULT_SWAP_MATCHING": EXCHANGE_AT + " " + au + ".old-", "FAULT_SWAP_PATH": au,
                "FAULT_SWAP_AWAY": au + "-away", "FAULT_SWAP_LINK": planted}
        self.assertEqual(self.box.run(swap)[0], 3)
        self.assertTrue(os.path.islink(au), "the entry planted at the target was replaced")
        os.unlink(au)
        self.assertEqual(self.box.run()[0], 0)
        self.assertEqual(self.items(), self.new)

    def test_a_first_install_killed_during_its_rollback_never_leaves_part_of_a_bundle(self):
        # The bundle placed where there was none goes aside whole before it is deleted.
        for relative in TARGETS.values():
            path = os.path.join(self.box.home, relative)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        # Where there was no item, the placing rename is the exclusive one, the exchange's call.
        au = os.path.join(self.box.home, TARGETS["AU bundle"])
        status = self.box.run({"FAULT_FAIL_MATCHING": EXCHANGE_AT + " " + au,
                               "FAULT_KILL_MATCHING": "unlinkat " + self.bundle()})[0]
        self.assertEqual(status, -signal.SIGKILL)
        self.assertFalse(os.path.lexists(self.bundle()))
        self.assertEqual(self.box.run()[0], 0)
        self.assertEqual(self.items(), self.new)
        self.assertEqual(sorted(os.listdir(self.vst3)), ["Torvel Quenix Lite.vst3"])


if __name__ == "__main__":
    EXE, SHIM = (os.path.realpath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
