"""Hostile folder texts, environments and arguments against the real executable: each ends with its
documented status, and nothing appears anywhere but in the folders it names: not in the sandbox,
not in the working folder, not in the shared temporary folder (each run gets a /tmp of its own in
the sandbox, so other runs on the machine are neither seen nor disturbed)."""

import os
import subprocess
import unittest

import testlib
from testlib import Sandbox, tree, with_private_tmp

BAD_BYTES = (b"\x80", b"\xe9", b"\xff", b"\xc3", b"\xe2\x80")  # stray, Latin-1, never UTF-8, truncated


class Hostile(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(mode=0o755)
        self.work = os.path.join(self.box.root, "work")
        # The /tmp of every run, inside the sandbox: its tree is compared with the rest.
        self.system_tmp = os.path.join(self.box.root, "system-tmp")
        os.mkdir(self.work)
        os.mkdir(self.system_tmp)
        os.chmod(self.system_tmp, 0o1777)
        # Without namespaces (an ordinary user where user namespaces are off) the runs that name
        # their own TMPDIR go ahead as they are; those that would use the shared /tmp are skipped.
        self.private_tmp = with_private_tmp(self.system_tmp, keep=self.box.root)
        # A build tree in /tmp (a clone made with mktemp) is hidden there: run a copy in the sandbox.
        if self.private_tmp is not None and os.path.realpath(self.box.installer()).startswith("/tmp/"):
            self.box.use_own_copy()
        # At most the mount point that keeps the sandbox reachable.
        self.system_tmp_names = os.listdir(self.system_tmp)

    def tearDown(self):
        self.box.close()

    def run_installer(self, *arguments, home=None, tmp=None, user=()):
        """Runs the installer from the sandbox's working folder with raw bytes for HOME and TMPDIR
        (None: the sandbox's own; b"": set and empty; False: unset). Returns the status."""
        env = {b"PATH": os.fsencode(os.environ.get("PATH", "/usr/bin:/bin")),
               b"HOME": os.fsencode(self.box.home) if home is None else home,
               b"TMPDIR": os.fsencode(self.box.tmp) if tmp is None else tmp}
        env = {k: v for k, v in env.items() if v is not False}
        if tmp in (False, b"") and self.private_tmp is None:
            self.skipTest("needs unshare and mount namespaces to give the run a /tmp of its own")
        done = subprocess.run([*(self.private_tmp or ()), *user, self.box.installer(), *arguments], env=env,
                              cwd=self.work, capture_output=True, timeout=120)
        self.assertEqual((done.stdout, done.stderr), (b"", b""), "the installer prints nothing")
        return done.returncode

    def assert_refused(self, cases, user=()):
        """Each (label, arguments, HOME, TMPDIR, status) ends with its status and touches nothing."""
        for label, arguments, home, tmp, status in cases:
            with self.subTest(label, user=bool(user)):
                before = tree(self.box.root)
                self.assertEqual(self.run_installer(*arguments, home=home, tmp=tmp, user=user), status)
                self.assertEqual(tree(self.box.root), before)

    def refusals(self):
        inside = os.fsencode(os.path.join(self.box.root, "vst"))
        home, tmp = os.fsencode(self.box.home), os.fsencode(self.box.tmp)
        install = (b"/S", b"/ACCEPTLICENSE")
        cases = []
        for bad in BAD_BYTES:
            for where, folder in (("end", inside + b"/caf" + bad), ("middle", inside + b"/ca" + bad + b"f/x"),
                                  ("start", inside + b"/" + bad + b"caf")):
                cases.append((f"folder {bad!r} at a segment's {where}", install + (b"/VST3DIR=" + folder,),
                              None, None, 3))
            cases.append((f"HOME with {bad!r}", install + (b"/VST3DIR=" + inside,), home + b"/caf" + bad, None, 3))
            cases.append((f"TMPDIR with {bad!r}", install + (b"/VST3DIR=" + inside,), None, tmp + bad, 3))
        cases += [
            ("unreadable folder without exact consent",
             (b"/S", b"/acceptlicense", b"/VST3DIR=" + inside + b"\xe9"), None, None, 2),
            ("unreadable argument in the wizard's command line", (b"--snapshots=" + inside + b"\xff",), None, None, 1),
            ("HOME ~", install + (b"/VST3DIR=" + inside,), b"~", None, 3),
            ("HOME ~x", install + (b"/VST3DIR=" + inside,), b"~x", None, 3),
            ("HOME ~ with a ~ folder", install + (b"/VST3DIR=~/VST3",), b"~", None, 3),
            ("relative HOME", install + (b"/VST3DIR=" + inside,), b"home", None, 3),
            ("empty HOME", install + (b"/VST3DIR=" + inside,), b"", None, 3),
            ("relative TMPDIR", install + (b"/VST3DIR=" + inside,), None, b"tmp", 3),
            ("TMPDIR ~/tmp", install + (b"/VST3DIR=" + inside,), None, b"~/tmp", 3),
            # The last argument holds an open quote that would swallow "/S" into the folder.
            ("quote and blank that split the argument", install + (b"/VST3DIR=" + inside + b'" b', b"/S"),
             None, None, 3),
        ]
        return cases

    def test_refused_before_anything_is_created(self):
        self.assert_refused(self.refusals())

    def test_refused_as_an_unprivileged_user(self):
        obstacle = testlib.unprivileged_obstacle()
        if obstacle:
            self.skipTest(obstacle)
        as_user = self.box.as_ordinary_user()
        os.chown(self.work, self.box.ordinary_user_id(), self.box.ordinary_user_id())
        # Today's "/.." became a path below the working folder; read lexically it is "/", where
        # an ordinary user may not write.
        cases = self.refusals() + [("folder /..", (b"/S", b"/ACCEPTLICENSE", b"/VST3DIR=/.."), None, None, 3)]
        self.assert_refused(cases, user=as_user)

    def test_dot_dot_forms_land_where_they_point(self):
        root = self.box.root
        cases = (
            ("~/../Shared/VST3", os.path.join(root, "Shared/VST3")),
            ("/.." + root + "/Shared/VST3", os.path.join(root, "Shared/VST3")),
            ("/../.." + root + "/a/../b/./VST3/", os.path.join(root, "b/VST3")),
            ("~/a/../../x", os.path.join(root, "x")),
        )
        for text, expected in cases:
            with self.subTest(text):
                self.assert_installs_exactly(["/VST3DIR=" + text], expected)

    def test_blanks_and_quotes_inside_one_argument(self):
        root = self.box.root
        cases = (
            ("/VST3DIR=" + root + "/a\tb", os.path.join(root, "a\tb")),
            ("/VST3DIR=" + root + "/a\nb\r", os.path.join(root, "a\nb\r")),
            ('/VST3DIR="' + root + '/a b/c"', os.path.join(root, "a b/c")),
            ('"/VST3DIR=' + root + '/q r"', os.path.join(root, "q r")),
        )
        for argument, expected in cases:
            with self.subTest(argument):
                self.assert_installs_exactly([argument, "/UPDATE"], expected)

    def test_unset_or_empty_tmpdir_means_tmp(self):
        for tmp in (False, b""):
            with self.subTest(tmp=tmp):
                self.assert_installs_exactly(["/VST3DIR=~/VST3"], self.box.path("VST3"), tmp=tmp)

    def assert_installs_exactly(self, arguments, folder, tmp=None):
        """Status 0, the bundle in exactly that folder, and outside the home folder nothing new but
        that folder's branch."""
        root = self.box.root
        before = tree(root)
        self.assertEqual(self.run_installer("/S", "/ACCEPTLICENSE", *arguments, tmp=tmp), 0)
        self.assertTrue(os.path.isfile(os.path.join(folder, testlib.VST3_BUNDLE, "Contents/Info.plist")))
        self.assertEqual(os.listdir(self.work) + os.listdir(self.box.tmp), [])
        self.assertEqual(os.listdir(self.system_tmp), self.system_tmp_names)
        branch = os.path.relpath(folder, root)
        new = {p for p in set(tree(root)) - set(before)
               if not (p + "/").startswith("home/")}
        self.assertTrue(all(branch == p or (branch + "/").startswith(p + "/") or p.startswith(branch + "/")
                            for p in new), new)
        self.assertEqual(testlib.leftovers(root), [])
        # The next case starts from the same sandbox (bin holds the installer's copy, if any).
        for name in os.listdir(root):
            if name not in ("bin", "home", "tmp", "work", "system-tmp"):
                subprocess.run(["rm", "-rf", os.path.join(root, name)], check=True)


if __name__ == "__main__":
    unittest.main()
