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

    def replace_stand_in_documents(self):
        """Documents of the vendor's own in place of the stand-ins, which a release refuses."""
        for folder, _, names in os.walk(os.path.join(self.documents, "Instructions")):
            for name in names:
                write(os.path.join(folder, name), b"the vendor's " + name.encode())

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


CLANG = shutil.which("clang")
LD64 = shutil.which("ld64.lld") or shutil.which("ld64.lld-14")
LIPO = shutil.which("llvm-lipo") or shutil.which("llvm-lipo-14")
OPENSSL = shutil.which("openssl")
AU_EXECUTABLE = os.path.join("Contents", "MacOS", "Torvel Quenix Lite")
DEVELOPER_ID = "Developer ID Application: Test Vendor (TEAMID1234)"
# The signature's room at the end of __LINKEDIT, as codesign reserves it: the CMS blob's size is not
# known before the page hashes, which cover the load commands that give the room's size.
SIGNATURE_ROOM = 0x4000


def load_commands(data):
    """(offset, cmd) of each load command of a thin 64-bit Mach-O."""
    ncmds = struct.unpack_from("<I", data, 16)[0]
    at, found = 32, []
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        found.append((at, cmd))
        at += size
    return found


def sign(image, work, identity, sign_over=None):
    """A thin 64-bit Mach-O linked with a signature's room, signed as codesign signs with a Developer ID:
    a SuperBlob with a SHA-256 CodeDirectory over 4 KiB pages, a requirements blob and a detached CMS
    signature of the CodeDirectory (or of sign_over) by identity's key, carrying its certificate and
    its authority's. Without an identity, as codesign signs ad hoc (-s -): the CodeDirectory flagged
    ad hoc and an empty CMS blob."""
    data = bytearray(image)
    commands = dict((cmd, at) for at, cmd in load_commands(data) if cmd == 0x1D)
    signature_at = commands[0x1D]
    code_end = struct.unpack_from("<I", data, signature_at + 8)[0]
    struct.pack_into("<I", data, signature_at + 12, SIGNATURE_ROOM)
    for at, cmd in load_commands(data):
        if cmd == 0x19 and data[at + 8:at + 24].rstrip(b"\0") == b"__LINKEDIT":
            fileoff = struct.unpack_from("<Q", data, at + 40)[0]
            size = code_end + SIGNATURE_ROOM - fileoff
            struct.pack_into("<QQQ", data, at + 32, -(-size // 0x4000) * 0x4000, fileoff, size)
    del data[code_end:]

    requirements = struct.pack(">III", 0xFADE0C01, 12, 0)
    identifier, team = b"com.example.plugin\0", b"TEAMID1234\0"
    pages = [hashlib.sha256(data[i:i + 4096]).digest() for i in range(0, code_end, 4096)]
    special = hashlib.sha256(requirements).digest() + b"\0" * 32  # slot 2, then slot 1 (Info.plist, none)
    header = 52
    hash_offset = header + len(identifier) + len(team) + len(special)
    flags = 0x2 if identity is None else 0
    directory = struct.pack(">IIIIIIIIIBBBBIII", 0xFADE0C02, hash_offset + 32 * len(pages), 0x20200, flags,
                            hash_offset, header, 2, len(pages), code_end, 32, 2, 0, 12, 0, 0, header + len(identifier))
    directory += identifier + team + special + b"".join(pages)

    cms = b""
    if identity is not None:
        paths = {name: os.path.join(work, "signing-" + name) for name in ("content", "cms")}
        write(paths["content"], directory if sign_over is None else sign_over)
        key, certificate, authority = identity
        subprocess.run([OPENSSL, "cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-outform", "DER",
                        "-signer", certificate, "-inkey", key, "-certfile", authority, "-in", paths["content"],
                        "-out", paths["cms"]], check=True, capture_output=True)
        with open(paths["cms"], "rb") as f:
            cms = f.read()
    wrapper = struct.pack(">II", 0xFADE0B01, 8 + len(cms)) + cms

    blobs = ((0, directory), (2, requirements), (0x10000, wrapper))
    offset, index, body = 12 + 8 * len(blobs), b"", b""
    for slot, blob in blobs:
        index += struct.pack(">II", slot, offset + len(body))
        body += blob
    superblob = struct.pack(">III", 0xFADE0CC0, offset + len(body), len(blobs)) + index + body
    assert len(superblob) <= SIGNATURE_ROOM
    return bytes(data) + superblob.ljust(SIGNATURE_ROOM, b"\0")


@unittest.skipUnless(CLANG and LD64 and LIPO and OPENSSL,
                     "needs clang, ld64.lld, llvm-lipo and openssl (tools/install-deps)")
class MachOReport(unittest.TestCase):
    """Plug-in executables built here as Mac bundles (clang, ld64.lld), thin and universal, unsigned,
    signed ad hoc by the linker or signed with a test Developer ID made with OpenSSL, and broken in the
    ways a host or macOS refuses, against what the packer reports, warns about and refuses. The test
    Developer ID comes from an authority made here: the packer trusts the certificate's name, not
    Apple's chain, which only a Mac can prove."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="packer-macho-", dir=sandbox_base())
        source = os.path.join(cls.work, "plugin.c")
        write(source, b"int pluginEntry (void) { return 42; }\n")
        for target in ("arm64-apple-macos10.13", "x86_64-apple-macos10.13", "i386-apple-macos10.13",
                       "arm64-apple-ios14.0"):
            arch, _, platform = target.split("-")
            subprocess.run([CLANG, "--target=" + target, "-c", source, "-o",
                            os.path.join(cls.work, "%s-%s.o" % (arch, platform.rstrip("0123456789.")))], check=True)
        cls.identities = {}
        authority = os.path.join(cls.work, "authority")
        cls.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", authority + ".key", "-out",
                    authority + ".pem", "-days", "2", "-subj", "/CN=Test Certification Authority")
        for name, subject in (("developer", DEVELOPER_ID), ("development", "Apple Development: Test Vendor (X1)")):
            leaf = os.path.join(cls.work, name)
            cls.openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf + ".key", "-out", leaf + ".csr",
                        "-subj", "/CN=%s/OU=TEAMID1234/O=Test Vendor" % subject)
            cls.openssl("x509", "-req", "-in", leaf + ".csr", "-CA", authority + ".pem", "-CAkey", authority + ".key",
                        "-set_serial", "2", "-days", "2", "-out", leaf + ".pem")
            cls.identities[name] = (leaf + ".key", leaf + ".pem", authority + ".pem")

    @classmethod
    def openssl(cls, *arguments):
        subprocess.run([OPENSSL, *arguments], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def output(cls, name, data=None):
        out = os.path.join(cls.work, "%s-%d" % (name, len(os.listdir(cls.work))))
        if data is not None:
            write(out, data)
        return out

    @classmethod
    def thin(cls, arch, minimum="10.13", signature="developer", platform="macos", kind="-bundle", patch=None,
             sign_over=None):
        """signature: "none", "linker", "ad hoc" or the name of an identity; patch(bytearray) changes the
        linked file before it is signed."""
        out = cls.output(arch)
        linker = ["-adhoc_codesign"] if signature != "none" else ["-no_adhoc_codesign"]
        entry = ["-e", "_pluginEntry"] if kind == "-execute" else []
        subprocess.run([LD64, "-arch", arch, "-platform_version", platform, minimum, "14.0", kind, *entry, *linker,
                        os.path.join(cls.work, "%s-%s.o" % (arch, platform)), "-o", out], check=True,
                       capture_output=True)
        with open(out, "rb") as f:
            data = bytearray(f.read())
        if patch:
            patch(data)
        if signature not in ("none", "linker"):
            data = sign(data, cls.work, cls.identities.get(signature), sign_over)
        write(out, data)
        return out

    @classmethod
    def universal(cls, *slices):
        out = cls.output("fat")
        subprocess.run([LIPO, "-create", *slices, "-output", out], check=True)
        return out

    @classmethod
    def universal64(cls, *slices):
        """A universal file with the 64-bit header, which llvm-lipo does not write; it takes slices
        whatever they hold."""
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
        return cls.output("fat64", (header + table).ljust(offset, b"\0") + body)

    @classmethod
    def changed(cls, path, change):
        with open(path, "rb") as f:
            data = bytearray(f.read())
        change(data)
        return cls.output("changed", data)

    @classmethod
    def i386_bundle(cls):
        """A 32-bit slice: ld64.lld links no i386, so the object's header says bundle."""
        with open(os.path.join(cls.work, "i386-macos.o"), "rb") as f:
            data = bytearray(f.read())
        struct.pack_into("<I", data, 12, 8)
        return cls.output("i386", data)

    def pack_with(self, executable, *options):
        """Packs the stand-ins with <executable> (None: the stand-in script) in both bundles; a release
        gets documents of the vendor's own."""
        inputs = Inputs()
        try:
            for bundle in (inputs.au, inputs.vst3):
                if executable is not None:
                    shutil.copyfile(executable, os.path.join(bundle, AU_EXECUTABLE))
            if "--release" in options:
                inputs.replace_stand_in_documents()
            done = inputs.run_packer("--macos-minimum", "10.13", *options)
            # The report names the file: the inputs' copy, shown here by its place in the bundle.
            shown = (done.stdout.replace(inputs.root, "<inputs>"), done.stderr.replace(inputs.root, "<inputs>"))
            return (done.returncode, *shown)
        finally:
            inputs.close()

    def test_report_warnings_and_refusals(self):
        arm, intel = self.thin("arm64"), self.thin("x86_64")
        signed = "signed by " + DEVELOPER_ID
        zeroed = self.universal(self.changed(arm, lambda d: d.__setitem__(slice(len(d) - SIGNATURE_ROOM, None),
                                                                          bytes(SIGNATURE_ROOM))), intel)
        # (what, executable, report words, warning words or "" for none, refused by default)
        cases = (
            ("the stand-in script", lambda: None, "Torvel Quenix Lite: not Mach-O", "", False),
            ("universal, Developer ID", lambda: self.universal(arm, intel),
             "Mach-O universal: x86_64 (bundle, macOS 10.13, %s), arm64 (bundle, macOS 10.13, %s)" % (signed, signed),
             "", False),
            ("universal with the 64-bit header", lambda: self.universal64(intel, arm),
             "Mach-O universal, 64-bit header: x86_64 (bundle, macOS 10.13, %s), arm64" % signed, "", False),
            ("universal, unsigned",
             lambda: self.universal(self.thin("arm64", signature="none"), self.thin("x86_64", signature="none")),
             "x86_64 (bundle, macOS 10.13, unsigned), arm64 (bundle, macOS 10.13, unsigned)",
             "the arm64 slice has no code signature; Apple silicon loads no unsigned code", False),
            ("universal, signed ad hoc by the linker",
             lambda: self.universal(self.thin("arm64", signature="linker"), intel),
             "arm64 (bundle, macOS 10.13, signed ad hoc by the linker)",
             "the arm64 slice is signed ad hoc by the linker, not with a Developer ID", False),
            ("universal, signed ad hoc", lambda: self.universal(self.thin("arm64", signature="ad hoc"), intel),
             "arm64 (bundle, macOS 10.13, signed ad hoc)",
             "the arm64 slice is signed ad hoc, without a certificate, not with a Developer ID", False),
            ("signed with a development certificate",
             lambda: self.universal(self.thin("arm64", signature="development"), intel),
             "arm64 (bundle, macOS 10.13, signed by Apple Development: Test Vendor (X1))",
             "is signed by 'Apple Development: Test Vendor (X1)', not with a Developer ID Application certificate",
             False),
            ("a signature carried over from other code",
             lambda: self.universal(self.thin("arm64", sign_over=b"another CodeDirectory"), intel),
             "arm64 (bundle, macOS 10.13, bad CMS signature)",
             "the arm64 slice has a CMS signature that does not verify over its CodeDirectory", False),
            ("code changed after signing",
             lambda: self.universal(self.changed(arm, lambda d: d.__setitem__(0x3000, d[0x3000] ^ 1)), intel),
             "arm64 (bundle, macOS 10.13, signature not matching)",
             "does not match it: page 3 of 5 differs from its CodeDirectory hash", False),
            ("signature all zeros", lambda: zeroed, "arm64 (bundle, macOS 10.13, damaged signature)",
             "has a damaged code signature: not a code signature SuperBlob (magic 0x00000000)", False),
            ("an executable, not a bundle", lambda: self.universal(self.thin("arm64", kind="-execute"), intel),
             "arm64 (executable, macOS 10.13, %s)" % signed,
             "the arm64 slice is of type executable, not bundle (MH_BUNDLE)", False),
            ("a 32-bit slice besides", lambda: self.universal(self.i386_bundle(), arm, intel),
             "i386 (bundle, macOS 10.13, unsigned)", "the i386 slice is 32-bit", False),
            ("arm64e only",
             lambda: self.universal(self.thin("arm64", patch=lambda d: struct.pack_into("<I", d, 8, 2)), intel),
             "arm64e (bundle, macOS 10.13, %s)" % signed,
             "has no arm64 slice; hosts on Apple silicon cannot load it; an arm64e slice is no substitute", False),
            ("Intel only", lambda: intel, "Mach-O thin: x86_64 (bundle, macOS 10.13, %s)" % signed,
             "has no arm64 slice; hosts on Apple silicon cannot load it", False),
            # Apple silicon starts at macOS 11: an arm64 slice for 11.0 suits a 10.13 installer.
            ("arm64 slice for macOS 11", lambda: self.universal(self.thin("arm64", "11.0"), intel),
             "arm64 (bundle, macOS 11.0, %s)" % signed, "", False),
            ("x86_64 slice for macOS 12", lambda: self.universal(arm, self.thin("x86_64", "12.0")),
             "x86_64 (bundle, macOS 12.0, %s)" % signed,
             "the x86_64 slice needs macOS 12.0, newer than the installer's 10.13", True),
            ("an iOS slice", lambda: self.universal(self.thin("arm64", "14.0", platform="ios"), intel),
             "arm64 (bundle, iOS 14.0, %s)" % signed, "the arm64 slice is built for iOS 14.0, not macOS", True),
            ("universal cut short", lambda: self.truncated(self.universal(arm, intel)), "damaged Mach-O",
             "damaged Mach-O: the universal header's arm64 slice (bytes", True),
            ("a slice cut short within a whole file", lambda: self.universal64(intel, self.truncated(arm)),
             "damaged Mach-O", "the arm64 slice's segment __LINKEDIT", True),
            ("universal header naming another processor",
             lambda: self.changed(self.universal(arm, intel), lambda d: struct.pack_into(">i", d, 8, 7)),
             "damaged Mach-O", "names the slice at byte 4096 i386, but its own header says x86_64", True),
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
                # A release refuses everything that is not a universal bundle signed with a Developer ID
                # for the installer's macOS, naming what the default build only warns about.
                status, _, err = self.pack_with(executable, "--release")
                self.assertEqual(status, 1 if (refused or warning or executable is None) else 0, err)
                if warning:
                    self.assertIn(warning, err)
                    self.assertNotIn("warning:", err)

    def test_a_release_refuses_the_stand_in_documents(self):
        executable = self.universal(self.thin("arm64"), self.thin("x86_64"))
        manual = os.path.join("Instructions", "FR", "User-Manual.pdf")
        # (what, the documents' change, refused file or None)
        cases = (
            ("the stand-ins", lambda i: None, os.path.join("Instructions", "EN", "Installation.txt")),
            ("a manual from the stand-ins' generator",
             lambda i: write(os.path.join(i.documents, manual), b"%PDF-1.4 /Creator (make-manuals.py) other text"),
             manual),
            ("the vendor's", lambda i: None, None),
        )
        for what, change, refused in cases:
            with self.subTest(what):
                inputs = Inputs()
                try:
                    for bundle in (inputs.au, inputs.vst3):
                        shutil.copyfile(executable, os.path.join(bundle, AU_EXECUTABLE))
                    if what != "the stand-ins":
                        inputs.replace_stand_in_documents()
                    change(inputs)
                    done = inputs.run_packer("--release")
                    if refused is None:
                        self.assertEqual((done.returncode, done.stderr), (0, ""))
                    else:
                        self.assertEqual(done.returncode, 1)
                        self.assertIn(os.path.join(inputs.documents, refused) + ": a stand-in document", done.stderr)
                    # Without the switch the stand-ins are what a build packs.
                    self.assertEqual(inputs.run_packer().returncode, 0)
                finally:
                    inputs.close()

    def truncated(self, path):
        with open(path, "rb") as f:
            data = f.read()
        return self.output("cut", data[:len(data) - 100])


if __name__ == "__main__":
    unittest.main()
