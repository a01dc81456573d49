"""Configures the project for macOS on this machine and checks what the configure step makes.

A CMake toolchain names Darwin as the system, with Debian's clang as the compiler and a stub SDK
of empty framework folders (made here, in the test's own folder) as the sysroot. Nothing is
compiled or linked beyond CMake's compiler checks, which build static libraries only; JUCE's
helper tool is built for this machine, as on a Mac. The app bundle's Info.plist is written by the
configure step, so it is read back from the simulated tree.

JUCE's configure step builds that helper tool in <JUCE's binary folder>/tools, and its build
records that folder's path. Given JUCE_TOOLS_DIR, the tools folder of the tree that runs this
test (on the same JUCE), the simulated configure uses that tree's FetchContent folder as its own,
seen through an overlay in a mount namespace of its own (root only) whose writes land in the
test's folder: the helper tool is found built at the same path and nothing is compiled again,
while the tree that lends it stays untouched.

environment: SOURCE_DIR, WORK_DIR, JUCE_SOURCE_DIR (JUCE 8), CMAKE_COMMAND, CMAKE_GENERATOR,
             INSTALLER_FONT_DIR, GTEST_DIR, PROJECT_VERSION, LLVM_LIPO, JUCE_TOOLS_DIR (optional)
"""

import glob
import os
import plistlib
import re
import shutil
import subprocess
import unittest

SOURCE = os.environ.get("SOURCE_DIR", "")
WORK = os.environ.get("WORK_DIR", "")
JUCE = os.environ.get("JUCE_SOURCE_DIR", "")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
APP = "TORVEL QUENIX LITE Installer"


def frameworks(juce):
    """Every framework that JUCE's CMake looks up on macOS, from its module headers and helpers."""
    names = set()
    for header in glob.glob(os.path.join(juce, "modules", "*", "juce_*.h")):
        with open(header, encoding="utf-8", errors="replace") as f:
            for line in f:
                match = re.match(r"\s*OSXFrameworks:(.*)", line)
                if match:
                    names.update(match.group(1).split())
    with open(os.path.join(juce, "extras", "Build", "CMake", "JUCEModuleSupport.cmake")) as f:
        for match in re.finditer(r"_juce_link_frameworks\([^)]*INTERFACE ([A-Za-z ]+)\)", f.read()):
            names.update(match.group(1).split())
    return sorted(names)


def write_environment(work, juce):
    """The stub SDK, a lipo for clang's universal objects, the toolchain and the initial cache."""
    sdk = os.path.join(work, "MacOSX.sdk")
    tools = os.path.join(work, "bin")
    os.makedirs(os.path.join(sdk, "usr", "include"))
    os.makedirs(tools)

    # Universal compiles (-arch arm64 -arch x86_64) end with lipo, which LLVM supplies.
    lipo = os.environ.get("LLVM_LIPO") or shutil.which("llvm-lipo") or "/usr/lib/llvm-14/bin/llvm-lipo"
    os.symlink(lipo, os.path.join(tools, "lipo"))

    cache = []
    for name in frameworks(juce):
        folder = os.path.join(sdk, "System", "Library", "Frameworks", name + ".framework")
        os.makedirs(folder)
        # CMake searches frameworks only when it runs on a Mac itself: name each one as found.
        cache.append('set (juce_found_%s "%s" CACHE FILEPATH "")\n' % (name, folder))

    toolchain = os.path.join(work, "darwin.cmake")
    with open(toolchain, "w") as f:
        f.write("set (CMAKE_SYSTEM_NAME Darwin)\n"
                "set (CMAKE_SYSTEM_VERSION 17.0)\n"
                "set (CMAKE_SYSTEM_PROCESSOR arm64)\n")
        for language, compiler in (("C", "clang"), ("CXX", "clang++"), ("ASM", "clang")):
            f.write("set (CMAKE_%s_COMPILER %s)\n" % (language, shutil.which(compiler) or compiler))
            f.write("set (CMAKE_%s_COMPILER_TARGET arm64-apple-macos10.13)\n" % language)
        f.write('set (CMAKE_OSX_SYSROOT "%s")\n' % sdk)
        f.write("set (CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)\n"
                'set (CMAKE_FIND_ROOT_PATH "%s")\n'
                "set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
                "set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n" % sdk)

    initial = os.path.join(work, "initial-cache.cmake")
    with open(initial, "w") as f:
        f.writelines(cache)
    return toolchain, initial, tools


# $1: the folder to overlay, $2 and $3: the overlay's upper and work folders; then the command.
OVERLAID = 'mount -t overlay overlay -o "lowerdir=$1,upperdir=$2,workdir=$3" "$1" && shift 3 && exec "$@"'


def lent_helper_tool(built_tools):
    """(command prefix, cache options) that let the configure find the helper tool built, or
    ((), []) where it must build its own."""
    deps = os.path.dirname(os.path.dirname(built_tools))
    if not built_tools or not os.path.isfile(os.path.join(built_tools, "JUCEToolsExport.cmake")):
        return (), []
    upper, work = os.path.join(WORK, "overlay", "upper"), os.path.join(WORK, "overlay", "work")
    os.makedirs(upper)
    os.makedirs(work)
    prefix = ("unshare", "--mount", "--propagation", "private", "sh", "-c", OVERLAID, "sh", deps, upper, work)
    if os.geteuid() != 0 or subprocess.run([*prefix, "true"], capture_output=True).returncode != 0:
        return (), []
    return prefix, ["-DFETCHCONTENT_BASE_DIR=" + deps]


@unittest.skipUnless(JUCE and os.path.isdir(os.path.join(JUCE, "modules")), "no JUCE 8 source folder given")
class DarwinConfigure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        toolchain, initial, tools = write_environment(WORK, JUCE)
        cls.tree = os.path.join(WORK, "tree")
        prefix, fetched = lent_helper_tool(os.environ.get("JUCE_TOOLS_DIR", ""))
        environment = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        for name in ("CC", "CXX", "CFLAGS", "CXXFLAGS", "LDFLAGS"):
            environment.pop(name, None)
        # JUCE builds its helper tool inside the configure step; on every core this test may use.
        environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(len(os.sched_getaffinity(0))))
        # The compilers write their temporary files into TMPDIR: into the test's own folder.
        environment["TMPDIR"] = os.path.join(WORK, "tmp")
        os.makedirs(environment["TMPDIR"])
        done = subprocess.run([*prefix, CMAKE, "-S", SOURCE, "-B", cls.tree, *fetched,
                               "-G", os.environ.get("CMAKE_GENERATOR", "Unix Makefiles"),
                               "-C", initial, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                               "-DFETCHCONTENT_SOURCE_DIR_JUCE=" + JUCE,
                               "-DINSTALLER_FONT_DIR=" + os.environ.get("INSTALLER_FONT_DIR", ""),
                               # GoogleTest of this machine: found, never linked.
                               "-DGTest_DIR=" + os.environ.get("GTEST_DIR", "")],
                              env=environment, capture_output=True, text=True, timeout=600)
        cls.status, cls.output = done.returncode, done.stdout + done.stderr

    def cache(self):
        values = {}
        with open(os.path.join(self.tree, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                match = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
                if match:
                    values[match.group(1)] = match.group(2)
        return values

    def test_configure_succeeds_with_fetched_juce_and_universal_defaults(self):
        self.assertEqual(self.status, 0, self.output[-4000:])
        self.assertIn("JUCE 8.0.12 (fetch)", self.output)
        self.assertNotIn("pkgconfig", self.output.lower())
        with open(os.path.join(self.tree, "CMakeFiles", "TargetDirectories.txt"), encoding="utf-8") as f:
            targets = {os.path.basename(line.strip()) for line in f}
        self.assertIn("TorvelQuenixLiteInstaller.dir", targets)
        self.assertIn("gui_tests.dir", targets)
        # The fault shim's Darwin build is there; the GCC sanitizer build and the zlib variant
        # (the Mac's inflater already) are not.
        self.assertIn("fault_shim.dir", targets)
        self.assertNotIn("engine_zlib.dir", targets)
        self.assertNotIn("engine_sanitized.dir", targets)
        cache = self.cache()
        self.assertEqual(cache["INSTALLER_JUCE"], "fetch")
        self.assertEqual(cache["CMAKE_OSX_ARCHITECTURES"], "arm64;x86_64")
        self.assertEqual(cache["CMAKE_OSX_DEPLOYMENT_TARGET"], "10.13")

    def test_app_bundle_info_plist(self):
        self.assertEqual(self.status, 0, self.output[-4000:])
        with open(os.path.join(self.tree, APP + ".app", "Contents", "Info.plist"), "rb") as f:
            info = plistlib.load(f)
        version = os.environ["PROJECT_VERSION"]
        self.assertEqual(info["CFBundleExecutable"], APP)
        self.assertEqual(info["CFBundleName"], APP)
        self.assertEqual(info["CFBundlePackageType"], "APPL")
        self.assertEqual(info["CFBundleShortVersionString"], version)
        self.assertEqual(info["CFBundleVersion"], version)
        self.assertEqual(info["CFBundleLocalizations"], ["en", "pl", "fr"])
        self.assertEqual(info["CFBundleDevelopmentRegion"], "en")
        self.assertEqual(info["LSMinimumSystemVersion"], "10.13")
        # The icon named in the plist is the one made from the brand mark.
        self.assertEqual(info["CFBundleIconFile"], "Icon.icns")
        icons = glob.glob(os.path.join(self.tree, "app", "*_artefacts", "JuceLibraryCode", "Icon.icns"))
        self.assertEqual(len(icons), 1, icons)
        with open(icons[0], "rb") as f:
            self.assertEqual(f.read(4), b"icns")


if __name__ == "__main__":
    unittest.main()
