"""/UNINSTALL, as an administrator or a user removes the product: the four items go as one, the
folders and everything else in them stay (a neighbour plug-in, another user's entries in a shared
VST3 folder), a second removal and one with nothing there end 0, and an item that is not this
user's to remove ends it with 3 and every item as it was."""

import os
import unittest

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree

OTHER = 4241  # another account, numeric only


class Uninstall(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.vst3 = self.box.path(DEFAULT_VST3)
        self.log = os.path.join(self.box.root, "remove.log")

    def tearDown(self):
        self.box.close()

    def uninstall(self):
        return self.box.run("/UNINSTALL", "/VST3DIR=" + self.vst3, "/LOG=" + self.log)

    def last_line(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()[-1].split("] ", 1)[1]

    def targets(self):
        return [os.path.join(self.vst3, testlib.VST3_BUNDLE),
                self.box.path(os.path.join(testlib.COMPONENTS, testlib.AU_BUNDLE)),
                self.box.path(os.path.join(testlib.SUPPORT, "Instructions")),
                self.box.path(os.path.join(testlib.SUPPORT, "THIRD_PARTY_NOTICES.txt"))]

    def test_the_four_items_go_and_nothing_else(self):
        before = tree(self.box.root)
        self.assertEqual(self.uninstall(), (0, b"", b""), "nothing installed")
        os.unlink(self.log)
        self.assertEqual(tree(self.box.root), before, "a removal of nothing made or left something")

        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3), (0, b"", b""))
        neighbour = os.path.join(self.vst3, "Other Synth.vst3", "Contents")
        os.makedirs(neighbour)
        with open(os.path.join(neighbour, "Info.plist"), "w") as f:
            f.write("another plug-in\n")
        kept = tree(os.path.join(self.vst3, "Other Synth.vst3"), with_root=True)

        for run in range(2):
            with self.subTest(run=run):
                self.assertEqual(self.uninstall(), (0, b"", b""))
                self.assertEqual(self.last_line(), "status 0, removed")
                self.assertEqual([t for t in self.targets() if os.path.lexists(t)], [])
                self.assertEqual(tree(os.path.join(self.vst3, "Other Synth.vst3"), with_root=True), kept)
                # The folders stay: they may hold other products' files, and the next install fills them.
                for folder in (self.vst3, self.box.path(testlib.COMPONENTS), self.box.path(testlib.SUPPORT)):
                    self.assertTrue(os.path.isdir(folder), folder)
                self.assertEqual(leftovers(self.box.root), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give an item to another user")
    def test_another_users_item_at_a_target_ends_it_with_every_item_as_it_was(self):
        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + self.vst3), (0, b"", b""))
        bundle = self.targets()[0]
        os.lchown(bundle, OTHER, OTHER)
        before = tree(self.box.root)
        self.assertEqual(self.uninstall(), (3, b"", b""))
        self.assertIn("another user's item", self.last_line())
        os.unlink(self.log)
        self.assertEqual(tree(self.box.root), before)


if __name__ == "__main__":
    unittest.main()
