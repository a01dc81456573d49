"""The files of the device-management package, as tools/make-package-files.py writes them: the
Distribution and the component property list say what Installer and the deployment tools need,
and the postinstall run against stand-ins (an installer that records its arguments, a console
owned by an account of the test's choosing) passes the installer's status on and logs why.

The postinstall asks /usr/bin/stat who owns the console, as on a Mac; the runs bind a stand-in
over it in a mount namespace of their own, which needs root or user namespaces (skipped else).

environment: SOURCE_DIR
"""

import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from testlib import sandbox_base

SOURCE = os.environ.get("SOURCE_DIR", "")
TOOL = os.path.join(SOURCE, "tools", "make-package-files.py")
APP = "TORVEL QUENIX LITE Installer"
LOG = "Library/Logs/TORVEL QUENIX LITE Installer.log"


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project \(\S+ VERSION (\S+)", f.read(), re.M).group(1)


def make_files(folder, version):
    return subprocess.run([sys.executable, TOOL, "--version", version, folder], capture_output=True, text=True)


class PackageFiles(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="package-files-", dir=sandbox_base())
        self.addCleanup(shutil.rmtree, self.folder)
        done = make_files(self.folder, project_version())
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_distribution_declares_both_processors_the_system_domain_and_the_version(self):
        root = ElementTree.parse(os.path.join(self.folder, "Distribution.xml")).getroot()
        self.assertEqual(root.tag, "installer-gui-script")
        options = root.find("options")
        # Without both processors named, Installer on Apple silicon asks for Rosetta.
        self.assertEqual(sorted(options.get("hostArchitectures").split(",")), ["arm64", "x86_64"])
        self.assertEqual(options.get("customize"), "never")
        domains = root.find("domains").attrib
        self.assertEqual(domains, {"enable_anywhere": "false", "enable_currentUserHome": "false",
                                   "enable_localSystem": "true"})
        self.assertEqual(root.find("volume-check/allowed-os-versions/os-version").get("min"), "10.13")

        refs = root.findall("pkg-ref")
        self.assertEqual(len(refs), 1)
        ref = refs[0]
        self.assertEqual((ref.get("version"), ref.text), (project_version(), "component.pkg"))
        identifier = subprocess.run([sys.executable, TOOL, "--print", "identifier"], capture_output=True,
                                    text=True, check=True).stdout.strip()
        self.assertEqual(ref.get("id"), identifier)
        chosen = [c for c in root.findall("choice") if c.find("pkg-ref") is not None]
        self.assertEqual([c.find("pkg-ref").get("id") for c in chosen], [identifier])
        outline = [line.get("choice") for line in root.iter("line")]
        self.assertIn(identifier, outline)

    def test_the_app_keeps_its_fixed_place(self):
        with open(os.path.join(self.folder, "component.plist"), "rb") as f:
            components = plistlib.load(f)
        self.assertEqual(len(components), 1)
        app = components[0]
        self.assertEqual(app["RootRelativeBundlePath"], APP + ".app")
        # A relocatable bundle would be installed over any copy of the same identifier elsewhere.
        self.assertIs(app["BundleIsRelocatable"], False)
        location = subprocess.run([sys.executable, TOOL, "--print", "install-location"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        self.assertEqual(location, "/Applications")
        with open(os.path.join(self.folder, "scripts", "postinstall"), encoding="utf-8") as f:
            self.assertIn('"$volume' + location + "/" + APP + ".app/Contents/MacOS/" + APP + '"', f.read())

    def test_postinstall_passes_shellcheck_as_posix_sh(self):
        if shutil.which("shellcheck") is None:
            self.skipTest("needs shellcheck (tools/install-deps)")
        script = os.path.join(self.folder, "scripts", "postinstall")
        self.assertTrue(os.stat(script).st_mode & 0o111)
        done = subprocess.run(["shellcheck", "--shell=sh", script], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_version_that_is_not_one_is_refused(self):
        for version in ("", "1.0.10-beta", "1..2", "1.0.10.1", "v1"):
            with self.subTest(version=version):
                done = make_files(os.path.join(self.folder, "other"), version)
                self.assertNotEqual(done.returncode, 0)


# The stand-in installer records its arguments and ends with the status the test asks for.
STAND_IN_INSTALLER = """#!/bin/sh
printf '%s\\n' "$@" >"$(dirname "$0")/arguments"
exit "$(cat "$(dirname "$0")/status")"
"""


def namespace_prefix():
    """The command that gives the postinstall a mount namespace of its own, or None."""
    if os.geteuid() == 0:
        prefix = ["unshare", "--mount", "--propagation", "private"]
    else:
        prefix = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]
    if shutil.which("unshare") is None:
        return None
    if subprocess.run(prefix + ["true"], capture_output=True).returncode != 0:
        return None
    return prefix


class Postinstall(unittest.TestCase):
    def setUp(self):
        self.prefix = namespace_prefix()
        if self.prefix is None:
            self.skipTest("needs a mount namespace (root or user namespaces) to stand in for /usr/bin/stat")
        self.volume = tempfile.mkdtemp(prefix="package volume ", dir=sandbox_base())
        self.addCleanup(shutil.rmtree, self.volume)
        files = os.path.join(self.volume, "files")
        done = make_files(files, project_version())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.script = os.path.join(files, "scripts", "postinstall")
        self.bin = os.path.join(self.volume, "Applications", APP + ".app", "Contents", "MacOS")
        os.makedirs(self.bin)
        installer = os.path.join(self.bin, APP)
        with open(installer, "w", encoding="utf-8") as f:
            f.write(STAND_IN_INSTALLER)
        os.chmod(installer, 0o755)
        self.console = os.path.join(self.volume, "console-owner")
        self.stat = os.path.join(self.volume, "stat")
        with open(self.stat, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ncat "%s"\n' % self.console)
        os.chmod(self.stat, 0o755)

    def run_postinstall(self, console, status):
        with open(self.console, "w", encoding="utf-8") as f:
            f.write(console)
        with open(os.path.join(self.bin, "status"), "w", encoding="utf-8") as f:
            f.write(str(status))
        # Installer's arguments: the package, the install location, the target volume.
        inner = 'mount --bind "$1" /usr/bin/stat && shift && exec /bin/sh "$@"'
        return subprocess.run(self.prefix + ["/bin/sh", "-c", inner, "sh", self.stat, self.script,
                                             "/tmp/package.pkg", "/Applications", self.volume + "/"],
                              capture_output=True, text=True, timeout=60)

    def log(self):
        with open(os.path.join(self.volume, LOG), encoding="utf-8") as f:
            return f.read()

    def arguments(self):
        path = os.path.join(self.bin, "arguments")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_the_installer_runs_for_the_console_user_and_its_status_is_passed_on(self):
        for status in (0, 3):
            with self.subTest(status=status):
                done = self.run_postinstall("alice", status)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(self.arguments(), [
                    "/USER=console", "/S", "/ACCEPTLICENSE", "/VST3DIR=~/Library/Audio/Plug-Ins/VST3",
                    "/LOG=" + os.path.join(self.volume, LOG)])
                log = self.log()
                self.assertIn("postinstall: installing for alice", log)
                self.assertIn("postinstall: the installer ended with status %d" % status, log)

    def test_no_one_at_the_screen_installs_nothing_and_fails_the_package_with_a_reason(self):
        for console in ("root", "_mbsetupuser", ""):
            with self.subTest(console=console):
                os.makedirs(os.path.join(self.volume, "Library", "Logs"), exist_ok=True)
                open(os.path.join(self.volume, LOG), "w").close()
                arguments = os.path.join(self.bin, "arguments")
                if os.path.exists(arguments):
                    os.remove(arguments)
                done = self.run_postinstall(console, 0)
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertIsNone(self.arguments())
                self.assertIn("no one is logged in at the screen", self.log())
                self.assertIn("'%s'" % (console or "nobody"), self.log())


if __name__ == "__main__":
    unittest.main()
