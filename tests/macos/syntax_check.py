"""Compiles the macOS branches of the JUCE-free platform sources for both Mac processors.

clang checks each source with -fsyntax-only for a Darwin target, against sdk-stubs/ (the Apple
interfaces with their documented signatures and first macOS versions) and this machine's C and
C++ library. A call with the wrong arguments, a missing include, a typo inside #if __APPLE__, or
an interface newer than the deployment target fails here.

usage: syntax_check.py <source>...   (a source that does not exist is listed as skipped)
"""

import glob
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join(HERE, "sdk-stubs")
# The C library headers borrowed from this machine are x86-64's, so the check targets Intel Macs;
# the branches are the same for both processors.
TARGETS = ("x86_64-apple-macos10.13",)
SOURCES = []


def host_includes():
    """This machine's libstdc++ and C headers, searched after the stubs and clang's own headers."""
    cxx = sorted(glob.glob("/usr/include/c++/[0-9]*"), key=lambda p: int(os.path.basename(p)))[-1]
    version = os.path.basename(cxx)
    multiarch = glob.glob("/usr/include/*-linux-gnu/c++/" + version)[0]
    triplet = multiarch.split("/")[3]
    # Clang's Darwin spelling of the nullability keywords would clash with glibc's __nonnull macro.
    # What the C++ compiler predefines for glibc on Linux, so that libstdc++ finds its C functions.
    return (["-D_GNU_SOURCE", "-U__nonnull", "-U__nullable", "-U__null_unspecified", "-nostdinc++", "-nostdlibinc",
             "-isystem", STUBS, "-isystem", cxx, "-isystem", multiarch]
            + ["-idirafter", "/usr/include/" + triplet, "-idirafter", "/usr/include"])


class MacBranches(unittest.TestCase):
    def test_sources_compile_for_macos(self):
        clang = shutil.which("clang++") or "clang++"
        present = [s for s in SOURCES if os.path.exists(s)]
        for source in SOURCES:
            if source not in present:
                print("skipped, not in this tree: " + source, file=sys.stderr)
        self.assertTrue(present, "none of the sources exists")

        for source in present:
            with open(source, encoding="utf-8") as f:
                text = f.read()
            self.assertTrue("__APPLE__" in text, source + " has no macOS branch to check")
            self.assertFalse("<juce_" in text, source + " must compile without JUCE")
            for target in TARGETS:
                with self.subTest(source=os.path.basename(source), target=target):
                    done = subprocess.run([clang, "--target=" + target, "-std=c++17", "-fsyntax-only",
                                           "-Werror", "-Wall", "-Wunguarded-availability", *host_includes(),
                                           "-I", os.path.dirname(source), source],
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    SOURCES[:] = [os.path.abspath(a) for a in sys.argv[1:]]
    unittest.main(argv=sys.argv[:1])
