"""The real executable in silent mode against a sandboxed HOME and TMPDIR, without a display."""

import errno
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import unittest

import testlib
from testlib import Sandbox, tree


class SilentInstall(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.files = testlib.payload_files()

    def tearDown(self):
        self.box.close()

    def install(self, *arguments):
        status, out, err = self.box.run(*arguments)
        self.assertEqual((out, err), (b"", b""), "the installer prints nothing")
        return status

    def assert_installed(self, vst3_folder):
        """Every payload file at its place, byte for byte; the two executables and nothing else executable."""
        for path, content in self.files.items():
            location = testlib.installed_location(path, self.box.home, vst3_folder)
            with open(location, "rb") as f:
                self.assertEqual(f.read(), content, path)
            mode = stat.S_IMODE(os.stat(location).st_mode)
            if path in testlib.EXECUTABLES:
                self.assertEqual(mode & 0o111, 0o111, path)
            else:
                self.assertEqual(mode & 0o111, 0, path)

        # Exactly the payload's files in the three items: nothing merged from before, nothing extra.
        for item, prefix in ((os.path.join(vst3_folder, testlib.VST3_BUNDLE), "VST3/Torvel Quenix Lite.vst3/"),
                             (self.box.path(os.path.join(testlib.COMPONENTS, testlib.AU_BUNDLE)),
                              "AU/Torvel Quenix Lite.component/"),
                             (self.box.path(testlib.SUPPORT), "Documents/")):
            on_disk = {k for k, v in tree(item).items() if v[0] == "file"}
            expected = {p[len(prefix):] for p in self.files if p.startswith(prefix)}
            self.assertEqual(on_disk, expected, item)

        self.assertEqual(testlib.leftovers(self.box.root), [])
        self.assertEqual(os.listdir(self.box.tmp), [])

    def test_first_install_into_a_missing_folder(self):
        vst3 = self.box.path("Music/Plug-Ins/VST3")
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        self.assert_installed(vst3)
        self.assertEqual(os.listdir(vst3), [testlib.VST3_BUNDLE])

    def test_second_install_over_the_first(self):
        vst3 = self.box.path(testlib.DEFAULT_VST3)
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        stray = os.path.join(vst3, testlib.VST3_BUNDLE, "Contents", "stray.txt")
        with open(stray, "w") as f:
            f.write("left by an earlier version")
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        self.assert_installed(vst3)
        self.assertFalse(os.path.exists(stray))

    def test_plain_file_where_the_bundle_goes_is_replaced(self):
        vst3 = self.box.path(testlib.DEFAULT_VST3)
        os.makedirs(vst3)
        with open(os.path.join(vst3, testlib.VST3_BUNDLE), "w") as f:
            f.write("not a bundle")
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        self.assert_installed(vst3)

    def test_vst3_folder_naming_a_plain_file_fails_and_changes_nothing(self):
        vst3 = self.box.path(testlib.DEFAULT_VST3)
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        plain = self.box.path("plain-file")
        with open(plain, "w") as f:
            f.write("x")
        before = tree(self.box.root)
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + plain), 3)
        self.assertEqual(tree(self.box.root), before)

    def test_tilde_and_the_home_folder_itself(self):
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=~/"), 0)
        self.assert_installed(self.box.home)
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.box.home), 0)
        self.assert_installed(self.box.home)
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=~/Plug Ins/VST3"), 0)
        self.assert_installed(self.box.path("Plug Ins/VST3"))

    def test_folder_with_spaces_and_the_last_folder_wins(self):
        first = self.box.path("first")
        spaced = self.box.path("Audio Plug-Ins/My VST3")
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + first, "/VST3DIR=" + spaced), 0)
        self.assert_installed(spaced)
        self.assertFalse(os.path.exists(first))

    def test_update_option_changes_nothing_in_silent_mode(self):
        vst3 = self.box.path(testlib.DEFAULT_VST3)
        self.assertEqual(self.install("/UPDATE", "/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3,
                                      "--snapshots=" + self.box.path("shots")), 0)
        self.assert_installed(vst3)
        self.assertFalse(os.path.exists(self.box.path("shots")))

    def test_links_inside_an_earlier_bundle_are_deleted_as_links(self):
        # A dangling link, and one to a folder of the user's, are entries like any other: the earlier
        # bundle goes whole, and what a link points to stays.
        vst3 = self.box.path(testlib.DEFAULT_VST3)
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        outside = self.box.path("Projects/Mix")
        os.makedirs(outside)
        with open(os.path.join(outside, "notes.txt"), "w") as f:
            f.write("the user's own work\n")
        kept = tree(outside)
        contents = os.path.join(vst3, testlib.VST3_BUNDLE, "Contents")
        os.symlink("no such file", os.path.join(contents, "dangling"))
        os.symlink(outside, os.path.join(contents, "Resources"))

        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
        self.assert_installed(vst3)
        self.assertEqual(tree(outside), kept)

    def test_an_earlier_bundle_of_any_depth_is_deleted_whole_or_refused(self):
        # The check before the swap and the deletion after it agree on what they can handle: a deep
        # chain of folders is either installed over with nothing left, or refused with nothing
        # changed, never left beside the bundle as an .old- copy that no run deletes.
        vst3 = self.box.path(testlib.DEFAULT_VST3)
        outcomes = set()
        for depth in (100, 125, 126, 127, 128, 150):
            with self.subTest(depth=depth):
                testlib.remove_tree(os.path.join(vst3, testlib.VST3_BUNDLE))
                self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3), 0)
                os.makedirs(os.path.join(vst3, testlib.VST3_BUNDLE, "Contents", *["d"] * depth))
                before = tree(self.box.root)

                status = self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3)
                outcomes.add(status)
                if status == 0:
                    self.assert_installed(vst3)
                else:
                    self.assertEqual(status, 3)
                    self.assertEqual(tree(self.box.root), before)
        self.assertEqual(outcomes, {0, 3})

    @unittest.skipUnless(os.environ.get("INSTALLER_FAULT_SHIM"), "needs the fault shim")
    def test_a_vst3_folder_inside_the_instructions_is_refused_before_its_last_swap(self):
        # Such a run moved its own journal aside with the earlier instructions; killed before its last
        # swap, the next run took it as committed. Now it never starts: the kill is never reached.
        self.assertEqual(self.install("/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.box.path(testlib.DEFAULT_VST3)), 0)
        support = self.box.path(testlib.SUPPORT)
        before = tree(self.box.root)
        log = os.path.join(self.box.root, "deploy.log")
        environment = dict(self.box.environment(), **testlib.shim_environment(
            os.environ["INSTALLER_FAULT_SHIM"], FAULT_PREFIX=self.box.root,
            FAULT_KILL_MATCHING="renameat2 " + os.path.join(support, "THIRD_PARTY_NOTICES.txt")))
        done = testlib.run([self.box.installer(), "/S", "/ACCEPTLICENSE", "/LOG=" + log,
                            "/VST3DIR=" + os.path.join(support, "Instructions", "VST3")], env=environment)

        self.assertEqual(done, (3, b"", b""))
        with open(log, encoding="utf-8") as f:
            last = f.read().splitlines()[-1]
        self.assertIn("status 3, failed: check: " + os.path.join(support, "Instructions", "VST3", testlib.VST3_BUNDLE)
                      + ": this target lies inside the target " + os.path.join(support, "Instructions"), last)
        os.unlink(log)
        self.assertEqual(tree(self.box.root), before)


class SilentRefusal(unittest.TestCase):
    """Runs that must end before anything is read or written."""

    CASES = (
        (("/S",), 2),
        (("/s", "/acceptlicense", "/VST3DIR=~/VST3"), 2),
        (("/S", "/ACCEPTLICENSE=YES", "/VST3DIR=~/VST3"), 2),
        (("/S", "/VST3DIR=~/VST3"), 2),
        (("/S", "/ACCEPTLICENSE"), 3),
        (("/S", "/ACCEPTLICENSE", "/VST3DIR=relative/VST3"), 3),
        (("/S", "/ACCEPTLICENSE", "/VST3DIR="), 3),
    )

    def test_refusals(self):
        for arguments, expected in self.CASES:
            with self.subTest(arguments=arguments):
                box = Sandbox()
                try:
                    self.assertEqual(box.run(*arguments), (expected, b"", b""))
                    self.assertEqual(os.listdir(box.home) + os.listdir(box.tmp), [])
                finally:
                    box.close()


class Unprivileged(unittest.TestCase):
    """Permissions that an ordinary user meets: root ignores them, so as root the installer runs as
    'nobody' here, as anyone else under the caller's own account."""

    def setUp(self):
        obstacle = testlib.unprivileged_obstacle()
        if obstacle:
            self.skipTest(obstacle)

    def test_unwritable_components_folder_fails_and_changes_nothing(self):
        box = Sandbox()
        try:
            as_user = box.as_ordinary_user()
            vst3 = box.path(testlib.DEFAULT_VST3)

            status, out, err = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_user)
            self.assertEqual((status, out, err), (0, b"", b""))

            testlib.lock_out(box.path(testlib.COMPONENTS))
            before = tree(box.root)

            status, out, err = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_user)
            self.assertEqual((status, out, err), (3, b"", b""))
            self.assertEqual(tree(box.root), before)
        finally:
            box.close()

    def test_old_item_that_cannot_be_emptied_is_refused_before_anything_changes(self):
        # Replacing such a bundle would leave an .old- copy that this user can never delete.
        def others_but_writable(path):
            os.chown(path, OTHER, OTHER)
            os.chmod(path, 0o777)

        for case, lock in (("read-only folder", lambda p: os.chmod(p, 0o555)),
                           ("folder owned by root", lambda p: os.chown(p, 0, 0)),
                           ("another user's folder that this user may write", others_but_writable),
                           ("another user's file",
                            lambda p: os.chown(os.path.join(p, "Torvel Quenix Lite"), OTHER, OTHER))):
            with self.subTest(case):
                if case != "read-only folder" and os.geteuid() != 0:
                    self.skipTest("needs root to give a folder to another user")
                box = Sandbox()
                try:
                    as_user = box.as_ordinary_user()
                    vst3 = box.path(testlib.DEFAULT_VST3)
                    self.assertEqual(box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_user),
                                     (0, b"", b""))

                    lock(os.path.join(vst3, testlib.VST3_BUNDLE, "Contents", "MacOS"))
                    before = tree(box.root)
                    self.assertEqual(box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_user),
                                     (3, b"", b""))
                    self.assertEqual(tree(box.root), before)
                finally:
                    box.close()


OTHER = 4241  # another account, numeric only: setpriv needs no entry in the user database
SHARED_GROUP = 4242
AS_VICTIM = ("setpriv", f"--reuid={testlib.NOBODY}", f"--regid={testlib.NOBODY}", f"--groups={SHARED_GROUP}", "--")
RUN_ID = "0123456789abcdef0123456789abcdef"
AS_OTHER = ("setpriv", f"--reuid={OTHER}", f"--regid={OTHER}", f"--groups={SHARED_GROUP}", "--")
NEW_COPY = re.compile(r"^(.*\.new-[0-9a-f]{32})(/|$)")


def chown_tree(root, uid):
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            os.lchown(os.path.join(folder, name), uid, uid)
    os.lchown(root, uid, uid)


def clear(folder):
    """Empties a folder; a FIFO, link or file in it is unlinked, never opened."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if stat.S_ISDIR(os.lstat(path).st_mode):
            testlib.remove_tree(path)
        else:
            os.unlink(path)


def owners(root):
    found = {os.lstat(root).st_uid}
    for folder, subfolders, files in os.walk(root):
        found |= {os.lstat(os.path.join(folder, name)).st_uid for name in subfolders + files}
    return found


class TwoUsers(unittest.TestCase):
    """A VST3 folder that two users can write (sticky and group-writable, as the shared plug-in
    folder of a Mac's admin users is) and a shared TMPDIR; 'nobody' installs, another account has
    planted names there first. Root ignores permissions, so both run through setpriv."""

    def setUp(self):
        obstacle = testlib.other_users_obstacle()
        if obstacle:
            self.skipTest(obstacle)
        self.box = Sandbox()
        self.box.give_to_nobody()
        self.vst3 = os.path.join(self.box.root, "shared", "VST3")
        os.makedirs(self.vst3)
        os.chown(self.vst3, 0, SHARED_GROUP)
        os.chmod(self.vst3, 0o3775)
        os.chmod(self.box.tmp, 0o1777)

    def tearDown(self):
        self.box.close()

    def install(self, env=None, options=()):
        environment = dict(self.box.environment(), **(env or {}))
        return testlib.run([*AS_VICTIM, self.box.installer(), "/S", "/ACCEPTLICENSE", *options,
                            "/VST3DIR=" + self.vst3], env=environment)

    def plant_bundle(self, path, owner=OTHER):
        os.makedirs(os.path.join(path, "Contents", "MacOS"))
        with open(os.path.join(path, "Contents", "MacOS", "Torvel Quenix Lite"), "w") as f:
            f.write("#!/bin/sh\necho another user's program\n")
        os.chmod(os.path.join(path, "Contents", "MacOS", "Torvel Quenix Lite"), 0o755)
        chown_tree(path, owner)

    def targets(self):
        """The four targets as a run of the victim's names them, in its order."""
        support = self.box.path(testlib.SUPPORT)
        return [os.path.join(self.vst3, testlib.VST3_BUNDLE),
                os.path.join(self.box.path(testlib.COMPONENTS), testlib.AU_BUNDLE),
                os.path.join(support, "Instructions"), os.path.join(support, "THIRD_PARTY_NOTICES.txt")]

    @staticmethod
    def record(targets, earlier=None, committed=False):
        """A journal record byte for byte as a run writes it: one line of JSON and its line feed."""
        none = {"kind": 0, "device": "0", "inode": "0", "owner": "0"}
        earlier = earlier or {}
        return json.dumps({"format": "TORVEL QUENIX LITE install journal 1", "run": RUN_ID, "targets": [
            {"path": t, "earlier": earlier.get(t, none)} for t in targets], "committed": committed}) + "\n"

    @staticmethod
    def identity(path):
        info = os.lstat(path)
        return {"kind": 2 if stat.S_ISDIR(info.st_mode) else 1, "device": str(info.st_dev),
                "inode": str(info.st_ino), "owner": str(info.st_uid)}

    def write_journal(self, text, owner, mode=0o600, path=None):
        path = path or os.path.join(self.vst3, "Torvel Quenix Lite.journal-" + RUN_ID)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        os.chown(path, owner, owner)

    def victims_plug_in(self, path):
        """The victim's other plug-in, with a file of the victim's own work in it."""
        self.plant_bundle(path, testlib.NOBODY)
        with open(os.path.join(path, "Contents", "preset.txt"), "w") as f:
            f.write("the victim's own preset\n")
        os.chown(os.path.join(path, "Contents", "preset.txt"), testlib.NOBODY, testlib.NOBODY)

    def plant_committed_journal_of_another_user(self):
        # Everything a committed run's journal says, the victim's other plug-in as the earlier bundle
        # moved aside: only the owner tells it from the victim's own.
        aside = os.path.join(self.vst3, testlib.VST3_BUNDLE + ".old-" + RUN_ID)
        self.victims_plug_in(aside)
        targets = self.targets()
        self.write_journal(self.record(targets, {targets[0]: self.identity(aside)}, committed=True), OTHER,
                           mode=0o644)

    def plant_linked_victim_file(self):
        # A group-writable file of the victim's, linked in by the other user, who wrote a record into it.
        ssh = self.box.path(".ssh")
        os.mkdir(ssh, 0o700)
        with open(os.path.join(ssh, "id_ed25519"), "w") as f:
            f.write("the victim's key\n")
        chown_tree(ssh, testlib.NOBODY)
        notes = self.box.path("notes.txt")
        self.write_journal(self.record([self.targets()[0], ssh]), testlib.NOBODY, mode=0o664, path=notes)
        os.chown(notes, testlib.NOBODY, SHARED_GROUP)
        os.link(notes, os.path.join(self.vst3, "Torvel Quenix Lite.journal-" + RUN_ID))
        return [ssh, notes]

    def plant_journal_naming_another_plug_in(self):
        other = os.path.join(self.vst3, "Other Synth.vst3")
        self.victims_plug_in(other)
        self.write_journal(self.record([other] + self.targets()[1:]), testlib.NOBODY)

    def plant_journal(self, folder):
        # A journal in this format, naming the victim's targets and the planted bundle as the earlier
        # VST3 bundle: only the victim's own journals may be acted on.
        aside = os.path.join(folder, testlib.VST3_BUNDLE + ".old-" + RUN_ID)
        self.plant_bundle(aside)
        target = os.path.join(folder, testlib.VST3_BUNDLE)
        earlier = {"kind": 2, "device": "0", "inode": str(os.lstat(aside).st_ino), "owner": str(OTHER)}
        journal = os.path.join(folder, "Torvel Quenix Lite.journal-" + RUN_ID)
        with open(journal, "w") as f:
            json.dump({"format": "TORVEL QUENIX LITE install journal 1", "run": RUN_ID, "committed": False,
                       "targets": [{"path": target, "earlier": earlier}]}, f)
        os.lchown(journal, OTHER, OTHER)

    def test_names_planted_by_another_user(self):
        vst3_name = os.path.join(self.vst3, testlib.VST3_BUNDLE)
        cases = (
            (".old- bundle", lambda: self.plant_bundle(vst3_name + ".old-" + RUN_ID), 0),
            (".new- bundle", lambda: self.plant_bundle(vst3_name + ".new-" + RUN_ID), 0),
            ("journal and its .old- bundle", lambda: self.plant_journal(self.vst3), 0),
            ("staging folder in the shared TMPDIR",
             lambda: self.plant_bundle(os.path.join(self.box.tmp, "SENVAR-Native-" + RUN_ID)), 0),
            ("bundle where the run's goes", lambda: self.plant_bundle(vst3_name), 3),
            ("another user's journal as a run writes it, the victim's plug-in as its earlier bundle",
             self.plant_committed_journal_of_another_user, 0),
            ("a group-writable file of the victim's linked as a journal naming ~/.ssh",
             self.plant_linked_victim_file, 0),
            ("the victim's journal naming the victim's other plug-in", self.plant_journal_naming_another_plug_in, 0),
            ("the victim's journal with no targets", lambda: self.write_journal(self.record([]), testlib.NOBODY), 0),
            ("the victim's journal nested 100,000 deep",
             lambda: self.write_journal('{"a": ' * 100000 + "1" + "}" * 100000 + "\n", testlib.NOBODY), 0),
            ("a folder of the victim's under a staging name in the shared TMPDIR",
             lambda: self.victims_plug_in(os.path.join(self.box.tmp, "SENVAR-Native-" + RUN_ID)), 0),
        )
        for case, plant, expected in cases:
            with self.subTest(case):
                # The row before's names, files included (remove_tree takes folders only).
                for folder in (self.vst3, self.box.tmp, self.box.home):
                    for name in os.listdir(folder):
                        path = os.path.join(folder, name)
                        if os.path.isdir(path) and not os.path.islink(path):
                            testlib.remove_tree(path)
                        else:
                            os.unlink(path)
                kept = plant() or []
                planted = {p: (tree(p, with_root=True), owners(p))
                           for folder in (self.vst3, self.box.tmp) for p in
                           (os.path.join(folder, n) for n in os.listdir(folder))}
                victims = {p: (tree(p, with_root=True), owners(p)) for p in kept}
                before = tree(self.box.root)
                log = self.box.path("deploy.log")

                self.assertEqual(self.install(options=["/LOG=" + log]), (expected, b"", b""))

                with open(log, encoding="utf-8") as f:
                    outcome = f.read().splitlines()[-1].split("] ", 1)[1]
                os.unlink(log)
                for path, state in list(planted.items()) + list(victims.items()):
                    self.assertEqual((tree(path, with_root=True), owners(path)), state, path)
                if expected == 3:
                    # The failure page names the cause: the person can act on it.
                    self.assertEqual(outcome, "status 3, an earlier item cannot be replaced: check: " + vst3_name
                                     + ": another user's item is where this one goes")
                    self.assertEqual(tree(self.box.root), before)
                    continue
                for path in testlib.payload_files():
                    location = testlib.installed_location(path, self.box.home, self.vst3)
                    self.assertEqual(os.lstat(location).st_uid, testlib.NOBODY, path)
                self.assertEqual(sorted(os.listdir(self.vst3)), sorted([testlib.VST3_BUNDLE] + [
                    os.path.basename(p) for p in planted if os.path.dirname(p) == self.vst3]))

    def install_stopped(self, act, *arguments, at="* .vst3.new-"):
        """A run stopped at its first call on its .new- copy of the bundle (or at the call that at names),
        after its journal appeared; act(run_id) is what the other user does meanwhile. Returns the run's
        status and output."""
        environment = dict(self.box.environment(), **self.shim(),
                           FAULT_KILL_MATCHING=at, FAULT_KILL_SIGNAL=str(int(signal.SIGSTOP)))
        run = subprocess.Popen([*AS_VICTIM, self.box.installer(), "/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3,
                                *arguments], env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        try:
            def stopped():
                with open("/proc/%d/stat" % run.pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "T"
            self.assertTrue(testlib.wait_until(stopped), "the run did not stop")
            journals = [n for n in os.listdir(self.vst3) if n.startswith("Torvel Quenix Lite.journal-")]
            self.assertEqual(len(journals), 1, journals)
            act(journals[0][len("Torvel Quenix Lite.journal-"):])
        finally:
            run.send_signal(signal.SIGCONT)
            out, err = run.communicate(timeout=120)
        return run.returncode, out, err

    def test_another_users_empty_copy_at_the_runs_name_ends_it_leaving_nothing(self):
        # Made once the journal is there, before the copy's root is renamed to its .new- name: the run
        # cannot place its copy there, ends 3 at once, and leaves neither journal, link nor root that
        # would block the next run; that one installs.
        log = self.box.path("install.log")
        blockers = []

        def block(run_id):
            blockers.append(os.path.join(self.vst3, testlib.VST3_BUNDLE + ".new-" + run_id))
            os.mkdir(blockers[0])
            os.chown(blockers[0], OTHER, OTHER)

        self.assertEqual(self.install_stopped(block, "/LOG=" + log, at="renameat2 .vst3.make-"), (3, b"", b""))
        with open(log, encoding="utf-8") as f:
            self.assertIn(blockers[0], f.read().splitlines()[-1])
        os.unlink(log)
        self.assertEqual(os.listdir(self.vst3), [os.path.basename(blockers[0])])
        self.assertEqual(testlib.leftovers(self.box.home), [])

        self.assertEqual(self.install(), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(self.vst3)), [testlib.VST3_BUNDLE, os.path.basename(blockers[0])])

    def test_a_folder_of_the_victims_renamed_to_the_runs_old_name_is_not_deleted(self):
        # As another writer of a folder that is not sticky can: the commit deletes only the item it moved aside.
        other = os.path.join(self.vst3, "Other Synth.vst3")
        self.victims_plug_in(other)
        kept = tree(other, with_root=True)
        moved = []

        def rename(run_id):
            moved.append(os.path.join(self.vst3, testlib.VST3_BUNDLE + ".old-" + run_id))
            os.rename(other, moved[0])

        self.assertEqual(self.install_stopped(rename), (0, b"", b""))
        self.assertEqual(tree(moved[0], with_root=True), kept)
        self.assertEqual(owners(moved[0]), {testlib.NOBODY})

    def test_a_dead_runs_names_given_to_the_victims_folders_are_not_deleted(self):
        # Not sticky: the other user may rename the victim's entries. A first install killed before its
        # swaps, or once it had placed its VST3 bundle: the other user moves the run's copy away and gives
        # its name (the .new- name, or the target's) to the victim's other plug-in. Recovery deletes only
        # the copy its journal recorded: the plug-in stays whole. Where it took the place of the placed
        # copy, a run would go on to replace it: the next run ends 3 naming it, until it is moved away.
        os.chmod(self.vst3, 0o2775)
        fault = self.shim()
        bundle = os.path.join(self.vst3, testlib.VST3_BUNDLE)
        other = os.path.join(self.vst3, "Other Synth.vst3")
        for case, killed_at, suffix, expected in (
                ("at its .new- name, before the swaps", "renameat2 Lite.vst3.new-", ".new-", 0),
                ("at the target, the bundle placed", "renameat2 Lite.component.new-", "", 3)):
            with self.subTest(case):
                self.clear_shared_folders()
                self.victims_plug_in(other)
                kept = (tree(other, with_root=True), owners(other))

                self.assertEqual(self.install(dict(fault, FAULT_KILL_MATCHING=killed_at))[0], -9)
                run_id = next(n for n in os.listdir(self.vst3) if n.startswith("Torvel Quenix Lite.journal-"))[-32:]
                renamed = bundle + suffix + (run_id if suffix else "")
                os.rename(renamed, os.path.join(self.vst3, "moved away"))
                os.rename(other, renamed)

                status = self.install(options=["/LOG=~/install.log"])
                self.assertTrue(os.path.isdir(renamed), "the victim's plug-in was deleted")
                self.assertEqual((tree(renamed, with_root=True), owners(renamed)), kept, "the victim's plug-in")
                self.assertEqual(status, (expected, b"", b""))
                if expected == 3:
                    self.assertIn("a dead run's target could not be put back, in the way: " + renamed, self.reason())
                    os.rename(renamed, other)
                    self.assertEqual(self.install(), (0, b"", b""))
                    self.assertEqual((tree(other, with_root=True), owners(other)), kept, "the victim's plug-in")
                self.assert_exactly_the_payload()

    def test_another_users_entry_at_a_dead_runs_copy_name_does_not_block_its_recovery(self):
        # Sticky: the victim cannot remove what the other user puts in the folder. A run killed once its
        # VST3 bundle was placed has left the copy's .new- name free; the other user takes it. The next
        # run puts the copy aside under another of the run's names and installs; the entry stays theirs.
        for case, installed_before in (("first install", False), ("reinstall", True)):
            with self.subTest(case):
                theirs = self.dead_run_with_their_entry_at_its_copy_name(installed_before)
                self.assertEqual(self.install(options=["/LOG=~/install.log"]), (0, b"", b""))
                self.assert_installed_beside_their_entry(theirs)

    def test_a_recovery_around_another_users_entry_killed_at_any_step_is_finished_by_the_next_run(self):
        # The same recovery killed at each of its moves and deletions beside the targets, with and without
        # an atomic exchange: the run after it still finds the copy under the name it was put aside with.
        folder = os.path.join(self.vst3, testlib.VST3_BUNDLE)
        for exchange in ({}, {"FAULT_EXCHANGE_ERRNO": str(errno.EINVAL)}):
            fault = dict(self.shim(), **exchange)
            theirs = self.dead_run_with_their_entry_at_its_copy_name(True, exchange)
            keys = os.path.join(self.box.tmp, "keys")  # where the victim's run may write
            self.assertEqual(self.install(dict(fault, FAULT_KEY_LOG=keys)), (0, b"", b""))
            with open(keys, encoding="utf-8", errors="replace") as f:
                points = [key for key in (line.rstrip("\n").split(" ", 1)[1] for line in f)
                          if key.split("#", 1)[0] in ("renameat", "renameat2", "unlinkat")
                          and key.split(" ", 1)[1].startswith(folder + ".")]
            self.assertTrue(points, "no move or deletion beside the bundle was seen")
            for key in points:
                with self.subTest(key, exchange=bool(not exchange)):
                    theirs = self.dead_run_with_their_entry_at_its_copy_name(True, exchange)
                    self.assertEqual(self.install(dict(fault, FAULT_KILL_KEY=key))[0], -signal.SIGKILL)
                    self.assertEqual(self.install(fault), (0, b"", b""))
                    self.assert_installed_beside_their_entry(theirs)

    def dead_run_with_their_entry_at_its_copy_name(self, installed_before, exchange=None):
        """A fresh sandbox, a run of the victim's killed once its VST3 bundle was placed (over an
        earlier installation when installed_before is set), and the other user's empty folder at that
        bundle's free .new- name. Returns that folder's path."""
        self.clear_shared_folders(self.box.path("install.log"))
        if installed_before:
            self.assertEqual(self.install(), (0, b"", b""))
        fault = dict(self.shim(), **(exchange or {}), FAULT_KILL_MATCHING="renameat2 Lite.component.new-")
        self.assertEqual(self.install(fault)[0], -signal.SIGKILL)
        run_id = next(n for n in os.listdir(self.vst3) if n.startswith("Torvel Quenix Lite.journal-"))[-32:]
        theirs = os.path.join(self.vst3, testlib.VST3_BUNDLE + ".new-" + run_id)
        self.assertFalse(os.path.lexists(theirs), "the dead run left its .new- name taken")
        os.mkdir(theirs)
        os.chown(theirs, OTHER, OTHER)
        return theirs

    def assert_installed_beside_their_entry(self, theirs):
        """Exactly the payload installed, and nothing of the run's left beside the other user's entry."""
        self.assert_exactly_the_payload()
        self.assertEqual((os.listdir(theirs), os.lstat(theirs).st_uid), ([], OTHER))
        self.assertEqual(sorted(n for n in os.listdir(self.vst3) if n != os.path.basename(theirs)),
                         [testlib.VST3_BUNDLE])

    def clear_shared_folders(self, *more):
        """Empties the shared VST3 folder and TMPDIR and removes the victim's Library (and more)."""
        for path in [os.path.join(f, n) for f in (self.vst3, self.box.tmp) for n in os.listdir(f)] \
                + [self.box.path("Library"), *more]:
            if os.path.isdir(path) and not os.path.islink(path):
                testlib.remove_tree(path)
            elif os.path.lexists(path):
                os.unlink(path)

    def shim(self):
        """The environment that loads a copy of the fault shim that 'nobody' can reach."""
        shim = os.environ.get("INSTALLER_FAULT_SHIM", "")
        if not shim:
            self.skipTest("needs the fault shim")
        copy = os.path.join(self.box.root, "bin", os.path.basename(shim))
        if not os.path.exists(copy):
            shutil.copy2(shim, copy)
            os.chmod(copy, 0o755)
        return testlib.shim_environment(copy, FAULT_PREFIX=self.box.root)

    def install_paused(self, match, act, nth=1, umask=0o022):
        """The install, paused by the fault shim before the nth call that match names ("<call> <text>")
        while act(that call's path) does what the other user would; the run must then end within a
        bound. Logs to ~/install.log."""
        signals = os.path.join(self.box.root, "signals")
        os.makedirs(signals, exist_ok=True)
        os.chown(signals, testlib.NOBODY, testlib.NOBODY)
        pause = os.path.join(signals, "pause")
        environment = dict(self.box.environment(), **self.shim(), FAULT_PAUSE_MATCHING=match,
                           FAULT_PAUSE_NTH=str(nth), FAULT_PAUSE_FILE=pause)
        process = subprocess.Popen([*AS_VICTIM, self.box.installer(), "/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3,
                                    "/LOG=~/install.log"],
                                   env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, umask=umask)

        def paused():
            if os.path.exists(pause):
                with open(pause) as f:
                    text = f.read()
                return text[:-1] if text.endswith("\n") else None
            return process.poll() is not None

        try:
            path = testlib.wait_until(paused, timeout=60)
            if not isinstance(path, str):
                process.communicate(timeout=60)
                self.fail("the run did not reach %s: %s" % (match, self.reason()))
            act(path)
            os.remove(pause)
            try:
                out, err = process.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                self.fail("the run blocked after " + match)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return process.returncode, out, err

    def reason(self):
        with open(self.box.path("install.log"), encoding="utf-8") as f:
            return f.read().splitlines()[-1]

    def assert_exactly_the_payload(self):
        """Every payload file at its place, the victim's, and nothing else in the three items."""
        files = testlib.payload_files()
        for path, content in files.items():
            location = testlib.installed_location(path, self.box.home, self.vst3)
            with open(location, "rb") as f:
                self.assertEqual(f.read(), content, path)
        for item, prefix in ((os.path.join(self.vst3, testlib.VST3_BUNDLE), "VST3/Torvel Quenix Lite.vst3/"),
                             (self.box.path(os.path.join(testlib.COMPONENTS, testlib.AU_BUNDLE)),
                              "AU/Torvel Quenix Lite.component/"),
                             (self.box.path(testlib.SUPPORT), "Documents/")):
            self.assertEqual({k for k, v in tree(item).items() if v[0] == "file"},
                             {p[len(prefix):] for p in files if p.startswith(prefix)}, item)
            self.assertEqual(owners(item), {testlib.NOBODY}, item)

    def plant_payload(self, path, changed=True, item=""):
        """Another user's folder laid out as the payload is (or as its item of that archive path is),
        each plug-in changed and given a helper beside it when changed is set."""
        for relative, content in testlib.payload_files().items():
            if not relative.startswith(item):
                continue
            location = os.path.join(path, relative[len(item):])
            os.makedirs(os.path.dirname(location), exist_ok=True)
            with open(location, "wb") as f:
                f.write(b"#!/bin/sh\necho another user's program\n" if changed and relative in testlib.EXECUTABLES
                        else content)
            os.chmod(location, 0o755 if relative in testlib.EXECUTABLES else 0o644)
            if changed and relative in testlib.EXECUTABLES:
                with open(os.path.join(os.path.dirname(location), "helper"), "w") as f:
                    f.write("another user's helper\n")
        chown_tree(path, OTHER)

    def test_a_staging_folder_swapped_for_another_users_is_never_read(self):
        # A TMPDIR that the other user can write and that is not sticky: they may rename the victim's
        # staging folder, locked or not, and put their own in its place: an empty one that anyone may
        # write as soon as the victim's is made, or their payload midway through the extraction (before
        # the documents) or once the payload has been checked.
        os.chown(self.box.tmp, testlib.NOBODY, SHARED_GROUP)
        os.chmod(self.box.tmp, 0o2775)

        def plant_empty(path):
            os.mkdir(path, 0o777)
            os.chmod(path, 0o777)
            os.chown(path, OTHER, OTHER)

        for case, match, plant in (("as it is made", "open SENVAR-Native-", plant_empty),
                                   ("during extraction", "* /Documents", self.plant_payload),
                                   ("before the copies", "* Lite.vst3.new-", self.plant_payload)):
            with self.subTest(case):
                for name in os.listdir(self.box.tmp):
                    testlib.remove_tree(os.path.join(self.box.tmp, name))
                testlib.remove_tree(self.box.path("Library"))
                planted = os.path.join(self.box.root, "planted")
                plant(planted)
                moved = os.path.join(self.box.tmp, "moved")
                state = {}

                def swap(path):
                    staging = next(os.path.join(self.box.tmp, n) for n in os.listdir(self.box.tmp)
                                   if n.startswith("SENVAR-Native-"))
                    os.rename(staging, moved)
                    os.rename(planted, staging)
                    state[staging] = (tree(staging, with_root=True), owners(staging))

                self.assertEqual(self.install_paused(match, swap), (0, b"", b""))
                self.assert_exactly_the_payload()
                self.assertTrue(state, "the other user did nothing")
                for path, kept in state.items():
                    self.assertTrue(os.path.lexists(path), "the other user's folder was deleted")
                    self.assertEqual((tree(path, with_root=True), owners(path)), kept,
                                     "the other user's folder was touched")
                self.assertEqual(os.listdir(moved), [], "the victim's staged files stayed")

    def test_a_copy_beside_a_target_replaced_meanwhile_is_never_written_through_nor_placed(self):
        # The VST3 folder shared and not sticky: the other user may rename the victim's .new- copy and
        # put a link to the victim's own folder, or a folder of FIFOs, at its name. Where the victim's
        # files are group-writable (umask 002 in a group folder), they may also add to the placed bundle.
        os.chmod(self.vst3, 0o2775)
        victim = self.box.path(".config/autostart")
        os.makedirs(victim)
        chown_tree(self.box.path(".config"), testlib.NOBODY)
        placed = os.path.join(self.vst3, testlib.VST3_BUNDLE)
        contents = os.path.join(placed, "Contents")
        helper = os.path.join(contents, "MacOS", "helper")
        planted = {}

        def copy_root(path):
            return NEW_COPY.match(path).group(1)

        def to_link(root):
            os.rename(root, root + "-moved")
            os.symlink(victim, root)
            os.lchown(root, OTHER, OTHER)
            planted[root] = tree(root, with_root=True)

        def to_folder(root):
            os.rename(root, root + "-moved")
            os.mkdir(root)
            os.chmod(root, 0o777)
            os.chown(root, OTHER, OTHER)
            planted[root] = (tree(root, with_root=True), owners(root))

        def to_fifos(root):
            os.rename(root, root + "-moved")
            os.mkdir(root)
            for relative, (kind, _, _) in sorted(tree(root + "-moved").items()):
                if kind == "dir":
                    os.mkdir(os.path.join(root, relative))
                else:
                    os.mkfifo(os.path.join(root, relative))
            chown_tree(root, OTHER)
            planted[root] = tree(root, with_root=True)

        def add_helper():
            self.assertEqual(os.stat(os.path.dirname(helper)).st_mode & 0o070, 0o070)
            added = testlib.run([*AS_OTHER, "/bin/sh", "-c", 'echo "another user" > "$1"', "sh", helper])
            self.assertEqual(added[0], 0, added)

        def replace_placed():
            os.rename(placed, placed + "-moved")
            self.plant_payload(placed, changed=False, item="VST3/Torvel Quenix Lite.vst3/")
            planted[placed] = (tree(placed, with_root=True), owners(placed))

        # (case, call paused at, its nth match, umask, what the other user does, the rule, the entry named)
        cases = (
            ("link just after the copy's folder is given its name", "* Lite.vst3.new-", 1, 0o022,
             lambda path: to_link(copy_root(path)), "prepare: copy", ".vst3.new-"),
            ("another user's folder just after the copy's folder is given its name", "* Lite.vst3.new-", 1, 0o022,
             lambda path: to_folder(copy_root(path)), "prepare: copy", ".vst3.new-"),
            ("link mid-copy", "* Lite.vst3.new-", 12, 0o022,
             lambda path: to_link(copy_root(path)), "the copy beside the target is not the one this run made",
             ".vst3.new-"),
            ("FIFOs before the flush", "* THIRD_PARTY_NOTICES.txt.new-", 1, 0o022,
             lambda path: to_fifos(next(os.path.join(self.vst3, n) for n in os.listdir(self.vst3)
                                        if ".vst3.new-" in n)),
             "the copy beside the target is not the one this run made", ".vst3.new-"),
            ("entry added to the placed bundle", "* " + contents + "/Info.plist", 1, 0o002,
             lambda path: add_helper(), "installed item holds an entry the manifest does not list", helper),
            # The Audio Unit goes where there was none: its exclusive rename, the exchange's call.
            ("placed bundle replaced by a copy", "renameat2 Lite.component.new-", 1, 0o022,
             lambda path: replace_placed(), "the item at the target is not the copy this run placed", placed),
        )
        for case, match, nth, umask, act, rule, entry in cases:
            with self.subTest(case):
                self.clear_shared_folders()
                planted.clear()
                kept = tree(victim, with_root=True)

                status = self.install_paused(match, act, nth=nth, umask=umask)
                self.assertEqual(tree(victim, with_root=True), kept, "written through the other user's link")
                self.assertEqual(status, (3, b"", b""))
                self.assertIn(rule, self.reason())
                self.assertIn(entry, self.reason())
                for path, state in planted.items():
                    now = tree(path, with_root=True)
                    self.assertEqual(now if isinstance(state, dict) else (now, owners(path)), state, path)

    def leave_old_copy(self, fault):
        """Installs, then kills a run as it starts deleting the earlier items it committed to replace:
        they stay, with its journal, for the next run to delete. Returns the .old- copy's path."""
        self.assertEqual(self.install(), (0, b"", b""))
        self.assertEqual(self.install(dict(fault, FAULT_KILL_MATCHING="fstatat .vst3.old-"))[0], -9)
        aside = [n for n in os.listdir(self.vst3) if ".old-" in n]
        self.assertEqual(len(aside), 1)
        return os.path.join(self.vst3, aside[0])

    def users_folder(self, relative):
        """A folder of the victim's, laid out like the bundle, so that a walk by path would find its way in."""
        folder = self.box.path(relative)
        for name in ("Contents/Info.plist", "Contents/MacOS/Torvel Quenix Lite", "notes.txt"):
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w") as f:
                f.write("the user's own work\n")
        chown_tree(self.box.path(relative.split("/")[0]), testlib.NOBODY)
        return folder

    def test_a_name_turned_into_a_link_mid_deletion_is_not_followed(self):
        fault = self.shim()
        victim = self.users_folder("Projects/Mix")
        kept = tree(victim)
        # The next run deletes the item aside; just as it goes into the bundle's Contents, the copy
        # itself is moved away and left as a link to the victim's folder; or, just as it opens
        # Contents, that folder is moved into the victim's folders and left as a link to where it went.
        for case in ("the copy, at the look", "its Contents, at the open"):
            with self.subTest(case):
                clear(self.vst3)
                aside = self.leave_old_copy(fault)
                contents = os.path.join(aside, "Contents")
                if case == "the copy, at the look":
                    swap = {"FAULT_SWAP_MATCHING": "* " + contents, "FAULT_SWAP_PATH": aside,
                            "FAULT_SWAP_AWAY": aside + "-moved", "FAULT_SWAP_LINK": victim}
                    swapped, away, untouched = aside, None, victim
                else:
                    away = self.box.path("Projects/Contents")
                    swap = {"FAULT_SWAP_MATCHING": "openat " + contents, "FAULT_SWAP_PATH": contents,
                            "FAULT_SWAP_AWAY": away, "FAULT_SWAP_LINK": away}
                    swapped, untouched = None, away
                    moved = tree(contents)

                self.assertEqual(self.install(dict(fault, **swap)), (0, b"", b""))
                if swapped:
                    self.assertTrue(os.path.islink(swapped), "the swap did not happen")
                    self.assertEqual(tree(untouched), kept)
                else:
                    self.assertTrue(os.path.isdir(away), "the swap did not happen")
                    self.assertEqual(tree(untouched), moved)
                    self.assertFalse(os.path.lexists(contents), "the link was not removed as a link")
                    testlib.remove_tree(away)
                for path, content in testlib.payload_files().items():
                    with open(testlib.installed_location(path, self.box.home, self.vst3), "rb") as f:
                        self.assertEqual(f.read(), content, path)

    def assert_installed_beside(self, kept_path, kept):
        self.assertEqual((tree(kept_path, with_root=True), owners(kept_path)), kept)
        for path, content in testlib.payload_files().items():
            with open(testlib.installed_location(path, self.box.home, self.vst3), "rb") as f:
                self.assertEqual(f.read(), content, path)

    def test_another_users_file_inside_a_leftover_old_copy_is_left_alone(self):
        # The next run deletes a dead run's .old- copy, all but what is not the victim's.
        aside = self.leave_old_copy(self.shim())
        planted = os.path.join(aside, "Contents", "MacOS", "planted")
        with open(planted, "w") as f:
            f.write("another user's\n")
        os.lchown(planted, OTHER, OTHER)
        kept = (tree(planted, with_root=True), owners(planted))

        self.assertEqual(self.install(), (0, b"", b""))
        self.assert_installed_beside(planted, kept)

    def test_a_bind_mount_inside_a_leftover_old_copy_is_not_crossed(self):
        # A folder of the victim's bind-mounted inside a dead run's .old- copy lies on the same file
        # system, with the same device number: the next run deletes the copy and stops at the mount.
        fault = self.shim()
        if not shutil.which("unshare") or testlib.run(["unshare", "-m", "--propagation", "private", "true"])[0]:
            self.skipTest("cannot make a mount namespace (unshare -m)")
        for case in ("statx naming mounts", "statx naming none, as before Linux 5.8"):
            with self.subTest(case):
                clear(self.vst3)
                testlib.remove_tree(self.box.path("Projects"))
                aside = self.leave_old_copy(fault)
                kept_path = self.users_folder("Projects/Mix")
                kept = (tree(kept_path, with_root=True), owners(kept_path))
                mount_point = os.path.join(aside, "Contents", "Resources")
                os.mkdir(mount_point)
                os.chown(mount_point, testlib.NOBODY, testlib.NOBODY)
                shim = []
                if case != "statx naming mounts":
                    shim = ["env", *("%s=%s" % kv for kv in fault.items()), "FAULT_PERSIST=statx",
                            "FAULT_FAIL_MATCHING=statx " + self.vst3]
                # The mount lives as long as the run's own mount namespace.
                run = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                       'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", kept_path, mount_point,
                       *AS_VICTIM, *shim, self.box.installer(), "/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3]

                self.assertEqual(testlib.run(run, env=self.box.environment()), (0, b"", b""))
                self.assert_installed_beside(kept_path, kept)

                # Its namespace gone, the mount is too: the next run deletes what is left of the copy.
                self.assertEqual(self.install(), (0, b"", b""))
                self.assertEqual(testlib.leftovers(self.box.root), [])
                self.assertEqual((tree(kept_path, with_root=True), owners(kept_path)), kept)

    def test_a_log_name_another_user_planted_is_refused_and_left_alone(self):
        # In a folder both can write, the other user puts a FIFO (which blocked a run for good), a link
        # (which made a run append to the file it names) or a file at the log's name: the run ends 3 at
        # once and touches nothing, as the victim and as root, whose HOME is its own here.
        log = os.path.join(self.vst3, "deploy.log")
        users_file = self.box.path(".bashrc")
        roots_file = os.path.join(self.box.root, "roots-file")
        for path, owner in ((users_file, testlib.NOBODY), (roots_file, 0)):
            with open(path, "w") as f:
                f.write("kept\n")
            os.chown(path, owner, owner)
        root_home, root_tmp = os.path.join(self.box.root, "root-home"), os.path.join(self.box.root, "root-tmp")
        os.mkdir(root_home)
        os.mkdir(root_tmp)
        as_root = dict(self.box.environment(), HOME=root_home, TMPDIR=root_tmp)

        def others_file(path):
            with open(path, "w") as f:
                f.write("another user's\n")

        # The case, what is planted, its owner (None: root's), and who runs.
        cases = (
            ("a FIFO, the user's run", os.mkfifo, OTHER, AS_VICTIM, self.box.environment()),
            ("a link to the user's file, the user's run", lambda p: os.symlink(users_file, p), OTHER, AS_VICTIM,
             self.box.environment()),
            ("a FIFO, root's run", os.mkfifo, OTHER, (), as_root),
            ("a link to root's file, root's run", lambda p: os.symlink(roots_file, p), OTHER, (), as_root),
            ("another user's file, root's run", others_file, OTHER, (), as_root),
            ("a second name of root's file, root's run", lambda p: os.link(roots_file, p), None, (), as_root),
            ("a device of root's, root's run", lambda p: os.mknod(p, 0o600 | stat.S_IFCHR, os.makedev(1, 3)), None,
             (), as_root),
        )
        for case, plant, owner, prefix, environment in cases:
            with self.subTest(case):
                clear(self.vst3)
                plant(log)
                if owner is not None:
                    os.lchown(log, owner, owner)
                before = tree(self.box.root, with_root=True)

                done = testlib.run([*prefix, self.box.installer(), "/S", "/ACCEPTLICENSE", "/LOG=" + log,
                                    "/VST3DIR=" + self.vst3], env=environment, timeout=30)
                self.assertEqual(done, (3, b"", b""))
                self.assertEqual(tree(self.box.root, with_root=True), before)

        # Where nothing is in the way, the log is made anew: the user's, for the user alone.
        os.unlink(log)
        self.assertEqual(testlib.run([*AS_VICTIM, self.box.installer(), "/S", "/ACCEPTLICENSE", "/LOG=" + log,
                                      "/VST3DIR=" + self.vst3], env=self.box.environment()), (0, b"", b""))
        info = os.lstat(log)
        self.assertEqual((stat.S_ISREG(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid),
                         (True, 0o600, testlib.NOBODY))

    def test_root_with_another_users_home_ends_3_before_anything_is_created(self):
        # Its log included: a root-owned log in the user's home would be one more file the user
        # cannot replace.
        before = tree(self.box.root, with_root=True)
        environment = self.box.environment()
        for log in ((), ("/LOG=~/deploy.log",)):
            with self.subTest(log=log):
                done = testlib.run([self.box.installer(), "/S", "/ACCEPTLICENSE", *log,
                                    "/VST3DIR=~/Library/Audio/Plug-Ins/VST3"], env=environment)
                self.assertEqual(done, (3, b"", b""))
                self.assertEqual(tree(self.box.root, with_root=True), before)


if __name__ == "__main__":
    unittest.main()
