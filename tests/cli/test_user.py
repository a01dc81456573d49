"""/USER=, as a deployment tool running as root uses it: the installer becomes the account it names
(or the one at the screen, /USER=console) and installs into that account's home, every new entry
the account's, whatever HOME and TMPDIR the caller had; root without it into root's own home is
refused; an unknown account, and an ordinary user naming another, are refused with nothing made.

Each run sees throw-away accounts through a user database of the test's own, bound over
/etc/passwd and /etc/group (and a console over /dev/console) in a mount namespace of its own,
with a /tmp of its own: root only, skipped elsewhere."""

import json
import os
import subprocess
import unittest

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree, with_private_tmp

ACCOUNT, ACCOUNT_ID = "quenixtest", 4243
NEIGHBOUR, NEIGHBOUR_ID = "quenixother", 4244

# Binds the test's user database, and where given its console and an empty folder over root's home.
BINDS = """
set -e
box="$1"
shift
mount --bind "$box/db/passwd" /etc/passwd
mount --bind "$box/db/group" /etc/group
if [ -e "$box/db/console" ]; then mount --bind "$box/db/console" /dev/console; fi
if [ -d "$box/db/root-home" ]; then mount --bind "$box/db/root-home" "$(getent passwd root | cut -d: -f6)"; fi
exec "$@"
"""


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root, as a deployment tool runs it")
class User(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(mode=0o755)
        self.db = os.path.join(self.box.root, "db")
        os.mkdir(self.db)
        self.homes = {}
        lines = []
        for name, uid in ((ACCOUNT, ACCOUNT_ID), (NEIGHBOUR, NEIGHBOUR_ID)):
            home = os.path.join(self.box.root, "users", name)
            os.makedirs(home)
            os.chown(home, uid, uid)
            self.homes[name] = home
            lines.append((name, uid, home))
        with open("/etc/passwd", encoding="utf-8") as f:
            passwd = f.read()
        with open("/etc/group", encoding="utf-8") as f:
            group = f.read()
        with open(os.path.join(self.db, "passwd"), "w", encoding="utf-8") as f:
            f.write(passwd + "".join("%s:x:%d:%d::%s:/bin/sh\n" % (n, u, u, h) for n, u, h in lines))
        with open(os.path.join(self.db, "group"), "w", encoding="utf-8") as f:
            f.write(group + "".join("%s:x:%d:\n" % (n, u) for n, u, _ in lines))
        self.system_tmp = os.path.join(self.box.root, "system-tmp")
        os.mkdir(self.system_tmp)
        os.chmod(self.system_tmp, 0o1777)
        private_tmp = with_private_tmp(self.system_tmp, keep=self.box.root)
        if private_tmp is None:
            self.skipTest("needs mount namespaces")
        self.prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c", BINDS, "sh", self.box.root,
                       *private_tmp]
        # Reachable by the account, and under the run's own /tmp.
        self.box.use_own_copy()
        os.chmod(self.box.root, 0o755)

    def tearDown(self):
        self.box.close()

    def run_as(self, *arguments, user=(), home=None):
        environment = dict(self.box.environment())
        if home is not None:
            environment["HOME"] = home
        done = subprocess.run([*self.prefix, *user, self.box.installer(), *arguments], env=environment,
                              capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def install(self, *options, **kwargs):
        return self.run_as("/S", "/ACCEPTLICENSE", "/VST3DIR=~/" + DEFAULT_VST3, *options, **kwargs)

    def console(self, owner):
        path = os.path.join(self.db, "console")
        open(path, "w").close()
        os.chown(path, owner, owner)

    def assert_installed_for(self, name, uid):
        home = self.homes[name]
        for path in testlib.payload_files():
            location = testlib.installed_location(path, home, os.path.join(home, DEFAULT_VST3))
            self.assertTrue(os.path.isfile(location), location)
        for folder, folders, files in os.walk(home):
            for entry in [folder] + [os.path.join(folder, n) for n in folders + files]:
                self.assertEqual(os.lstat(entry).st_uid, uid, entry)
        self.assertEqual(leftovers(home), [])

    def test_an_account_named_or_at_the_screen_gets_the_install_in_its_own_home(self):
        caller = (tree(self.box.home), tree(self.box.tmp))
        log = os.path.join(self.box.root, "deploy.log")
        self.assertEqual(self.install("/USER=" + ACCOUNT, "/LOG=" + log), (0, b"", b""))
        self.assert_installed_for(ACCOUNT, ACCOUNT_ID)
        self.assertEqual((tree(self.box.home), tree(self.box.tmp)), caller, "the caller's HOME or TMPDIR was used")
        self.assertEqual(leftovers(self.system_tmp), [])
        # The administrator's log, opened before the switch, stays the caller's.
        self.assertEqual(os.stat(log).st_uid, 0)
        with open(log, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("for the account " + ACCOUNT + ", home " + self.homes[ACCOUNT], text)
        self.assertTrue(text.rstrip("\n").endswith("status 0, installed"), text)

        code, out, err = self.run_as("/STATUS", "/USER=" + ACCOUNT, "/VST3DIR=~/" + DEFAULT_VST3)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(json.loads(out)["items"][0]["path"],
                         os.path.join(self.homes[ACCOUNT], DEFAULT_VST3, testlib.VST3_BUNDLE))

        self.console(NEIGHBOUR_ID)
        self.assertEqual(self.install("/USER=console"), (0, b"", b""))
        self.assert_installed_for(NEIGHBOUR, NEIGHBOUR_ID)

    def test_refusals_make_nothing(self):
        log = os.path.join(self.box.root, "deploy.log")
        # (what, options, who runs it, the reason the log gives)
        cases = (
            ("an unknown account", ["/USER=nosuchaccount"], (), "names no account"),
            ("root named", ["/USER=root"], (), "names root"),
            ("no one at the screen", ["/USER=console"], (), "no one is logged in at the screen"),
            ("another account named by an ordinary user", ["/USER=" + NEIGHBOUR],
             ("setpriv", f"--reuid={ACCOUNT_ID}", f"--regid={ACCOUNT_ID}", "--clear-groups", "--"),
             "only root may install for another account"),
            ("the option in other letter case", ["/user=" + ACCOUNT], (), "exact letter case"),
        )
        self.console(0)
        for what, options, user, reason in cases:
            with self.subTest(what):
                before = tree(self.box.root)
                home = self.homes[ACCOUNT] if user else None
                if user:
                    os.chmod(self.box.root, 0o777)
                status = self.install(*options, "/LOG=" + log, user=user, home=home)
                self.assertEqual(status, (3, b"", b""))
                with open(log, encoding="utf-8") as f:
                    last = f.read().splitlines()[-1]
                os.unlink(log)
                os.chmod(self.box.root, 0o755)
                self.assertIn(reason, last)
                self.assertEqual(tree(self.box.root), before)

        # Naming itself is allowed to an ordinary user.
        os.chmod(self.box.root, 0o777)
        user = ("setpriv", f"--reuid={ACCOUNT_ID}", f"--regid={ACCOUNT_ID}", "--clear-groups", "--")
        self.assertEqual(self.install("/USER=" + ACCOUNT, user=user, home=self.homes[ACCOUNT]), (0, b"", b""))
        self.assert_installed_for(ACCOUNT, ACCOUNT_ID)

    def test_root_into_its_own_home_is_refused_and_told_to_name_the_user(self):
        root_home = os.path.join(self.db, "root-home")
        os.mkdir(root_home)
        real = subprocess.run(["getent", "passwd", "root"], capture_output=True, text=True).stdout.split(":")[5]
        log = os.path.join(self.box.root, "deploy.log")
        self.assertEqual(self.install("/LOG=" + log, home=real), (3, b"", b""))
        self.assertEqual(os.listdir(root_home), [])
        with open(log, encoding="utf-8") as f:
            self.assertIn("HOME is root's own home", f.read().splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
