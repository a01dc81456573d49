#!/usr/bin/env python3
"""Assembles the installer's payload archive (backend.exe) from the bundles, documents and licences.

The archive is reproducible: fixed entry order, deflate, version 2.0 to extract, no data
descriptors, extra fields or comments, Unix mode 0600 and one fixed timestamp, with manifest.json
last. Any input the installer would refuse at install time is refused here, naming the file and
the rule, so that a broken payload never reaches a build. Every problem found is reported in one
run, so that a vendor fixes a bundle in one go.

With --stamp, nothing is packed: the inputs' listing (names, types, sizes, modes, times, inodes)
is written to the stamp file when it differs from the one there. The build runs this on every
build and packs again only when the stamp changed, so that a deleted, renamed or replaced file
rebuilds the archive whatever its timestamp.

The two plug-in executables are read as Mach-O (thin or universal, 32- or 64-bit fat headers) and
reported, naming the file: the architectures, each slice's file type, platform and minimum OS, and
its signature. A damaged Mach-O (a slice or segment outside the file, a universal header that
disagrees with a slice's own) and a slice built for a newer macOS than the installer's (or for
another platform) always stop the build. A missing architecture, a 32-bit or arm64e-only slice, a
file type other than a bundle, a slice without a minimum macOS and a signature that is not a
Developer ID one are warnings; a file that is not Mach-O (the stand-ins) is only reported.
--release (a vendor's release build) refuses all of these, and the stand-in documents.

A Developer ID signature is read from the slice's code signature: a CodeDirectory whose page hashes
match the slice up to the signature, and a CMS signature over it (checked with the openssl command)
whose signer's certificate is named "Developer ID Application: ...". The name is trusted, not Apple's
certificate chain, notarization or the bundle's sealed resources: only a Mac proves those
(tools/verify-plugins).
"""

import argparse
import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile

MAX_ENTRY_SIZE = 200_000_000
TIMESTAMP = (2020, 1, 1, 0, 0, 0)
# Level 6 against 9 on machine code (shared libraries concatenated): 6x faster at 16 MB (0.46 s
# against 2.76 s) and 3x at 64 MB, for an archive 0.2-0.4 % larger that inflates no slower.
# Level 1 is 9 % larger and inflates slower. A vendor rebuilds with every release, so 6.
COMPRESS_LEVEL = 6
CHUNK = 1 << 20
LANGUAGES = ("PL", "EN", "FR")
DOCUMENT_ORDER = ("User-Manual.pdf", "Licence.txt", "Installation.txt")
AU_PREFIX = "AU/Torvel Quenix Lite.component/"
VST3_PREFIX = "VST3/Torvel Quenix Lite.vst3/"
INSTRUCTIONS = "Instructions/"
NOTICES = "Documents/THIRD_PARTY_NOTICES.txt"
EXECUTABLE = "Contents/MacOS/Torvel Quenix Lite"
# Finder's folder settings: never part of a bundle, and a host would not expect them installed.
IGNORED_NAMES = (".DS_Store",)


# What a Mac host loads: both processors. Apple silicon runs macOS 11 and later only.
ARCHITECTURES = ("arm64", "x86_64")
FIRST_MACOS = {"arm64": (11, 0)}
CPU_TYPES = {7: "i386", 0x01000007: "x86_64", 12: "arm", 0x0100000C: "arm64", 0x0200000C: "arm64_32", 18: "ppc",
             0x01000012: "ppc64"}
SIXTY_FOUR_BIT = ("x86_64", "arm64", "arm64e", "ppc64")
CPU_SUBTYPE_ARM64E = 2
CPU_SUBTYPE_CAPABILITIES = 0xFF000000
FILE_TYPES = {1: "object", 2: "executable", 6: "dylib", 8: "bundle"}
MH_BUNDLE = 8
LC_SEGMENT = 0x1
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_MACOSX = 0x24
LC_VERSION_MIN_IPHONEOS = 0x25
LC_VERSION_MIN_TVOS = 0x2F
LC_VERSION_MIN_WATCHOS = 0x30
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1
VERSION_MIN_PLATFORMS = {LC_VERSION_MIN_MACOSX: 1, LC_VERSION_MIN_IPHONEOS: 2, LC_VERSION_MIN_TVOS: 3,
                         LC_VERSION_MIN_WATCHOS: 4}
PLATFORMS = {1: "macOS", 2: "iOS", 3: "tvOS", 4: "watchOS", 5: "bridgeOS", 6: "Mac Catalyst", 7: "iOS Simulator",
             8: "tvOS Simulator", 9: "watchOS Simulator", 10: "DriverKit", 11: "visionOS", 12: "visionOS Simulator"}

# The code signature (xnu's cs_blobs.h): a SuperBlob of blobs, big-endian.
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
CSSLOT_CODEDIRECTORY = 0
CSSLOT_ALTERNATE_CODEDIRECTORIES = range(0x1000, 0x1005)
CSSLOT_SIGNATURESLOT = 0x10000
# Special slots whose blob lies in the SuperBlob itself (requirements, entitlements, DER entitlements).
EMBEDDED_SPECIAL_SLOTS = (2, 5, 7)
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000
HASH_TYPES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20), 4: ("sha384", 48)}
DEVELOPER_ID = "Developer ID Application:"


class Problems:
    """Collects refusals (the build fails), warnings (the build goes on) and the executables' report.
    A release build refuses what is otherwise a warning about the plug-in executables."""

    def __init__(self, release=False):
        self.refusals = []
        self.warnings = []
        self.report = []
        self.release = release

    def refuse(self, message):
        self.refusals.append(message)

    def warn_or_refuse_in_release(self, message):
        (self.refusals if self.release else self.warnings).append(message)


class NotMachO(Exception):
    pass


class DamagedMachO(Exception):
    pass


def version_text(value):
    """A Mach-O version (xxxx.yy.zz in nibbles) as 10.13 or 10.13.2."""
    major, minor, patch = value >> 16, (value >> 8) & 0xFF, value & 0xFF
    return f"{major}.{minor}.{patch}" if patch else f"{major}.{minor}"


def arch_name(cputype, cpusubtype):
    arch = CPU_TYPES.get(cputype & 0xFFFFFFFF, f"cpu type {cputype:#x}")
    if arch == "arm64" and cpusubtype & ~CPU_SUBTYPE_CAPABILITIES == CPU_SUBTYPE_ARM64E:
        return "arm64e"
    return arch


def read_slice(data, offset, size):
    """{arch, cputype, cpusubtype, type, filetype, minos (text or None), platform, signature (offset,
    size) or None, image} of the thin Mach-O at data[offset:offset+size]."""
    image = data[offset:offset + size]
    if len(image) < 28 or len(image) != size:
        raise DamagedMachO("a slice is cut short")
    magic = struct.unpack_from("<I", image)[0]
    if magic == 0xFEEDFACF:
        header = 32
    elif magic == 0xFEEDFACE:
        header = 28
    else:
        raise DamagedMachO("a slice has no Mach-O header (big-endian or unknown magic)")
    cputype, cpusubtype, filetype, ncmds, sizeofcmds = struct.unpack_from("<iiIII", image, 4)
    arch = arch_name(cputype, cpusubtype)
    found = {"arch": arch, "cputype": cputype & 0xFFFFFFFF, "cpusubtype": cpusubtype & ~CPU_SUBTYPE_CAPABILITIES,
             "type": FILE_TYPES.get(filetype, f"file type {filetype}"), "filetype": filetype, "minos": None,
             "platform": None, "signature": None, "image": image}
    at = header
    if header + sizeofcmds > len(image):
        raise DamagedMachO(f"the {arch} slice's load commands run past its end")
    for _ in range(ncmds):
        if at + 8 > header + sizeofcmds:
            raise DamagedMachO(f"the {arch} slice's load commands run past their size")
        cmd, cmdsize = struct.unpack_from("<II", image, at)
        if cmdsize < 8 or at + cmdsize > header + sizeofcmds:
            raise DamagedMachO(f"the {arch} slice has a load command of a bad size")
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            # A segment's file range must lie in the slice: a slice cut short loses its last segments.
            wide = cmd == LC_SEGMENT_64
            if cmdsize < (72 if wide else 56):
                raise DamagedMachO(f"the {arch} slice has a segment command of a bad size")
            name = image[at + 8:at + 24].rstrip(b"\0").decode("ascii", "replace")
            fileoff, filesize = struct.unpack_from("<QQ" if wide else "<II", image, at + (40 if wide else 32))
            if fileoff + filesize > size:
                raise DamagedMachO(f"the {arch} slice's segment {name} (bytes {fileoff} to {fileoff + filesize}) "
                                   f"runs past the slice's {size} bytes")
        elif cmd == LC_CODE_SIGNATURE and cmdsize >= 16:
            dataoff, datasize = struct.unpack_from("<II", image, at + 8)
            if dataoff + datasize > size:
                raise DamagedMachO(f"the {arch} slice's code signature runs past the slice's {size} bytes")
            found["signature"] = (dataoff, datasize)
        elif cmd in VERSION_MIN_PLATFORMS and cmdsize >= 16:
            found["minos"] = version_text(struct.unpack_from("<I", image, at + 8)[0])
            found["platform"] = VERSION_MIN_PLATFORMS[cmd]
        elif cmd == LC_BUILD_VERSION and cmdsize >= 24:
            platform, minos = struct.unpack_from("<II", image, at + 8)
            found["minos"], found["platform"] = version_text(minos), platform
        at += cmdsize
    return found


def read_macho(path):
    """(container, [slice]) of a Mach-O file; NotMachO for anything else, DamagedMachO for a broken one."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 8:
        raise NotMachO()
    magic = struct.unpack_from(">I", data)[0]
    if magic in (0xCAFEBABE, 0xCAFEBABF):
        fat64 = magic == 0xCAFEBABF
        count = struct.unpack_from(">I", data, 4)[0]
        # Java class files share the 32-bit magic; their version fields read as a count of 40 or more.
        if not fat64 and count >= 40:
            raise NotMachO()
        entry = 32 if fat64 else 20
        if count == 0 or 8 + count * entry > len(data):
            raise DamagedMachO("the universal header is cut short")
        slices, ranges = [], []
        for i in range(count):
            if fat64:
                cputype, cpusubtype, offset, size, _, _ = struct.unpack_from(">iiQQII", data, 8 + i * entry)
            else:
                cputype, cpusubtype, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + i * entry)
            named = arch_name(cputype, cpusubtype)
            if offset < 8 + count * entry or offset + size > len(data):
                raise DamagedMachO(f"the universal header's {named} slice (bytes {offset} to {offset + size}) "
                                   f"does not lie within the file's {len(data)} bytes after the header")
            for start, end, other in ranges:
                if offset < end and start < offset + size:
                    raise DamagedMachO(f"the universal header's {named} and {other} slices overlap")
            ranges.append((offset, offset + size, named))
            found = read_slice(data, offset, size)
            declared = (cputype & 0xFFFFFFFF, cpusubtype & ~CPU_SUBTYPE_CAPABILITIES)
            if (found["cputype"], found["cpusubtype"]) != declared:
                raise DamagedMachO(f"the universal header names the slice at byte {offset} {named}, "
                                   f"but its own header says {found['arch']}")
            if any(s["arch"] == found["arch"] for s in slices):
                raise DamagedMachO(f"the universal header holds two {found['arch']} slices")
            slices.append(found)
        return ("universal, 64-bit header" if fat64 else "universal"), slices
    if struct.unpack_from("<I", data)[0] in (0xFEEDFACE, 0xFEEDFACF):
        return "thin", [read_slice(data, 0, len(data))]
    raise NotMachO()


def blobs_of(superblob):
    """{slot type: blob bytes} of a code signature SuperBlob; ValueError when it is not one."""
    if len(superblob) < 12:
        raise ValueError("too short for a SuperBlob")
    magic, length, count = struct.unpack_from(">III", superblob)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise ValueError(f"not a code signature SuperBlob (magic {magic:#010x})")
    if length > len(superblob) or 12 + count * 8 > length:
        raise ValueError("its SuperBlob runs past the signature's space")
    blobs = {}
    for i in range(count):
        slot, offset = struct.unpack_from(">II", superblob, 12 + i * 8)
        if offset + 8 > length:
            raise ValueError(f"blob {slot:#x} lies outside the SuperBlob")
        size = struct.unpack_from(">I", superblob, offset + 4)[0]
        if size < 8 or offset + size > length:
            raise ValueError(f"blob {slot:#x} runs past the SuperBlob")
        blobs[slot] = superblob[offset:offset + size]
    return blobs


def code_directory_problem(directory, image, code_end, blobs):
    """None when the CodeDirectory's hashes match the slice up to its signature, else what differs."""
    if len(directory) < 44 or struct.unpack_from(">I", directory)[0] != CSMAGIC_CODEDIRECTORY:
        return "a CodeDirectory blob is not one"
    (_, length, version, _, hash_offset, _, special_slots, code_slots, limit, hash_size, hash_type, _,
     page_bits) = struct.unpack_from(">IIIIIIIIIBBBB", directory)
    if version >= 0x20300 and len(directory) >= 64:
        limit = struct.unpack_from(">Q", directory, 56)[0] or limit
    if hash_type not in HASH_TYPES or HASH_TYPES[hash_type][1] != hash_size:
        return f"a CodeDirectory has hash type {hash_type} of {hash_size} bytes, which macOS does not use"
    if hash_offset - special_slots * hash_size < 44 or hash_offset + code_slots * hash_size > len(directory):
        return "a CodeDirectory's hash slots lie outside it"
    if limit != code_end:
        return f"its CodeDirectory covers {limit} of the {code_end} bytes before the signature"
    page = 1 << page_bits if page_bits else max(limit, 1)
    if code_slots != (limit + page - 1) // page:
        return f"its CodeDirectory has {code_slots} page hashes for {limit} bytes in pages of {page}"
    algorithm = HASH_TYPES[hash_type][0]
    for i in range(code_slots):
        expected = directory[hash_offset + i * hash_size:hash_offset + (i + 1) * hash_size]
        page_bytes = image[i * page:min((i + 1) * page, limit)]
        if hashlib.new(algorithm, page_bytes).digest()[:hash_size] != expected:
            return f"page {i} of {code_slots} differs from its CodeDirectory hash (changed after signing)"
    for slot in EMBEDDED_SPECIAL_SLOTS:
        if slot in blobs and slot <= special_slots:
            expected = directory[hash_offset - slot * hash_size:hash_offset - (slot - 1) * hash_size]
            if hashlib.new(algorithm, blobs[slot]).digest()[:hash_size] != expected:
                return f"its blob {slot} differs from its CodeDirectory hash (changed after signing)"
    return None


def cms_signers(cms, content):
    """The common names of the CMS signature's signers when it verifies over content (the signers'
    certificates are not checked against any authority); an error text otherwise."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return "cannot be checked: no openssl command"
    with tempfile.TemporaryDirectory(prefix="pack-payload-cms-") as work:
        paths = {name: os.path.join(work, name) for name in ("cms.der", "content", "signers.pem")}
        for name, data in (("cms.der", cms), ("content", content)):
            with open(paths[name], "wb") as f:
                f.write(data)
        # smime, not cms: macOS's own openssl (LibreSSL) has no cms command.
        done = subprocess.run([openssl, "smime", "-verify", "-binary", "-noverify", "-inform", "DER", "-in",
                               paths["cms.der"], "-content", paths["content"], "-signer", paths["signers.pem"],
                               "-out", os.devnull], capture_output=True, text=True)
        if done.returncode != 0:
            return "has a CMS signature that does not verify over its CodeDirectory"
        with open(paths["signers.pem"], encoding="ascii") as f:
            pems = f.read().split("-----END CERTIFICATE-----")
        names = []
        for pem in pems:
            if "-----BEGIN CERTIFICATE-----" not in pem:
                continue
            subject = subprocess.run([openssl, "x509", "-noout", "-subject", "-nameopt", "multiline,utf8,-esc_msb"],
                                     input=pem + "-----END CERTIFICATE-----\n", capture_output=True, text=True)
            common = [line.split("=", 1)[1].strip() for line in subject.stdout.splitlines()
                      if line.strip().startswith("commonName")]
            names.append(common[0] if common else "(no common name)")
    return names or "has a CMS signature without a signer's certificate"


def signature_of(found):
    """(report text, problem or None) of a slice's code signature: None only for a Developer ID one."""
    if found["signature"] is None:
        return "unsigned", "has no code signature"
    offset, size = found["signature"]
    image = found["image"]
    try:
        blobs = blobs_of(image[offset:offset + size])
    except ValueError as error:
        return "damaged signature", f"has a damaged code signature: {error}"
    directories = [blobs[slot] for slot in [CSSLOT_CODEDIRECTORY, *CSSLOT_ALTERNATE_CODEDIRECTORIES] if slot in blobs]
    if CSSLOT_CODEDIRECTORY not in blobs:
        return "damaged signature", "has a code signature without a CodeDirectory"
    for directory in directories:
        problem = code_directory_problem(directory, image, offset, blobs)
        if problem:
            return "signature not matching", f"has a code signature that does not match it: {problem}"
    flags = struct.unpack_from(">I", blobs[CSSLOT_CODEDIRECTORY], 12)[0]
    if flags & CS_LINKER_SIGNED:
        return "signed ad hoc by the linker", "is signed ad hoc by the linker, not with a Developer ID"
    if flags & CS_ADHOC:
        return "signed ad hoc", "is signed ad hoc, without a certificate, not with a Developer ID"
    wrapper = blobs.get(CSSLOT_SIGNATURESLOT, b"")
    if len(wrapper) <= 8 or struct.unpack_from(">I", wrapper)[0] != CSMAGIC_BLOBWRAPPER:
        return "signed without a certificate", "has a code signature without a CMS signature"
    signers = cms_signers(wrapper[8:], blobs[CSSLOT_CODEDIRECTORY])
    if isinstance(signers, str):
        return "signature not checked" if "openssl" in signers else "bad CMS signature", signers
    others = [name for name in signers if not name.startswith(DEVELOPER_ID)]
    if others:
        return (f"signed by {others[0]}",
                f"is signed by '{others[0]}', not with a Developer ID Application certificate")
    return f"signed by {signers[0]}", None


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


def check_plugin_executable(full, minimum, problems):
    """Reports the executable's slices and holds them against what a Mac host needs."""
    try:
        container, slices = read_macho(full)
    except NotMachO:
        # The stand-ins are scripts: reported only, except in a release.
        problems.report.append(f"{full}: not Mach-O")
        if problems.release:
            problems.refuse(f"{full}: not a Mach-O executable (a stand-in?); no Mac host loads it")
        return
    except DamagedMachO as error:
        problems.report.append(f"{full}: damaged Mach-O")
        problems.refuse(f"{full}: damaged Mach-O: {error}")
        return
    except OSError as error:
        problems.refuse(f"{full}: {error.strerror}")
        return

    described = []
    for found in slices:
        platform = PLATFORMS.get(found["platform"], f"platform {found['platform']}")
        minos = f"{platform} {found['minos']}" if found["minos"] else "no minimum macOS"
        found["signature text"], found["signature problem"] = signature_of(found)
        described.append(f"{found['arch']} ({found['type']}, {minos}, {found['signature text']})")
    problems.report.append(f"{full}: Mach-O {container}: " + ", ".join(described))

    present = [found["arch"] for found in slices]
    for arch in ARCHITECTURES:
        if arch not in present:
            hosts = "Apple silicon" if arch == "arm64" else "Intel Macs"
            also = ("; an arm64e slice is no substitute, hosts load no arm64e code of others"
                    if arch == "arm64" and "arm64e" in present else "")
            problems.warn_or_refuse_in_release(f"{full}: has no {arch} slice; hosts on {hosts} cannot load it{also}")
    for found in slices:
        arch = found["arch"]
        if arch not in SIXTY_FOUR_BIT:
            problems.warn_or_refuse_in_release(f"{full}: the {arch} slice is 32-bit, which macOS has not loaded "
                                               "since 10.15")
        if found["filetype"] != MH_BUNDLE:
            problems.warn_or_refuse_in_release(f"{full}: the {arch} slice is of type {found['type']}, not bundle "
                                               "(MH_BUNDLE), the type a host loads as a plug-in")
        if found["minos"] is None:
            problems.warn_or_refuse_in_release(f"{full}: the {arch} slice names no minimum macOS")
        elif found["platform"] != PLATFORM_MACOS:
            platform = PLATFORMS.get(found["platform"], f"platform {found['platform']}")
            problems.refuse(f"{full}: the {arch} slice is built for {platform} {found['minos']}, not macOS")
        else:
            # The installer's own minimum, or the processor's first macOS where that is later.
            allowed = max(version_tuple(minimum), FIRST_MACOS.get(arch, (0,)))
            if version_tuple(found["minos"]) > allowed:
                problems.refuse(f"{full}: the {arch} slice needs macOS {found['minos']}, newer than the installer's "
                                f"{'.'.join(map(str, allowed))}; it would install and then fail to load")
        if found["signature problem"]:
            unsigned = arch.startswith("arm64") and found["signature"] is None
            why = "; Apple silicon loads no unsigned code" if unsigned else ""
            problems.warn_or_refuse_in_release(f"{full}: the {arch} slice {found['signature problem']}{why}")


def path_rule_violation(path):
    """Returns the rule an archive path breaks, or None; the installer applies the same rule."""
    if path == "":
        return "the path is empty"
    if path.startswith("/"):
        return "the path begins with '/'"
    if "\\" in path:
        return "the path contains a backslash"
    if ":" in path:
        return "the path contains a colon"
    for segment in path.split("/"):
        if segment in ("", ".", ".."):
            return "the path has an empty, '.' or '..' segment"
        # The installer takes "..." as a name, but Finder and many tools do not.
        if segment.strip(".") == "":
            return f"the segment '{segment}' is made only of dots"
    return None


def walk(root, problems):
    """Returns [(relative path, full path, st)] of the regular files below root, sorted by name;
    refuses links and other non-regular files, leaves out .DS_Store files, and warns of empty folders."""
    found = []
    for folder, subfolders, names in os.walk(root, onerror=lambda e: problems.refuse(f"{e.filename}: {e.strerror}")):
        subfolders.sort()
        for name in list(subfolders):
            full = os.path.join(folder, name)
            if os.path.islink(full):
                problems.refuse(f"{full}: a symbolic link to a folder cannot be stored; only regular files are")
                subfolders.remove(name)
        kept = [n for n in names if n not in IGNORED_NAMES]
        if not subfolders and not kept and folder != root:
            problems.warnings.append(f"{folder}: empty folder, not stored (an archive holds files only)")
        for name in kept:
            full = os.path.join(folder, name)
            st = os.lstat(full)
            if not stat.S_ISREG(st.st_mode):
                kind = "a symbolic link" if stat.S_ISLNK(st.st_mode) else "not a regular file"
                problems.refuse(f"{full}: {kind}; only regular files are stored")
                continue
            found.append((os.path.relpath(full, root).replace(os.sep, "/"), full, st))
    return sorted(found, key=lambda e: e[0].encode("utf-8", "surrogateescape"))


def bundle_entries(root, prefix, suffix, problems, minimum):
    if not os.path.isdir(root):
        problems.refuse(f"{root}: not a folder")
        return []
    if not os.path.basename(os.path.normpath(root)).endswith(suffix):
        problems.refuse(f"{root}: the bundle folder's name must end with '{suffix}'")
    files = walk(root, problems)
    if not files:
        problems.refuse(f"{root}: the bundle is empty; every group needs at least one file")
    elif not any(rel == EXECUTABLE for rel, _, _ in files):
        problems.refuse(f"{root}: the bundle has no plug-in executable '{EXECUTABLE}'")
    else:
        check_plugin_executable(os.path.join(root, EXECUTABLE), minimum, problems)
    for rel, full, st in files:
        if rel != EXECUTABLE and st.st_mode & 0o111:
            problems.warnings.append(f"{full}: has an execute bit, which the installer does not restore")
    return [(prefix + rel, full, st.st_size) for rel, full, st in files]


def document_entries(documents, licences, problems):
    if not os.path.isdir(documents):
        problems.refuse(f"{documents}: not a folder")
        return []
    files = {rel: (full, st) for rel, full, st in walk(documents, problems)}
    for full, st in files.values():
        if st.st_mode & 0o111:
            problems.warnings.append(f"{full}: has an execute bit, which the installer does not restore")
    entries = []

    for language in LANGUAGES:
        folder = f"{INSTRUCTIONS}{language}/"
        licence = os.path.join(licences, f"LICENSE_{language}.txt")
        if folder + "Licence.txt" in files:
            problems.refuse(f"{files[folder + 'Licence.txt'][0]}: the licence entries come from the licence files; "
                            "remove this copy")
        if os.path.isfile(licence):
            files[folder + "Licence.txt"] = (licence, os.stat(licence))
        else:
            problems.refuse(f"{licence}: missing licence file")
        for name in DOCUMENT_ORDER:
            if folder + name in files:
                full, st = files.pop(folder + name)
                entries.append(("Documents/" + folder + name, full, st.st_size))
            elif name != "Licence.txt":
                problems.refuse(f"{os.path.join(documents, folder + name)}: missing document")

    notices = files.pop("THIRD_PARTY_NOTICES.txt", None)
    if notices is None:
        problems.refuse(f"{os.path.join(documents, 'THIRD_PARTY_NOTICES.txt')}: missing notices file")

    for name in sorted(files, key=lambda n: n.encode("utf-8", "surrogateescape")):
        full, st = files[name]
        if not name.startswith(INSTRUCTIONS):
            problems.refuse(f"{full}: documents other than the notices must lie below {INSTRUCTIONS}")
        entries.append(("Documents/" + name, full, st.st_size))

    if notices is not None:
        entries.append((NOTICES, notices[0], notices[1].st_size))
    return entries


def stand_in_digests():
    """The SHA-256 digests of the repository's stand-in instructions, beside this tool."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "payload", "Documents",
                        INSTRUCTIONS)
    digests = set()
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                digests.add(hashlib.sha256(f.read()).digest())
    return digests


def check_not_stand_ins(entries, problems):
    """A release carries the vendor's documents: a copy of a stand-in, or a manual the stand-ins'
    generator wrote, is refused."""
    known = stand_in_digests()
    for name, full, size in entries:
        if not name.startswith("Documents/" + INSTRUCTIONS) or name.endswith("/Licence.txt"):
            continue
        with open(full, "rb") as f:
            data = f.read()
        if hashlib.sha256(data).digest() in known or (name.endswith(".pdf") and b"/Creator (make-manuals.py)" in data):
            problems.refuse(f"{full}: a stand-in document, not the vendor's; a release needs the vendor's documents "
                            "(INSTALLER_DOCUMENTS)")


def check_entries(entries, problems):
    seen = set()
    for name, full, size in entries:
        try:
            name.encode("utf-8")
        except UnicodeEncodeError:
            problems.refuse(f"{full}: the file name is not valid UTF-8")
            continue
        violation = path_rule_violation(name)
        if violation:
            problems.refuse(f"{full}: archive path '{name}' is refused: {violation}")
        if name in seen:
            problems.refuse(f"{full}: archive path '{name}' occurs twice")
        seen.add(name)
        if size > MAX_ENTRY_SIZE:
            problems.refuse(f"{full}: {size} bytes is over the limit of {MAX_ENTRY_SIZE} bytes per file")


def zip_info(name, size):
    info = zipfile.ZipInfo(name, date_time=TIMESTAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info._compresslevel = COMPRESS_LEVEL
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | 0o600) << 16
    info.file_size = size
    return info


class InputChanged(Exception):
    pass


def write_archive(out, entries, version):
    """Streams every entry into the open file out, one chunk at a time, then the manifest."""
    files = []
    with zipfile.ZipFile(out, "w") as archive:
        for name, full, size in entries:
            digest = hashlib.sha256()
            written = 0
            with open(full, "rb") as source, archive.open(zip_info(name, size), "w") as target:
                while chunk := source.read(CHUNK):
                    digest.update(chunk)
                    target.write(chunk)
                    written += len(chunk)
            if written != size:
                raise InputChanged(f"{full}: changed while it was packed ({size} bytes listed, {written} read)")
            files.append({"path": name, "sha256": digest.hexdigest()})

        manifest = {"platform": "macos", "version": version, "files": files}
        text = json.dumps(manifest, ensure_ascii=False, separators=(", ", ": ")).encode("utf-8")
        with archive.open(zip_info("manifest.json", len(text)), "w") as target:
            target.write(text)


def pack(entries, version, output):
    """Writes through a temporary file and a rename: an interrupted or failed pack leaves the previous
    archive, older than its inputs, never a partial one that a build would take as up to date."""
    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(prefix=".pack-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            write_archive(out, entries, version)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


def listing(roots):
    """One line per thing below the roots: anything a change could touch, content through ctime and inode."""
    lines = []
    for root in roots:
        lines.append(f"root {root}")
        try:
            info = os.stat(root)
        except OSError as error:
            lines.append(f"  missing {error.strerror}")
            continue
        lines.append(f"  . {info.st_mode:o} {info.st_dev} {info.st_ino}")

        def unreadable(error):
            lines.append(f"  error {error.filename} {error.strerror}")

        for folder, subfolders, names in os.walk(root, onerror=unreadable):
            subfolders.sort()
            for name in subfolders + sorted(names):
                full = os.path.join(folder, name)
                try:
                    st = os.lstat(full)
                except OSError as error:
                    lines.append(f"  {full!r} {error.strerror}")
                    continue
                lines.append(f"  {os.path.relpath(full, root)!r} {st.st_mode:o} {st.st_size} {st.st_mtime_ns} "
                             f"{st.st_ctime_ns} {st.st_dev} {st.st_ino}")
    return "\n".join(lines) + "\n"


def write_stamp(stamp, text):
    try:
        with open(stamp, encoding="utf-8", errors="surrogateescape") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(stamp + ".tmp", "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    os.replace(stamp + ".tmp", stamp)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--au-bundle", required=True, help="folder of the Audio Unit bundle (.component)")
    parser.add_argument("--vst3-bundle", required=True, help="folder of the VST3 bundle (.vst3)")
    parser.add_argument("--documents", required=True,
                        help="folder with Instructions/<PL|EN|FR>/ and THIRD_PARTY_NOTICES.txt")
    parser.add_argument("--licences", required=True, help="folder with LICENSE_EN.txt, LICENSE_PL.txt, LICENSE_FR.txt")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--output", help="the archive to write")
    group.add_argument("--stamp", help="list the inputs into this file instead, when the listing changed")
    parser.add_argument("--macos-minimum", default="10.13", help="the installer's deployment target (default 10.13)")
    parser.add_argument("--release", action="store_true",
                        help="refuse, not only report, plug-in executables that a Mac host may not load, "
                             "and the stand-in documents")
    args = parser.parse_args(argv)

    if args.stamp:
        text = (f"version {args.version}\nmacos-minimum {args.macos_minimum}\nrelease {args.release}\n"
                + listing([args.au_bundle, args.vst3_bundle, args.documents, args.licences]))
        write_stamp(args.stamp, text)
        return 0

    problems = Problems(args.release)
    entries = (bundle_entries(args.au_bundle, AU_PREFIX, ".component", problems, args.macos_minimum)
               + bundle_entries(args.vst3_bundle, VST3_PREFIX, ".vst3", problems, args.macos_minimum)
               + document_entries(args.documents, args.licences, problems))
    check_entries(entries, problems)
    if args.release:
        check_not_stand_ins(entries, problems)

    for line in problems.report:
        print(f"pack-payload: {line}")
    for warning in problems.warnings:
        print(f"pack-payload: warning: {warning}", file=sys.stderr)
    for refusal in problems.refusals:
        print(f"pack-payload: {refusal}", file=sys.stderr)
    if problems.refusals:
        return 1

    try:
        pack(entries, args.version, args.output)
    except (OSError, InputChanged) as error:
        print(f"pack-payload: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
