"""Assembles a resource table for both Mac processors with Debian's clang and reads it back.

The table is written by the same script as the installer's (cmake/WriteResourceTable.cmake) from
small files made here; the Mach-O objects are read with LLVM's tools and the bytes of each
resource compared with its file, so a symbol, section or alignment that only goes wrong on macOS
fails here.

environment: SOURCE_DIR, WORK_DIR, CMAKE_COMMAND
"""

import os
import re
import shutil
import subprocess
import unittest

SOURCE = os.environ.get("SOURCE_DIR", "")
WORK = os.environ.get("WORK_DIR", "")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
# Mach-O CPU types: CPU_TYPE_ARM64 and CPU_TYPE_X86_64.
TARGETS = {"arm64-apple-macos11": "0x100000C", "x86_64-apple-macos10.13": "0x1000007"}
# Odd bytes on purpose: NULs, 0xff, a name with a space, a size that is not a multiple of 16.
FILES = {"plain.txt": b"licence\n", "binary data.bin": bytes(range(256)) * 3 + b"\x00\xff",
         "empty.dat": b"", "BodyBold.ttf": b"\x00\x01\x00\x00" + b"\xa5" * 1021}


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return done.stdout


def tool(name):
    return shutil.which(name) or shutil.which(name + "-14") or name


def symbols(obj):
    """{name: (kind letter, value)} of an object's symbols."""
    table = {}
    for line in run(tool("llvm-nm"), obj).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = (parts[1], int(parts[0], 16))
        elif len(parts) == 2:
            table[parts[1]] = (parts[0], None)
    return table


def section(obj, segment, name):
    """(file offset, size, alignment exponent) of one section of a Mach-O object."""
    text = run(tool("llvm-readobj"), "--sections", obj)
    for block in text.split("Section {")[1:]:
        fields = dict(re.findall(r"^\s*(\w+): (.*)$", block, re.M))
        if fields["Name"].split()[0] == name and fields["Segment"].split()[0] == segment:
            return int(fields["Offset"]), int(fields["Size"], 0), int(fields["Alignment"])
    raise AssertionError("no section %s,%s in %s" % (segment, name, obj))


class MachOResourceTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        inputs = os.path.join(WORK, "inputs")
        os.makedirs(inputs)
        paths = []
        for name, content in FILES.items():
            paths.append(os.path.join(inputs, name))
            with open(paths[-1], "wb") as f:
                f.write(content)
        cls.out = os.path.join(WORK, "table")
        run(CMAKE, "-DNAMESPACE=Probe", "-DOUTPUT_DIR=" + cls.out, "-DFILES=" + "|".join(paths),
            "-P", os.path.join(SOURCE, "cmake", "WriteResourceTable.cmake"))

    def build(self, target):
        data = os.path.join(WORK, target + "-data.o")
        lookup = os.path.join(WORK, target + "-lookup.o")
        run(tool("clang"), "-c", "--target=" + target, os.path.join(self.out, "Probe.S"), "-o", data)
        run(tool("clang++"), "-c", "--target=" + target, "-std=c++17", "-Werror", "-Wno-stdlibcxx-not-found",
            os.path.join(self.out, "Probe.cpp"), "-o", lookup)
        return data, lookup

    def test_each_resource_is_its_file_followed_by_a_nul(self):
        for target, cpu in TARGETS.items():
            with self.subTest(target=target):
                data, _ = self.build(target)
                headers = run(tool("llvm-readobj"), "--file-headers", data)
                self.assertIn("Magic: Magic64 (0xFEEDFACF)", headers)
                self.assertIn("(%s)" % cpu, headers)

                offset, size, alignment = section(data, "__TEXT", "__const")
                self.assertGreaterEqual(alignment, 4)
                with open(data, "rb") as f:
                    f.seek(offset)
                    contents = f.read(size)

                table = symbols(data)
                for index, content in enumerate(FILES.values()):
                    kind, value = table["_Probe_resource_%d" % index]
                    self.assertEqual(kind, "S")  # global, in a data section, read-only
                    self.assertEqual(value % 16, 0)
                    self.assertEqual(contents[value:value + len(content) + 1], content + b"\x00")

    def test_lookup_code_refers_to_the_assembled_symbols(self):
        for target in TARGETS:
            with self.subTest(target=target):
                data, lookup = self.build(target)
                defined = {n for n, (k, _) in symbols(data).items() if k.isupper() and k != "U"}
                undefined = {n for n, (k, _) in symbols(lookup).items() if k == "U"}
                self.assertEqual(undefined, {"_Probe_resource_%d" % i for i in range(len(FILES))})
                self.assertLessEqual(undefined, defined)


if __name__ == "__main__":
    unittest.main()
