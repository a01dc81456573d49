"""/STATUS, the query a deployment tool runs to decide whether to install and to report
compliance: the real executable's exit status and its one line of JSON, field by field, for
nothing installed, this version installed, an item damaged and a running install that holds a
target folder; and that the query changes nothing on disk."""

import fcntl
import json
import os
import re
import unittest

import testlib
from testlib import DEFAULT_VST3, Sandbox, tree

ITEMS = ("vst3", "au", "instructions", "notices")


def project_version():
    with open(os.path.join(os.environ["INSTALLER_SOURCE_DIR"], "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project \(\S+ VERSION (\S+)", f.read(), re.M).group(1)


VERSION = project_version()


class Status(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.vst3 = "/VST3DIR=" + self.box.path(DEFAULT_VST3)

    def tearDown(self):
        self.box.close()

    def status(self, *arguments):
        code, out, err = self.box.run("/STATUS", *arguments)
        self.assertEqual(err, b"")
        self.assertTrue(out.endswith(b"\n") and out.count(b"\n") == 1, out)
        return code, json.loads(out)

    def paths(self):
        support = self.box.path("Library/Application Support/SENVAR/TORVEL QUENIX Lite")
        return [os.path.join(self.box.path(DEFAULT_VST3), testlib.VST3_BUNDLE),
                self.box.path("Library/Audio/Plug-Ins/Components/Torvel Quenix Lite.component"),
                os.path.join(support, "Instructions"), os.path.join(support, "THIRD_PARTY_NOTICES.txt")]

    def assert_items(self, answer, states):
        self.assertEqual([i["item"] for i in answer["items"]], list(ITEMS))
        self.assertEqual([i["path"] for i in answer["items"]], self.paths())
        self.assertEqual([i["state"] for i in answer["items"]], states)

    def test_nothing_installed_then_installed_then_damaged(self):
        before = tree(self.box.root)
        code, answer = self.status(self.vst3)
        self.assertEqual((code, answer["status"], answer["version"]), (1, 1, VERSION))
        self.assert_items(answer, ["missing"] * 4)
        self.assertEqual(tree(self.box.root), before, "the query made or changed something")

        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", self.vst3), (0, b"", b""))
        installed = tree(self.box.root)
        code, answer = self.status(self.vst3, "/WAIT=5")
        self.assertEqual((code, answer["status"]), (0, 0))
        self.assert_items(answer, ["intact"] * 4)
        self.assertNotIn("error", answer)
        self.assertTrue(all("difference" not in i for i in answer["items"]))
        self.assertEqual(tree(self.box.root), installed)

        licence = os.path.join(self.paths()[2], "EN", "Licence.txt")
        with open(licence, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))
        code, answer = self.status(self.vst3)
        self.assertEqual((code, answer["status"]), (4, 4))
        self.assert_items(answer, ["intact", "intact", "changed", "intact"])
        self.assertEqual(answer["items"][2]["difference"], "content differs: EN/Licence.txt")

    def test_a_running_install_is_waited_for_within_the_bound(self):
        self.assertEqual(self.box.run("/S", "/ACCEPTLICENSE", self.vst3), (0, b"", b""))
        folder = os.open(self.box.path(DEFAULT_VST3), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(folder, fcntl.LOCK_EX)
            code, answer = self.status(self.vst3, "/WAIT=0")
        finally:
            os.close(folder)
        self.assertEqual((code, answer["status"], answer["items"]), (3, 3, []))
        self.assertIn("another installation held it", answer["error"])

    def test_refused_arguments_answer_3_with_the_reason(self):
        for arguments, words in (((), "no absolute /VST3DIR= folder"),
                                 ((self.vst3, "/WAIT=121"), "/WAIT= takes whole seconds")):
            with self.subTest(arguments=arguments):
                code, answer = self.status(*arguments)
                self.assertEqual((code, answer["version"]), (3, VERSION))
                self.assertIn(words, answer["error"])

    def test_status_wins_over_an_install(self):
        code, answer = self.status("/S", "/ACCEPTLICENSE", self.vst3)
        self.assertEqual(code, 1)
        self.assertFalse(os.path.exists(self.paths()[0]))


if __name__ == "__main__":
    unittest.main()
