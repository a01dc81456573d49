"""tools/sign-and-notarize against stand-ins for Apple's tools (xcrun notarytool and stapler,
codesign, ditto, hdiutil, spctl, plutil, and sleep) on PATH, in a sandbox: the downloads it makes
when everything is accepted, and what it says and leaves when notarytool cannot submit, Apple
refuses a submission, signing fails, or hdiutil stays busy.

environment: SOURCE_DIR
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from testlib import sandbox_base, stand_in_tools

SOURCE = os.environ.get("SOURCE_DIR", "")
SCRIPT = os.path.join(SOURCE, "tools", "sign-and-notarize")
APP = "TORVEL QUENIX LITE Installer"

# One program behind every tool name: it logs each call and answers as FAKE_* in the environment say.
STAND_IN = r'''#!PYTHON
import json, os, shutil, sys, zipfile
tool, args = os.path.basename(sys.argv[0]), sys.argv[1:]
with open(os.environ["FAKE_LOG"], "a") as log:
    log.write(json.dumps([tool] + args) + "\n")

def fail_if(what):
    if os.environ.get("FAKE_FAIL") == what:
        print(what + ": refused by the stand-in", file=sys.stderr)
        sys.exit(1)

if tool == "plutil":
    key, path = args[1], args[-1]
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith("Info.plist"):
        print("1.0.10" if b"CFBundleShortVersionString" in data else "", end="")
        sys.exit(0 if b"CFBundleShortVersionString" in data else 1)
    try:
        print(json.loads(data)[key], end="")
    except (ValueError, KeyError):
        sys.exit(1)
elif tool == "codesign":
    fail_if("codesign")
elif tool == "ditto":
    if args[0] == "-c":
        source, target = args[-2], args[-1]
        with zipfile.ZipFile(target, "w") as z:
            for folder, _, names in os.walk(source):
                for name in names:
                    full = os.path.join(folder, name)
                    z.write(full, os.path.relpath(full, os.path.dirname(source)))
    else:
        shutil.copytree(args[0], args[1])
elif tool == "hdiutil":
    # FAKE_HDIUTIL_BUSY: how many calls fail as a busy runner's do.
    if len([c for c in open(os.environ["FAKE_LOG"]) if c.startswith('["hdiutil"')]) <= int(
            os.environ.get("FAKE_HDIUTIL_BUSY", "0")):
        print("hdiutil: create failed - Resource busy", file=sys.stderr)
        sys.exit(1)
    with open(args[-1], "wb") as f:
        f.write(b"disk image of " + args[args.index("-srcfolder") + 1].encode())
elif tool == "spctl":
    fail_if("spctl")
elif tool == "sleep":
    pass
elif tool in ("pkgbuild", "productbuild", "productsign"):
    fail_if(tool)
    with open(args[-1], "wb") as f:
        f.write(tool.encode() + b" output")
elif tool == "pkgutil":
    fail_if("pkgutil")
elif tool == "xcrun" and args[0] == "stapler":
    fail_if("stapler")
elif tool == "xcrun" and args[0] == "notarytool" and args[1] == "submit":
    kind = args[2][-3:] if args[2].endswith((".dmg", ".pkg")) else "app"
    answer = os.environ.get("FAKE_NOTARY_" + kind.upper(), "Accepted")
    if answer == "unreachable":
        print("Error: HTTP status code: 401. Unable to authenticate. Invalid credentials.", file=sys.stderr)
        sys.exit(69)
    print(json.dumps({"id": "id-of-" + kind, "status": answer, "message": "Processing complete"}))
    sys.exit(0 if answer == "Accepted" else 1)
elif tool == "xcrun" and args[0] == "notarytool" and args[1] == "log":
    with open(args[-1], "w") as f:
        message = "The binary is not signed with a valid Developer ID certificate."
        f.write(json.dumps({"issues": [{"message": message, "id": args[2]}]}))
else:
    print("stand-in: unexpected call " + " ".join(sys.argv), file=sys.stderr)
    sys.exit(2)
'''

TOOLS = ("xcrun", "codesign", "ditto", "hdiutil", "spctl", "plutil", "sleep", "pkgbuild", "productbuild",
         "productsign", "pkgutil")
PACKAGE_IDENTITY = "Developer ID Installer: Test (TEAMID)"


class SignAndNotarize(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sign-and-notarize-", dir=sandbox_base())
        self.bin = stand_in_tools(self.root, STAND_IN, TOOLS)
        self.app = os.path.join(self.root, "build", APP + ".app")
        os.makedirs(os.path.join(self.app, "Contents", "MacOS"))
        with open(os.path.join(self.app, "Contents", "Info.plist"), "w") as f:
            f.write("<plist><dict><key>CFBundleShortVersionString</key><string>1.0.10</string></dict></plist>")
        self.out = os.path.join(self.root, "release")
        self.log = os.path.join(self.root, "calls.log")

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_script(self, **fake):
        environment = {"PATH": self.bin + os.pathsep + "/usr/bin:/bin", "HOME": self.root, "TMPDIR": self.root,
                       "FAKE_LOG": self.log, "INSTALLER_SIGNING_IDENTITY": "Developer ID Application: Test (TEAMID)",
                       "INSTALLER_NOTARY_PROFILE": "test-profile"}
        environment.update(fake)
        done = subprocess.run(["bash", SCRIPT, self.app, self.out], env=environment, capture_output=True, text=True)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = [json.loads(line) for line in f]
        return done, calls

    def downloads(self):
        if not os.path.isdir(self.out):
            return []
        return sorted(n for n in os.listdir(self.out) if n.endswith((".zip", ".dmg", ".pkg")))

    def test_everything_accepted_gives_the_zip_and_the_disk_image(self):
        done, calls = self.run_script()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.downloads(), [APP + "-1.0.10.dmg", APP + "-1.0.10.zip"])
        steps = [" ".join(c[:2]) for c in calls if c[0] != "plutil"]
        # The app is signed, notarized and stapled before it is zipped and put on the image; the
        # image is signed, notarized and stapled in turn.
        order = ["codesign --force", "ditto -c", "xcrun notarytool", "xcrun stapler", "spctl --assess", "ditto -c",
                 "ditto " + self.app, "hdiutil create", "codesign --force", "xcrun notarytool", "xcrun stapler",
                 "spctl --assess"]
        at = 0
        for step in order:
            self.assertIn(step, steps[at:], "%s missing after step %d of %s" % (step, at, steps))
            at = steps.index(step, at) + 1
        signing = [c for c in calls if c[:2] == ["codesign", "--force"]]
        self.assertIn("runtime", signing[0], "the app is signed with the hardened runtime")
        self.assertTrue(signing[1][-1].endswith(".dmg"))
        with zipfile.ZipFile(os.path.join(self.out, APP + "-1.0.10.zip")) as z:
            self.assertIn(APP + ".app/Contents/Info.plist", z.namelist())
        self.assertEqual(sorted(os.listdir(self.root)), ["bin", "build", "calls.log", "release"], "no work folder left")

    def test_a_package_identity_adds_the_signed_notarized_package(self):
        done, calls = self.run_script(INSTALLER_PACKAGE_IDENTITY=PACKAGE_IDENTITY)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.downloads(), [APP + "-1.0.10.dmg", APP + "-1.0.10.pkg", APP + "-1.0.10.zip"])
        steps = [" ".join(c[:2]) for c in calls if c[0] != "plutil"]
        at = steps.index("hdiutil create")
        for step in ("pkgbuild --root", "productbuild --distribution", "productsign --sign",
                     "pkgutil --check-signature", "xcrun notarytool", "xcrun stapler", "spctl --assess"):
            self.assertIn(step, steps[at:], "%s missing after step %d of %s" % (step, at, steps))
            at = steps.index(step, at) + 1
        pkgbuild = next(c for c in calls if c[0] == "pkgbuild")
        for option in ("--component-plist", "--scripts", "--identifier", "--version", "--install-location"):
            self.assertIn(option, pkgbuild)
        self.assertEqual(pkgbuild[pkgbuild.index("--install-location") + 1], "/Applications")
        productsign = next(c for c in calls if c[0] == "productsign")
        self.assertEqual(productsign[productsign.index("--sign") + 1], PACKAGE_IDENTITY)
        self.assertIn("--timestamp", productsign)
        assessment = [c for c in calls if c[0] == "spctl"][-1]
        self.assertEqual(assessment[assessment.index("--type") + 1], "install")

    def test_failures_print_notarytools_answer_and_leave_no_download(self):
        # (what, stand-in settings, words that must be printed)
        cases = (
            ("submission refused at login", {"FAKE_NOTARY_APP": "unreachable"},
             ["status 69", "Unable to authenticate. Invalid credentials."]),
            ("app refused by Apple", {"FAKE_NOTARY_APP": "Invalid"},
             ["status 1", '"status": "Invalid"', "not signed with a valid Developer ID certificate"]),
            ("disk image refused by Apple", {"FAKE_NOTARY_DMG": "Invalid"},
             ['"status": "Invalid"', "id-of-dmg", "not signed with a valid Developer ID certificate"]),
            ("disk image submission cut off", {"FAKE_NOTARY_DMG": "unreachable"},
             ["status 69", "Unable to authenticate"]),
            ("signing refused", {"FAKE_FAIL": "codesign"}, ["codesign: refused by the stand-in"]),
            ("stapling refused", {"FAKE_FAIL": "stapler"}, ["stapler: refused by the stand-in"]),
            ("package refused by Apple", {"INSTALLER_PACKAGE_IDENTITY": PACKAGE_IDENTITY, "FAKE_NOTARY_PKG": "Invalid"},
             ['"status": "Invalid"', "id-of-pkg"]),
            ("package signing refused", {"INSTALLER_PACKAGE_IDENTITY": PACKAGE_IDENTITY, "FAKE_FAIL": "productsign"},
             ["productsign: refused by the stand-in"]),
        )
        for what, fake, words in cases:
            with self.subTest(what):
                shutil.rmtree(self.out, ignore_errors=True)
                if os.path.exists(self.log):
                    os.remove(self.log)
                done, _ = self.run_script(**fake)
                self.assertNotEqual(done.returncode, 0)
                for word in words:
                    self.assertIn(word, done.stderr)
                self.assertEqual(self.downloads(), [])
                if "FAKE_FAIL" not in fake:
                    kept = os.listdir(self.out)
                    self.assertTrue(any(n.startswith("notarization-") for n in kept), kept)
                self.assertEqual(sorted(os.listdir(self.root)), sorted(["bin", "build", "calls.log", "release"]),
                                 "no work folder left")

    def test_a_busy_hdiutil_is_tried_again_after_a_pause(self):
        # (failures before it works, exit status, downloads)
        for busy, status, downloads in ((3, 0, [APP + "-1.0.10.dmg", APP + "-1.0.10.zip"]), (4, 1, [])):
            with self.subTest(busy=busy):
                shutil.rmtree(self.out, ignore_errors=True)
                if os.path.exists(self.log):
                    os.remove(self.log)
                done, calls = self.run_script(FAKE_HDIUTIL_BUSY=str(busy))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(self.downloads(), downloads)
                tools = [c[0] for c in calls if c[0] in ("hdiutil", "sleep")]
                # Four tries at most, with a pause of some seconds between each two.
                self.assertEqual(tools, ["hdiutil", "sleep"] * min(busy, 3) + ["hdiutil"])
                self.assertTrue(all(int(c[1]) >= 5 for c in calls if c[0] == "sleep"), calls)
                if status:
                    self.assertIn("hdiutil create failed 4 times", done.stderr)

    def test_missing_settings_are_named_before_any_tool_runs(self):
        for variable in ("INSTALLER_SIGNING_IDENTITY", "INSTALLER_NOTARY_PROFILE"):
            with self.subTest(variable):
                done, calls = self.run_script(**{variable: ""})
                self.assertEqual(done.returncode, 1)
                self.assertIn(variable, done.stderr)
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
