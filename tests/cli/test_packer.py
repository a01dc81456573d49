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

PACKER = os.environ.get("INSTALLER_PACKER", "")
SOURCE = os.environ.get("INSTALLER_SOURCE_DIR", "")
PAYLOAD = os.environ.get("INSTALLER_PAYLOAD", "")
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
    """A writable copy of the packer's default inputs."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="packer-test-")
        payload = os.path.join(SOURCE, "resources", "payload")
        self.au = os.path.join(self.root, "au")
        self.vst3 = os.path.join(self.root, "vst3")
        self.documents = os.path.join(self.root, "documents")
        self.licences = os.path.join(self.root, "licences")
        shutil.copytree(os.path.join(payload, "AU", "Torvel Quenix Lite.component"), self.au)
        shutil.copytree(os.path.join(payload, "VST3", "Torvel Quenix Lite.vst3"), self.vst3)
        shutil.copytree(os.path.join(payload, "Documents"), self.documents)
        shutil.copytree(os.path.join(SOURCE, "resources", "licences"), self.licences)
        self.output = os.path.join(self.root, "backend.exe")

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
                with open(os.path.join(SOURCE, "resources", "licences", f"LICENSE_{language}.txt"), "rb") as f:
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
        ("symbolic link", lambda i: os.symlink("Info.plist", os.path.join(i.vst3, "Contents", "link")), "regular files"),
        ("file over the size limit", lambda i: oversized(os.path.join(i.documents, "Instructions", "EN", "big.bin")), "200000000"),
        ("document outside the groups", lambda i: write(os.path.join(i.documents, "extra.txt")), "Instructions/"),
        ("empty bundle", lambda i: (shutil.rmtree(i.au), os.mkdir(i.au)), "empty"),
        ("bundle without its executable", lambda i: os.remove(os.path.join(i.vst3, "Contents", "MacOS", "Torvel Quenix Lite")), "executable"),
        ("missing manual", lambda i: os.remove(os.path.join(i.documents, "Instructions", "FR", "User-Manual.pdf")), "missing"),
        ("missing notices", lambda i: os.remove(os.path.join(i.documents, "THIRD_PARTY_NOTICES.txt")), "missing"),
        ("missing licence", lambda i: os.remove(os.path.join(i.licences, "LICENSE_PL.txt")), "missing"),
        ("second licence copy", lambda i: write(os.path.join(i.documents, "Instructions", "EN", "Licence.txt")), "licence"),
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
                    self.assertFalse(os.path.exists(inputs.output))
                finally:
                    inputs.close()


if __name__ == "__main__":
    unittest.main()
