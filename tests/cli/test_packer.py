"""The payload packer: the archive's exact layout, reproducibility, refusal of inputs the
installer would reject, and its report on the plug-in executables as Mach-O."""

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
        done = self.run_packer()
        return done.returncode, done.stderr

    def run_packer(self, *options):
        return subprocess.run([sys.executable, PACKER, "--version", VERSION, "--au-bundle", self.au,
                               "--vst3-bundle", self.vst3, "--documents", self.documents,
                               "--licences", self.licences, "--output", self.output, *options],
                              capture_output=True, text=True)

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


CLANG = shutil.which("clang")
LD64 = shutil.which("ld64.lld") or shutil.which("ld64.lld-14")
LIPO = shutil.which("llvm-lipo") or shutil.which("llvm-lipo-14")
AU_EXECUTABLE = os.path.join("Contents", "MacOS", "Torvel Quenix Lite")


@unittest.skipUnless(CLANG and LD64 and LIPO, "needs clang, ld64.lld and llvm-lipo (tools/install-deps)")
class MachOReport(unittest.TestCase):
    """Plug-in executables built here as Mac bundles (clang, ld64.lld), thin and universal, signed
    ad hoc by the linker or not, against what the packer reports, warns about and refuses."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="packer-macho-", dir=sandbox_base())
        source = os.path.join(cls.work, "plugin.c")
        write(source, b"int pluginEntry (void) { return 42; }\n")
        cls.slices = {}
        for arch in ("arm64", "x86_64"):
            subprocess.run([CLANG, "--target=%s-apple-macos10.13" % arch, "-c", source, "-o",
                            os.path.join(cls.work, arch + ".o")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def thin(cls, arch, minimum="10.13", signed=True):
        out = os.path.join(cls.work, "%s-%s-%s" % (arch, minimum, signed))
        if not os.path.exists(out):
            subprocess.run([LD64, "-arch", arch, "-platform_version", "macos", minimum, "14.0", "-bundle",
                            "-adhoc_codesign" if signed else "-no_adhoc_codesign",
                            os.path.join(cls.work, arch + ".o"), "-o", out], check=True, capture_output=True)
        return out

    @classmethod
    def universal(cls, *slices):
        out = os.path.join(cls.work, "fat-%d" % len(os.listdir(cls.work)))
        subprocess.run([LIPO, "-create", *slices, "-output", out], check=True)
        return out

    @classmethod
    def universal64(cls, *slices):
        """A universal file with the 64-bit header, which llvm-lipo does not write."""
        images = []
        for path in slices:
            with open(path, "rb") as f:
                images.append(f.read())
        header = struct.pack(">II", 0xCAFEBABF, len(images))
        offset, body, table = 1 << 14, b"", b""
        for image in images:
            cputype, cpusubtype = struct.unpack_from("<ii", image, 4)
            table += struct.pack(">iiQQII", cputype, cpusubtype, offset + len(body), len(image), 14, 0)
            body += image + b"\0" * (-len(image) % (1 << 14))
        out = os.path.join(cls.work, "fat64-%d" % len(os.listdir(cls.work)))
        write(out, (header + table).ljust(offset, b"\0") + body)
        return out

    def pack_with(self, executable, *options):
        """Packs the stand-ins with <executable> (None: the stand-in script) in both bundles."""
        inputs = Inputs()
        try:
            for bundle in (inputs.au, inputs.vst3):
                if executable is not None:
                    shutil.copyfile(executable, os.path.join(bundle, AU_EXECUTABLE))
            done = inputs.run_packer("--macos-minimum", "10.13", *options)
            # The report names the file: the inputs' copy, shown here by its place in the bundle.
            shown = (done.stdout.replace(inputs.root, "<inputs>"), done.stderr.replace(inputs.root, "<inputs>"))
            return (done.returncode, *shown)
        finally:
            inputs.close()

    def test_report_warnings_and_refusals(self):
        arm, intel = self.thin("arm64"), self.thin("x86_64")
        # (what, executable, report words, warning words or "" for none, refused by default)
        cases = (
            ("the stand-in script", lambda: None, "Torvel Quenix Lite: not Mach-O", "", False),
            ("universal, unsigned",
             lambda: self.universal(self.thin("arm64", signed=False), self.thin("x86_64", signed=False)),
             "Mach-O universal: x86_64 (bundle, macOS 10.13, unsigned), arm64 (bundle, macOS 10.13, unsigned)",
             "the arm64 slice has no code signature; Apple silicon loads no unsigned code", False),
            ("universal, signed ad hoc", lambda: self.universal(arm, intel),
             "Mach-O universal: x86_64 (bundle, macOS 10.13, signed), arm64 (bundle, macOS 10.13, signed)", "", False),
            ("universal with the 64-bit header", lambda: self.universal64(intel, arm),
             "Mach-O universal, 64-bit header: x86_64 (bundle, macOS 10.13, signed), arm64", "", False),
            ("Intel only", lambda: intel, "Mach-O thin: x86_64 (bundle, macOS 10.13, signed)",
             "has no arm64 slice; hosts on Apple silicon cannot load it", False),
            # Apple silicon starts at macOS 11: an arm64 slice for 11.0 suits a 10.13 installer.
            ("arm64 slice for macOS 11", lambda: self.universal(self.thin("arm64", "11.0"), intel),
             "arm64 (bundle, macOS 11.0, signed)", "", False),
            ("x86_64 slice for macOS 12", lambda: self.universal(arm, self.thin("x86_64", "12.0")),
             "x86_64 (bundle, macOS 12.0, signed)",
             "the x86_64 slice needs macOS 12.0, newer than the installer's 10.13", True),
            ("universal cut short", lambda: self.truncated(self.universal(arm, intel)), "damaged Mach-O",
             "damaged Mach-O: a slice is cut short", True),
        )
        for what, make, report, warning, refused in cases:
            executable = make()
            with self.subTest(what):
                status, out, err = self.pack_with(executable)
                self.assertIn("<inputs>/Torvel Quenix Lite.component/" + AU_EXECUTABLE, out)
                self.assertIn("<inputs>/Torvel Quenix Lite.vst3/" + AU_EXECUTABLE, out)
                self.assertIn(report, out)
                self.assertEqual(status, 1 if refused else 0, err)
                if warning:
                    self.assertIn("<inputs>/Torvel Quenix Lite.vst3/" + AU_EXECUTABLE + ": ", err)
                    self.assertIn(warning, err)
                else:
                    self.assertEqual(err, "")
                # A release refuses everything that is not a universal, signed Mach-O for the installer's macOS.
                status, _, err = self.pack_with(executable, "--release")
                self.assertEqual(status, 1 if (refused or warning or executable is None) else 0, err)

    def truncated(self, path):
        with open(path, "rb") as f:
            data = f.read()
        out = path + "-cut"
        write(out, data[:len(data) - 100])
        return out
