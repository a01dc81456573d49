"""The payload packer: the archive's exact layout, reproducibility, and refusal of inputs the
installer would reject."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from testlib import sandbox_base

PACKER = os.environ.get("INSTALLER_PACKER", "")
SOURCE = os.environ.get("INSTALLER_SOURCE_DIR", "")
PAYLOAD = os.environ.get("INSTALLER_PAYLOAD", "")
# The licence files of the build, which the stand-in archive carries too.
LICENCES = os.environ.get("INSTALLER_LICENCES", os.path.join(SOURCE, "resources", "licences"))
VERSION = "1.0.10"

EXPECTED_ORDER = [
    "AU/Torvel Quenix Lite.component/Contents/Info.plist",
    "AU/Torvel Quenix Lite.component/Contents/MacOS/Torvel Quenix Lite",
    "AU/Torvel Quenix Lite.component/Contents/PkgInfo",
    "AU/Torvel Quenix Lite.component/Contents/_CodeSignature/CodeResources",
    "VST3/Torvel Quenix Lite.vst3/Contents/Info.plist",
    "VST3/Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite",
    "VST3/Torvel Quenix Lite.vst3/Contents/PkgInfo",
    "VST3/Torvel Quenix Lite.vst3/Contents/_CodeSignature/CodeResources",
    "Documents/Instructions/PL/User-Manual.pdf",
    "Documents/Instructions/PL/Licence.txt",
    "Documents/Instructions/PL/Installation.txt",
    "Documents/Instructions/EN/User-Manual.pdf",
    "Documents/Instructions/EN/Licence.txt",
    "Documents/Instructions/EN/Installation.txt",
    "Documents/Instructions/FR/User-Manual.pdf",
    "Documents/Instructions/FR/Licence.txt",
    "Documents/Instructions/FR/Installation.txt",
    "Documents/THIRD_PARTY_NOTICES.txt",
    "manifest.json",
]


class Inputs:
    """A writable copy of the stand-in inputs."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="packer-test-", dir=sandbox_base())
        payload = os.path.join(SOURCE, "resources", "payload")
        self.au = os.path.join(self.root, "Torvel Quenix Lite.component")
        self.vst3 = os.path.join(self.root, "Torvel Quenix Lite.vst3")
        self.documents = os.path.join(self.root, "documents")
        self.licences = os.path.join(self.root, "licences")
        shutil.copytree(os.path.join(payload, "AU", "Torvel Quenix Lite.component"), self.au)
        shutil.copytree(os.path.join(payload, "VST3", "Torvel Quenix Lite.vst3"), self.vst3)
        shutil.copytree(os.path.join(payload, "Documents"), self.documents)
        shutil.copytree(LICENCES, self.licences)
        self.output = os.path.join(self.root, "out", "backend.exe")
        os.mkdir(os.path.dirname(self.output))

    def pack(self):
        done = subprocess.run([sys.executable, PACKER, "--version", VERSION, "--au-bundle", self.au,
                               "--vst3-bundle", self.vst3, "--documents", self.documents,
                               "--licences", self.licences, "--output", self.output],
                              capture_output=True, text=True)
        return done.returncode, done.stderr

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ArchiveLayout(unittest.TestCase):
    def setUp(self):
        with open(PAYLOAD, "rb") as f:
            self.data = f.read()

    def test_entries_in_order_with_the_manifest_last(self):
        with zipfile.ZipFile(PAYLOAD) as archive:
            self.assertEqual(archive.namelist(), EXPECTED_ORDER)
            manifest_text = archive.read("manifest.json").decode("utf-8")
            manifest = json.loads(manifest_text)
            self.assertEqual(list(manifest), ["platform", "version", "files"])
            self.assertEqual((manifest["platform"], manifest["version"]), ("macos", VERSION))
            self.assertEqual([f["path"] for f in manifest["files"]], EXPECTED_ORDER[:-1])
            for f in manifest["files"]:
                self.assertEqual(list(f), ["path", "sha256"])
                self.assertEqual(f["sha256"], hashlib.sha256(archive.read(f["path"])).hexdigest())
            # One line, ", " and ": " separators, no final line feed.
            self.assertEqual(manifest_text, json.dumps(manifest, ensure_ascii=False, separators=(", ", ": ")))
            for language in ("EN", "PL", "FR"):
                with open(os.path.join(LICENCES, f"LICENSE_{language}.txt"), "rb") as f:
                    self.assertEqual(archive.read(f"Documents/Instructions/{language}/Licence.txt"), f.read())

    def test_every_header_is_plain_deflate_without_extras(self):
        end = self.data.rindex(b"PK\x05\x06")
        self.assertEqual(end, len(self.data) - 22, "no archive comment")
        count, directory_size, directory_offset = struct.unpack("<HII", self.data[end + 10:end + 20])
        self.assertEqual(count, 19)

        position = directory_offset
        for _ in range(count):
            (signature, made_by, needed, flags, method, time, date, crc, compressed, size, name_length,
             extra_length, comment_length, disk, internal, external, offset) = struct.unpack(
                "<IHHHHHHIIIHHHHHII", self.data[position:position + 46])
            name = self.data[position + 46:position + 46 + name_length].decode()
            self.assertEqual(signature, 0x02014B50)
            self.assertEqual((needed, flags, method, extra_length, comment_length), (20, 0, 8, 0, 0), name)
            self.assertEqual(made_by >> 8, 3, "Unix attributes")
            self.assertEqual(external >> 16, 0o100600, name)
            self.assertEqual((date, time), (0x5021, 0), "fixed timestamp, 2020-01-01 00:00")

            local = struct.unpack("<IHHHHHIIIHH", self.data[offset:offset + 30])
            self.assertEqual(local[0], 0x04034B50)
            self.assertEqual((local[1], local[2], local[3], local[10]), (20, 0, 8, 0), name)
            position += 46 + name_length


class Reproducible(unittest.TestCase):
    def test_same_inputs_give_the_same_bytes(self):
        inputs = Inputs()
        try:
            self.assertEqual(inputs.pack(), (0, ""))
            with open(inputs.output, "rb") as f:
                first = f.read()
            # File times and the order a folder lists its files must not matter.
            for folder, _, files in os.walk(inputs.root):
                for name in files:
                    os.utime(os.path.join(folder, name), (0, 0))
            self.assertEqual(inputs.pack(), (0, ""))
            with open(inputs.output, "rb") as f:
                self.assertEqual(f.read(), first)
            with open(PAYLOAD, "rb") as f:
                self.assertEqual(f.read(), first, "the build's archive is the packer's")
        finally:
            inputs.close()


def write(path, content=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def oversized(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(200_000_001)


class Refusals(unittest.TestCase):
    # (what is wrong, how to make it, words the message must hold)
    CASES = (
        ("colon in a name", lambda i: write(os.path.join(i.au, "Contents", "a:b")), "colon"),
        ("backslash in a name", lambda i: write(os.path.join(i.vst3, "Contents", "a\\b")), "backslash"),
        ("symbolic link",
         lambda i: os.symlink("Info.plist", os.path.join(i.vst3, "Contents", "link")), "regular files"),
        ("symbolic link to a folder",
         lambda i: os.symlink("MacOS", os.path.join(i.au, "Contents", "Frameworks")), "link to a folder"),
        ("segment of dots", lambda i: write(os.path.join(i.au, "Contents", "...", "x")), "only of dots"),
        ("file over the size limit",
         lambda i: oversized(os.path.join(i.documents, "Instructions", "EN", "big.bin")), "200000000"),
        ("document outside the groups", lambda i: write(os.path.join(i.documents, "extra.txt")), "Instructions/"),
        ("document beside the instructions",
         lambda i: write(os.path.join(i.documents, "InstructionsX", "EN", "a.txt")), "Instructions/"),
        ("Audio Unit bundle given as the VST3 bundle", lambda i: setattr(i, "vst3", i.au), "'.vst3'"),
        ("empty bundle", lambda i: (shutil.rmtree(i.au), os.mkdir(i.au)), "empty"),
        ("bundle without its executable",
         lambda i: os.remove(os.path.join(i.vst3, "Contents", "MacOS", "Torvel Quenix Lite")), "executable"),
        ("missing manual",
         lambda i: os.remove(os.path.join(i.documents, "Instructions", "FR", "User-Manual.pdf")), "missing"),
        ("missing notices", lambda i: os.remove(os.path.join(i.documents, "THIRD_PARTY_NOTICES.txt")), "missing"),
        ("missing licence", lambda i: os.remove(os.path.join(i.licences, "LICENSE_PL.txt")), "missing"),
        ("second licence copy",
         lambda i: write(os.path.join(i.documents, "Instructions", "EN", "Licence.txt")), "licence"),
    )

    def test_refused_inputs_name_the_file_and_the_rule(self):
        for what, damage, words in self.CASES:
            with self.subTest(what):
                inputs = Inputs()
                try:
                    damage(inputs)
                    status, message = inputs.pack()
                    self.assertEqual(status, 1)
                    self.assertIn(inputs.root, message, "names the file")
                    self.assertIn(words, message)
                    self.assertEqual(os.listdir(os.path.dirname(inputs.output)), [])
                finally:
                    inputs.close()

    def test_both_missing_executables_are_named_at_once(self):
        inputs = Inputs()
        try:
            for bundle in (inputs.au, inputs.vst3):
                os.remove(os.path.join(bundle, "Contents", "MacOS", "Torvel Quenix Lite"))
            status, message = inputs.pack()
            self.assertEqual(status, 1)
            self.assertIn(inputs.au + ": the bundle has no plug-in executable", message)
            self.assertIn(inputs.vst3 + ": the bundle has no plug-in executable", message)
        finally:
            inputs.close()

    def test_size_limit_is_inclusive(self):
        inputs = Inputs()
        try:
            big = os.path.join(inputs.vst3, "Contents", "Resources", "big.bin")
            os.makedirs(os.path.dirname(big))
            with open(big, "wb") as f:
                f.truncate(200_000_000)
            self.assertEqual(inputs.pack(), (0, ""))
            with zipfile.ZipFile(inputs.output) as archive:
                big = archive.getinfo("VST3/Torvel Quenix Lite.vst3/Contents/Resources/big.bin")
                self.assertEqual(big.file_size, 200_000_000)
        finally:
            inputs.close()


class Output(unittest.TestCase):
    def setUp(self):
        self.inputs = Inputs()

    def tearDown(self):
        self.inputs.close()

    def test_written_through_a_new_file_never_in_place(self):
        # An archive written in place would be truncated at once: a build stopped then would keep
        # a broken archive that looks newer than its inputs.
        earlier = os.path.join(self.inputs.root, "earlier")
        write(self.inputs.output, b"earlier archive")
        os.link(self.inputs.output, earlier)
        self.assertEqual(self.inputs.pack(), (0, ""))
        with open(earlier, "rb") as f:
            self.assertEqual(f.read(), b"earlier archive")
        self.assertTrue(zipfile.is_zipfile(self.inputs.output))
        self.assertEqual(os.listdir(os.path.dirname(self.inputs.output)), ["backend.exe"])

    def test_refused_inputs_leave_the_earlier_archive(self):
        write(self.inputs.output, b"earlier archive")
        write(os.path.join(self.inputs.au, "Contents", "a:b"))
        self.assertEqual(self.inputs.pack()[0], 1)
        with open(self.inputs.output, "rb") as f:
            self.assertEqual(f.read(), b"earlier archive")
        self.assertEqual(os.listdir(os.path.dirname(self.inputs.output)), ["backend.exe"])

    def test_finder_files_left_out_and_lost_execute_bits_named(self):
        contents = os.path.join(self.inputs.vst3, "Contents")
        helper = os.path.join(contents, "Helpers", "crash-reporter")
        write(helper)
        os.chmod(helper, 0o755)
        write(os.path.join(contents, ".DS_Store"))
        write(os.path.join(self.inputs.documents, "Instructions", ".DS_Store"))
        os.chmod(os.path.join(contents, "MacOS", "Torvel Quenix Lite"), 0o755)
        os.makedirs(os.path.join(contents, "PlugIns"))

        status, message = self.inputs.pack()
        self.assertEqual(status, 0)
        self.assertIn(helper + ": has an execute bit", message)
        self.assertIn(os.path.join(contents, "PlugIns") + ": empty folder", message)
        self.assertNotIn("MacOS", message, "the plug-in executable gets its bit back")
        with zipfile.ZipFile(self.inputs.output) as archive:
            names = archive.namelist()
        self.assertIn("VST3/Torvel Quenix Lite.vst3/Contents/Helpers/crash-reporter", names)
        self.assertEqual([n for n in names if "DS_Store" in n], [])


if __name__ == "__main__":
    unittest.main()
