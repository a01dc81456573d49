#!/usr/bin/env python3
"""Assembles the installer's payload archive (backend.exe) from the bundles, documents and licences.

The archive is reproducible: fixed entry order, deflate, version 2.0 to extract, no data
descriptors, extra fields or comments, Unix mode 0600 and one fixed timestamp, with manifest.json
last. Any input the installer would refuse at install time is refused here, naming the file and
the rule, so that a broken payload never reaches a build.
"""

import argparse
import hashlib
import io
import json
import os
import stat
import sys
import zipfile

MAX_ENTRY_SIZE = 200_000_000
TIMESTAMP = (2020, 1, 1, 0, 0, 0)
LANGUAGES = ("PL", "EN", "FR")
DOCUMENT_ORDER = ("User-Manual.pdf", "Licence.txt", "Installation.txt")
AU_PREFIX = "AU/Torvel Quenix Lite.component/"
VST3_PREFIX = "VST3/Torvel Quenix Lite.vst3/"
INSTRUCTIONS_PREFIX = "Documents/Instructions/"
NOTICES = "Documents/THIRD_PARTY_NOTICES.txt"
EXECUTABLE = "Contents/MacOS/Torvel Quenix Lite"


class Refused(Exception):
    pass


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
    return None


def regular_files(root):
    """Yields (relative path, full path) of every file below root, refusing anything but regular files."""
    if not os.path.isdir(root):
        raise Refused(f"{root}: not a folder")
    for folder, subfolders, names in os.walk(root, followlinks=False):
        for name in subfolders:
            full = os.path.join(folder, name)
            if os.path.islink(full):
                raise Refused(f"{full}: symbolic links cannot be stored; only regular files are")
        for name in names:
            full = os.path.join(folder, name)
            mode = os.lstat(full).st_mode
            if not stat.S_ISREG(mode):
                raise Refused(f"{full}: not a regular file; only regular files are stored")
            yield os.path.relpath(full, root).replace(os.sep, "/"), full


def bundle_entries(root, prefix):
    entries = [(prefix + rel, full) for rel, full in regular_files(root)]
    if not entries:
        raise Refused(f"{root}: the bundle is empty; every group needs at least one file")
    if not any(name == prefix + EXECUTABLE for name, _ in entries):
        raise Refused(f"{root}: the bundle has no plug-in executable '{EXECUTABLE}'")
    # Byte order of the UTF-8 names, so that the archive does not depend on the file system's order.
    return sorted(entries, key=lambda e: e[0].encode("utf-8", "surrogateescape"))


def document_entries(documents, licences):
    files = dict(regular_files(documents))
    entries = []

    for language in LANGUAGES:
        folder = f"Instructions/{language}/"
        licence = os.path.join(licences, f"LICENSE_{language}.txt")
        if folder + "Licence.txt" in files:
            raise Refused(f"{files[folder + 'Licence.txt']}: the licence entries come from the licence files; remove this copy")
        if not os.path.isfile(licence):
            raise Refused(f"{licence}: missing licence file")
        files[folder + "Licence.txt"] = licence
        for name in DOCUMENT_ORDER:
            if folder + name not in files:
                raise Refused(f"{os.path.join(documents, folder + name)}: missing document")
            entries.append(("Documents/" + folder + name, files.pop(folder + name)))

    if "THIRD_PARTY_NOTICES.txt" not in files:
        raise Refused(f"{os.path.join(documents, 'THIRD_PARTY_NOTICES.txt')}: missing notices file")
    notices = files.pop("THIRD_PARTY_NOTICES.txt")

    rest = sorted(files, key=lambda n: n.encode("utf-8", "surrogateescape"))
    for name in rest:
        if not name.startswith("Instructions/"):
            raise Refused(f"{files[name]}: documents other than the notices must lie below Instructions/")
        entries.append(("Documents/" + name, files[name]))

    entries.append((NOTICES, notices))
    return entries


def check_entries(entries):
    seen = set()
    for name, full in entries:
        try:
            name.encode("utf-8")
        except UnicodeEncodeError:
            raise Refused(f"{full}: the file name is not valid UTF-8")
        violation = path_rule_violation(name)
        if violation:
            raise Refused(f"{full}: archive path '{name}' is refused: {violation}")
        if name in seen:
            raise Refused(f"{full}: archive path '{name}' occurs twice")
        seen.add(name)
        size = os.path.getsize(full)
        if size > MAX_ENTRY_SIZE:
            raise Refused(f"{full}: {size} bytes is over the limit of {MAX_ENTRY_SIZE} bytes per file")


def zip_info(name):
    info = zipfile.ZipInfo(name, date_time=TIMESTAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | 0o600) << 16
    return info


def build_archive(entries, version):
    check_entries(entries)
    out = io.BytesIO()
    files = []

    with zipfile.ZipFile(out, "w") as archive:
        for name, full in entries:
            with open(full, "rb") as f:
                data = f.read()
            archive.writestr(zip_info(name), data, compresslevel=9)
            files.append({"path": name, "sha256": hashlib.sha256(data).hexdigest()})

        manifest = {"platform": "macos", "version": version, "files": files}
        text = json.dumps(manifest, ensure_ascii=False, separators=(", ", ": "))
        archive.writestr(zip_info("manifest.json"), text.encode("utf-8"), compresslevel=9)

    return out.getvalue()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--au-bundle", required=True, help="folder of the Audio Unit bundle (.component)")
    parser.add_argument("--vst3-bundle", required=True, help="folder of the VST3 bundle (.vst3)")
    parser.add_argument("--documents", required=True, help="folder with Instructions/<PL|EN|FR>/ and THIRD_PARTY_NOTICES.txt")
    parser.add_argument("--licences", required=True, help="folder with LICENSE_EN.txt, LICENSE_PL.txt, LICENSE_FR.txt")
    parser.add_argument("--output", required=True)
    args = parser.parse_args(argv)

    try:
        entries = (bundle_entries(args.au_bundle, AU_PREFIX)
                   + bundle_entries(args.vst3_bundle, VST3_PREFIX)
                   + document_entries(args.documents, args.licences))
        data = build_archive(entries, args.version)
    except Refused as refusal:
        print(f"pack-payload: {refusal}", file=sys.stderr)
        return 1

    temporary = args.output + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
