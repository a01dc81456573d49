"""The real executable in silent mode against a sandboxed HOME and TMPDIR, without a display."""

import os
import stat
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
    """Root ignores permissions, so the installer runs as 'nobody' here."""

    def setUp(self):
        obstacle = testlib.unprivileged_obstacle()
        if obstacle:
            self.skipTest(obstacle)

    def test_unwritable_components_folder_fails_and_changes_nothing(self):
        box = Sandbox()
        try:
            box.give_to_nobody()
            as_nobody = testlib.AS_NOBODY
            vst3 = box.path(testlib.DEFAULT_VST3)

            status, out, err = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_nobody)
            self.assertEqual((status, out, err), (0, b"", b""))

            components = box.path(testlib.COMPONENTS)
            os.chown(components, 0, 0)
            os.chmod(components, 0o755)
            before = tree(box.root)

            status, out, err = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_nobody)
            self.assertEqual((status, out, err), (3, b"", b""))
            self.assertEqual(tree(box.root), before)
        finally:
            box.close()

    def test_old_item_that_cannot_be_emptied_is_refused_before_anything_changes(self):
        # Replacing such a bundle would leave an .old- copy that this user can never delete.
        for case, lock in (("read-only folder", lambda p: os.chmod(p, 0o555)),
                           ("folder owned by root", lambda p: os.chown(p, 0, 0))):
            with self.subTest(case):
                box = Sandbox()
                try:
                    box.give_to_nobody()
                    as_nobody = testlib.AS_NOBODY
                    vst3 = box.path(testlib.DEFAULT_VST3)
                    self.assertEqual(box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_nobody),
                                     (0, b"", b""))

                    lock(os.path.join(vst3, testlib.VST3_BUNDLE, "Contents", "MacOS"))
                    before = tree(box.root)
                    self.assertEqual(box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3, prefix=as_nobody),
                                     (3, b"", b""))
                    self.assertEqual(tree(box.root), before)
                finally:
                    box.close()


if __name__ == "__main__":
    unittest.main()
