"""The real build keeps the payload equal to its inputs: a small tree made with the installer's own
payload and resource-table functions is configured once in a sandbox, then its inputs are changed
in the ways that timestamps do not show, and each build's archive is compared with the inputs."""

import glob
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from testlib import sandbox_base

SOURCE = os.environ.get("INSTALLER_SOURCE_DIR", "")
CMAKE = os.environ.get("INSTALLER_CMAKE", "cmake")
GENERATOR = os.environ.get("INSTALLER_GENERATOR", "")
AU = "Torvel Quenix Lite.component"
VST3 = "Torvel Quenix Lite.vst3"
OLD = (978307200_000000000, 978307200_000000000)  # 2001-01-01, older than any build


def files_below(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            found[os.path.relpath(full, root)] = full
    return found


class PayloadRebuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="payload-rebuild-", dir=sandbox_base()))
        cls.inputs = os.path.join(cls.root, "inputs")
        cls.build = os.path.join(cls.root, "build")
        # The compiler's temporary files go into the sandbox too.
        os.mkdir(os.path.join(cls.root, "tmp"))
        cls.environment = dict(os.environ, TMPDIR=os.path.join(cls.root, "tmp"))
        payload = os.path.join(SOURCE, "resources", "payload")
        shutil.copytree(os.path.join(payload, "AU", AU), os.path.join(cls.inputs, AU))
        shutil.copytree(os.path.join(payload, "VST3", VST3), os.path.join(cls.inputs, VST3))
        shutil.copytree(os.path.join(payload, "Documents"), os.path.join(cls.inputs, "Documents"))
        shutil.copytree(os.path.join(SOURCE, "resources", "licences"), os.path.join(cls.inputs, "licences"))

        generator = ["-G", GENERATOR] if GENERATOR else []
        done = subprocess.run([CMAKE, *generator, "-S", os.path.join(SOURCE, "tests", "rebuild", "project"),
                               "-B", cls.build, "-DINSTALLER_SOURCE_DIR=" + SOURCE,
                               "-DAU_BUNDLE=" + os.path.join(cls.inputs, AU),
                               "-DVST3_BUNDLE=" + os.path.join(cls.inputs, VST3),
                               "-DDOCUMENTS=" + os.path.join(cls.inputs, "Documents"),
                               "-DLICENCES=" + os.path.join(cls.inputs, "licences")],
                              env=cls.environment, capture_output=True, text=True)
        if done.returncode != 0:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise AssertionError(done.stdout + done.stderr)
        cls.archive = os.path.join(cls.build, "resources", "backend.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.inputs, relative)

    def make(self):
        done = subprocess.run([CMAKE, "--build", self.build], env=self.environment, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def expected(self):
        """{archive name: digest of the content} that the inputs call for."""
        expected = {}
        for folder, prefix in ((AU, "AU/" + AU + "/"), (VST3, "VST3/" + VST3 + "/"), ("Documents", "Documents/")):
            for relative, full in files_below(self.path(folder)).items():
                with open(full, "rb") as f:
                    expected[prefix + relative] = hashlib.sha256(f.read()).hexdigest()
        for language in ("EN", "PL", "FR"):
            with open(self.path(f"licences/LICENSE_{language}.txt"), "rb") as f:
                expected[f"Documents/Instructions/{language}/Licence.txt"] = hashlib.sha256(f.read()).hexdigest()
        return expected

    def assert_built_from_the_inputs(self):
        status, output = self.make()
        self.assertEqual(status, 0, output)
        with zipfile.ZipFile(self.archive) as archive:
            found = {n: hashlib.sha256(archive.read(n)).hexdigest() for n in archive.namelist() if n != "manifest.json"}
        self.assertEqual(found, self.expected())
        # The table and the program were rebuilt from that archive.
        program = glob.glob(os.path.join(self.build, "sizes*"))[0]
        shown = subprocess.run([program], capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(int(shown[0]), os.path.getsize(self.archive))
        return output

    def object_time(self, unit):
        [found] = glob.glob(os.path.join(self.build, "**", unit + "*.o"), recursive=True)
        return os.stat(found).st_mtime_ns

    def test_every_kind_of_change_rebuilds_the_archive(self):
        info_plist = f"{AU}/Contents/Info.plist"
        notes = "Documents/Instructions/EN/Installation.txt"

        with self.subTest("first build"):
            self.assert_built_from_the_inputs()

        with self.subTest("nothing changed"):
            before = os.stat(self.archive)
            self.assertEqual(self.make()[0], 0)
            after = os.stat(self.archive)
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))

        with self.subTest("content replaced, same size, timestamp kept"):
            licence_unit, payload_unit = self.object_time("UsesLicence"), self.object_time("UsesPayload")
            archive_size = os.path.getsize(self.archive)
            stat = os.stat(self.path(info_plist))
            with open(self.path(info_plist), "r+b") as f:
                content = f.read()
                f.seek(0)
                f.write(content.swapcase())
            os.utime(self.path(info_plist), ns=(stat.st_atime_ns, stat.st_mtime_ns))
            self.assert_built_from_the_inputs()
            self.assertEqual(self.object_time("UsesLicence"), licence_unit, "a new payload recompiles only its users")
            # The unit sees only the archive's size, which new content of the same length may leave as it was.
            if os.path.getsize(self.archive) != archive_size:
                self.assertNotEqual(self.object_time("UsesPayload"), payload_unit)

        with self.subTest("file added with an old timestamp"):
            added = self.path(f"{VST3}/Contents/Resources/added.txt")
            os.makedirs(os.path.dirname(added))
            with open(added, "w") as f:
                f.write("unpacked from an old archive")
            os.utime(added, ns=OLD)
            self.assert_built_from_the_inputs()

        with self.subTest("file renamed"):
            os.rename(added, self.path(f"{VST3}/Contents/Resources/renamed.txt"))
            self.assert_built_from_the_inputs()

        with self.subTest("file deleted"):
            os.remove(self.path(f"{VST3}/Contents/Resources/renamed.txt"))
            self.assert_built_from_the_inputs()

        with self.subTest("copy of an older file over a newer one"):
            older = self.path("older.txt")
            with open(older, "w") as f:
                f.write("notes of an earlier release")
            os.utime(older, ns=OLD)
            shutil.copy2(older, self.path(notes))
            os.remove(older)
            self.assert_built_from_the_inputs()

        with self.subTest("mode changed"):
            os.chmod(self.path(notes), 0o755)
            output = self.assert_built_from_the_inputs()
            self.assertIn(self.path(notes) + ": has an execute bit", output)
            os.chmod(self.path(notes), 0o644)

        with self.subTest("a refused input fails every build until it is fixed"):
            refused = self.path(f"{AU}/Contents/a:b")
            with open(refused, "w") as f:
                f.write("x")
            for _ in range(2):
                status, output = self.make()
                self.assertNotEqual(status, 0)
                self.assertIn("colon", output)
            os.remove(refused)
            self.assert_built_from_the_inputs()


if __name__ == "__main__":
    unittest.main()
