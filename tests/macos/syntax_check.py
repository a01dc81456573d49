"""Compiles every source that the macOS build compiles, for both Mac processors, against Apple's
interfaces only.

The sources and their include folders and definitions come from the build tree's
compile_commands.json (every .cpp of installer/, wizard/ and app/, and of the tests that a Mac
builds, that CMake compiles), so a file added, moved or renamed there is checked without touching
this test. clang checks each one with -fsyntax-only for arm64-apple-macos10.13 and
x86_64-apple-macos10.13, with -nostdinc: libc++'s headers (of clang's own LLVM release), clang's
own, sdk-stubs/ (what macOS declares, each call with its first macOS version), GoogleTest's headers
and JUCE 8 with JUCE_MAC. A Linux-only call or constant, a call newer than the deployment target, a
missing include or a typo inside a macOS branch fails here. The check itself is tested: Linux-only
calls seeded into a macOS branch of a copy of a product source, and into a copy of a test source,
must fail it, and a use of each Mac interface that the stubs declare must pass. The fault shim's
Darwin build (tests/faults/fault_shim_darwin.c) is compiled for both too, its interposing table read
back.

environment: COMPILE_COMMANDS, SOURCE_DIR, JUCE_SOURCE_DIR (JUCE 8), CLANG (optional: clang++ of
             any LLVM release, e.g. clang++-19), LIBCXX_INCLUDE (optional), GTEST_INCLUDE (optional:
             the folder that holds gtest/ and gmock/, /usr/include by default)
"""

import atexit
import concurrent.futures
import functools
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join(HERE, "sdk-stubs")
# libc++'s configuration as Apple ships it, searched before libc++ itself.
LIBCXX_AS_APPLE = os.path.join(STUBS, "c++")
SOURCE = os.environ.get("SOURCE_DIR", "")
JUCE = os.environ.get("JUCE_SOURCE_DIR", "")
COMMANDS = os.environ.get("COMPILE_COMMANDS", "")
TARGETS = ("arm64-apple-macos10.13", "x86_64-apple-macos10.13")
PRODUCT_FOLDERS = ("installer", "wizard", "app")
TEST_FOLDER = "tests"
# Test folders that only a Linux build compiles: the sanitizer build (GCC) and the engine once more
# on zlib, which a Mac build inflates with anyway.
LINUX_ONLY_TEST_FOLDERS = ("tests/sanitizer", "tests/zlib")
# Definitions the build chooses per platform: dropped (None) or set as a Mac build sets them.
MAC_DEFINITIONS = {"LINUX": None, "INSTALLER_INFLATES_WITH_ISAL": "INSTALLER_INFLATES_WITH_ISAL=0"}
APPLE_BRANCH = re.compile(r"^\s*#\s*if\s+(defined\s*\(\s*__APPLE__\s*\)|JUCE_MAC)\s*$")


def clang():
    return os.environ.get("CLANG") or shutil.which("clang++") or "clang++"


def clang_c():
    return re.sub(r"clang\+\+(-[0-9.]+)?$", r"clang\1", clang())


@functools.lru_cache(maxsize=None)
def resource_dir():
    done = subprocess.run([clang(), "-print-resource-dir"], capture_output=True, text=True)
    return done.stdout.strip()


def resource_include():
    return os.path.join(resource_dir(), "include")


@functools.lru_cache(maxsize=None)
def clang_release():
    done = subprocess.run([clang(), "-dumpversion"], capture_output=True, text=True)
    return done.stdout.strip().split(".")[0]


def libcxx_candidates():
    """Where libc++'s headers of clang's own LLVM release lie: beside clang's installation
    (<llvm>/lib/clang/<release> holds its resource folder), or in Debian's /usr/lib/llvm-<release>.
    Each libc++ release needs a clang at least as new (19's headers do not parse with clang 14), and
    an older libc++ lacks what a newer clang's diagnostics expect, so no other release is taken."""
    llvm = os.path.normpath(os.path.join(resource_dir(), "..", "..", ".."))
    return [os.path.join(llvm, "include", "c++", "v1"),
            os.path.join("/usr/lib", "llvm-" + clang_release(), "include", "c++", "v1")]


def libcxx_include():
    """libc++'s headers, the C++ library a Mac build uses; "" when clang's release has none here."""
    given = os.environ.get("LIBCXX_INCLUDE")
    if given:
        return given
    return next((c for c in libcxx_candidates() if os.path.isfile(os.path.join(c, "__config"))), "")


def missing_libcxx():
    return ("%s is clang %s, and no libc++ %s headers are at %s (Debian: libc++-%s-dev; or give CLANG= "
            "another clang, or LIBCXX_INCLUDE= its libc++)"
            % (clang(), clang_release(), clang_release(), " or ".join(libcxx_candidates()), clang_release()))


@functools.lru_cache(maxsize=None)
def gtest_include():
    """A folder that holds only GoogleTest's headers (portable source, the same on a Mac), so that
    nothing else of the folder they are installed in (the system's own headers) is seen."""
    given = os.environ.get("GTEST_INCLUDE", "/usr/include")
    folder = tempfile.mkdtemp(prefix="syntax-check-gtest-")
    atexit.register(shutil.rmtree, folder, True)
    for name in ("gtest", "gmock"):
        if os.path.isdir(os.path.join(given, name)):
            os.symlink(os.path.join(given, name), os.path.join(folder, name))
    return folder


def inside(path, folder):
    return os.path.commonpath([os.path.abspath(path), os.path.abspath(folder)]) == os.path.abspath(folder)


def product_sources():
    """{source: (include folders, definitions)} for every product .cpp the build compiles."""
    return compiled_sources(PRODUCT_FOLDERS)


def test_sources():
    """The same for every test .cpp that a macOS build compiles too."""
    return compiled_sources((TEST_FOLDER,), LINUX_ONLY_TEST_FOLDERS)


def compiled_sources(names, excluded=()):
    """{source: (include folders, definitions)} for every .cpp the build compiles in the folders
    names (relative to the source tree), but not in the folders excluded."""
    with open(COMMANDS, encoding="utf-8") as f:
        entries = json.load(f)
    build = os.path.dirname(os.path.abspath(COMMANDS))
    folders = [os.path.join(SOURCE, name) for name in names]
    left_out = [os.path.join(SOURCE, name) for name in excluded]
    sources = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if (not source.endswith(".cpp") or not any(inside(source, f) for f in folders)
                or any(inside(source, f) for f in left_out) or source in sources):
            continue
        words = entry.get("arguments") or shlex.split(entry["command"])
        includes, definitions = [], []
        for i, word in enumerate(words):
            for flag in ("-I", "-isystem"):
                if word.startswith(flag):
                    folder = word[len(flag):] or words[i + 1]
                    # Only the tree's own folders: the system's and this machine's JUCE are not a Mac's.
                    ours = inside(folder, SOURCE) or inside(folder, build)
                    if ours and not os.path.isdir(os.path.join(folder, "juce_core")):
                        includes.append(folder)
            if word.startswith("-D"):
                definition = word[2:] or words[i + 1]
                definition = MAC_DEFINITIONS.get(definition.split("=")[0], definition)
                if definition is not None:
                    definitions.append(definition)
        sources[source] = (includes, definitions)
    return sources


def check(source, includes, definitions, target):
    """clang's -fsyntax-only for one source and one Mac target."""
    if not libcxx_include():
        raise RuntimeError(missing_libcxx())
    # What the platform decides fails; other warnings (the build's own business) are only shown.
    command = [clang(), "--target=" + target, "-std=c++17", "-fsyntax-only", "-Wall", "-Wno-deprecated-declarations",
               "-Werror=unguarded-availability", "-Werror=unguarded-availability-new", "-nostdinc", "-nostdinc++",
               "-isystem", LIBCXX_AS_APPLE, "-isystem", libcxx_include(), "-isystem", resource_include(),
               "-isystem", STUBS, "-isystem", gtest_include(),
               "-I", os.path.join(JUCE, "modules"), "-DJUCE_MAC=1"]
    command += ["-I" + i for i in includes] + ["-D" + d for d in definitions] + [source]
    return subprocess.run(command, capture_output=True, text=True)


class Environment(unittest.TestCase):
    def test_inputs_are_present(self):
        self.assertTrue(os.path.isfile(COMMANDS), "no compile_commands.json: " + COMMANDS)
        self.assertTrue(os.path.isdir(os.path.join(JUCE, "modules", "juce_core")), "no JUCE 8 at " + JUCE)
        self.assertTrue(libcxx_include(), missing_libcxx())
        self.assertTrue(os.path.isdir(os.path.join(gtest_include(), "gtest")), "no GoogleTest headers (libgtest-dev)")


def check_every_one(case, sources, folders):
    """Checks every one of sources for both targets; each of folders must hold some of them."""
    # Each folder that the tree has holds sources the build compiles: a lost folder is not a pass.
    for name in folders:
        if os.path.isdir(os.path.join(SOURCE, name)):
            case.assertTrue(any(inside(s, os.path.join(SOURCE, name)) for s in sources), name + " has no sources")
    jobs = [(s, t) for s in sorted(sources) for t in TARGETS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = pool.map(lambda job: check(job[0], *sources[job[0]], job[1]), jobs)
        for (source, target), done in zip(jobs, results):
            with case.subTest(source=os.path.relpath(source, SOURCE), target=target):
                case.assertEqual(done.returncode, 0, done.stderr[-6000:])
    print("checked %d sources for %s" % (len(sources), " and ".join(TARGETS)))


class LibcxxOfClangsOwnRelease(unittest.TestCase):
    """Each clang takes the libc++ of its own LLVM release, wherever that is installed, and names
    the one it needs when it is missing: never another release's that happens to be newest."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="syntax-check-clang-")
        self.addCleanup(shutil.rmtree, self.work)
        self.llvm = os.path.join(self.work, "llvm-99")
        fake = os.path.join(self.work, "clang++")
        with open(fake, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ncase "$1" in -dumpversion) echo 99.1.7 ;; -print-resource-dir) echo "%s" ;; esac\n'
                    % os.path.join(self.llvm, "lib", "clang", "99"))
        os.chmod(fake, 0o755)
        self.saved = {name: os.environ.get(name) for name in ("CLANG", "LIBCXX_INCLUDE")}
        os.environ["CLANG"] = fake
        os.environ.pop("LIBCXX_INCLUDE", None)
        self.addCleanup(self.restore)
        self.forget()

    def restore(self):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self.forget()

    @staticmethod
    def forget():
        resource_dir.cache_clear()
        clang_release.cache_clear()

    def test_its_own_release_or_a_clear_refusal(self):
        self.assertEqual(libcxx_include(), "")
        self.assertIn("libc++-99-dev", missing_libcxx())
        with self.assertRaisesRegex(RuntimeError, "clang 99, and no libc"):
            check(os.path.join(self.work, "any.cpp"), [], [], TARGETS[0])
        headers = os.path.join(self.llvm, "include", "c++", "v1")
        os.makedirs(headers)
        open(os.path.join(headers, "__config"), "w").close()
        self.assertEqual(libcxx_include(), headers)


class EveryProductSource(unittest.TestCase):
    def test_compiles_for_both_macs(self):
        check_every_one(self, product_sources(), PRODUCT_FOLDERS)


class EveryTestSource(unittest.TestCase):
    """The macOS workflow builds the tests too (with GoogleTest): a test source that does not
    compile there stops the build before any test runs."""

    def test_compiles_for_both_macs(self):
        check_every_one(self, test_sources(), ("tests/unit", "tests/gui"))


def check_seeded(case, cases, source, lines, at):
    """Checks copies of source (its lines) with each of cases seeded after line at, for both
    targets; each case is (headers, code, the name the error must mention, whether it passes)."""
    includes, definitions = compiled_sources((os.path.relpath(os.path.dirname(source), SOURCE),))[source]
    includes = [os.path.dirname(source)] + includes
    with tempfile.TemporaryDirectory() as work:
        jobs = []
        for number, (headers, code, name, passes) in enumerate(cases):
            seeded = os.path.join(work, str(number), os.path.basename(source))
            os.mkdir(os.path.dirname(seeded))
            seed = ["#include <%s>" % h for h in headers] + ["[[maybe_unused]] static int seededCall() { %s }" % code]
            with open(seeded, "w", encoding="utf-8") as f:
                f.write("\n".join(lines[:at + 1] + seed + lines[at + 1:]))
            jobs += [(seeded, code, name, passes, target) for target in TARGETS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = pool.map(lambda job: check(job[0], includes, definitions, job[4]), jobs)
            for (_, code, name, passes, target), done in zip(jobs, results):
                with case.subTest(code=code, target=target):
                    if passes:
                        case.assertEqual(done.returncode, 0, done.stderr[-4000:])
                    else:
                        case.assertNotEqual(done.returncode, 0, "passed the check: " + code)
                        case.assertIn(name, done.stderr)


class SeededCalls(unittest.TestCase):
    """A call into a macOS branch of a copy of a product source: Linux-only ones must fail the
    check, and a use of each Mac interface that sdk-stubs/ declares must pass it."""

    # (headers, what is seeded, the name the error must mention, whether the check must pass)
    CASES = (
        ((), "int fds[2]; return pipe (fds);", "", True),
        ((), "struct stat s; return fstatat (AT_FDCWD, \"x\", &s, AT_SYMLINK_NOFOLLOW);", "", True),
        ((), "int fds[2]; return pipe2 (fds, O_CLOEXEC);", "pipe2", False),
        ((), "return open (\".\", O_PATH | O_DIRECTORY);", "O_PATH", False),
        ((), "return (int) copy_file_range (0, nullptr, 1, nullptr, 4096, 0);", "copy_file_range", False),
        ((), "return memrchr (\"ab\", 'a', 2) != nullptr;", "memrchr", False),
        ((), "struct stat s; return (int) s.st_mtim.tv_sec;", "st_mtim", False),
        ((), "return fdatasync (1);", "fdatasync", False),
        # Newer than the deployment target: macOS 10.15, in the C library and in libc++.
        ((), "return aligned_alloc (16, 16) != nullptr;", "aligned_alloc", False),
        (("filesystem",), "return (int) std::filesystem::exists (\"x\");", "introduced in macOS 10.15", False),
        # What a Mac has and Linux lacks, or has otherwise.
        (("sys/mount.h",), "struct statfs s; return statfs (\".\", &s) == 0 && s.f_fstypename[0] == 'a' "
                           "&& (s.f_flags & MNT_LOCAL) != 0;", "", True),
        (("sys/mount.h",), "struct statfs s; return statfs (\".\", &s) == 0 && s.f_namelen > 0;", "f_namelen", False),
        (("sys/xattr.h",), "return (int) getxattr (\".\", XATTR_FINDERINFO_NAME, nullptr, 0, 0, XATTR_NOFOLLOW);",
         "", True),
        (("sys/xattr.h",), "return (int) getxattr (\".\", \"user.a\", nullptr, 0);", "getxattr", False),
        (("sys/xattr.h",), "return (int) lgetxattr (\".\", \"user.a\", nullptr, 0);", "lgetxattr", False),
        (("sys/mman.h",), "void* p = mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANON, -1, 0); "
                          "return p == MAP_FAILED ? 1 : munmap (p, 4096);", "", True),
        (("sys/mman.h",), "return mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_POPULATE, 0, 0) != nullptr;",
         "MAP_POPULATE", False),
        (("sys/mman.h",), "return memfd_create (\"x\", 0);", "memfd_create", False),
        (("sys/ioctl.h",), "int n = 0; winsize w {}; return ioctl (0, FIONREAD, &n) + ioctl (1, TIOCGWINSZ, &w);",
         "", True),
        (("sys/ioctl.h",), "return ioctl (1, FICLONE, 0);", "FICLONE", False),
        (("sys/attr.h", "unistd.h"), "attrlist list {}; list.bitmapcount = ATTR_BIT_MAP_COUNT; "
                                     "list.volattr = ATTR_VOL_INFO | ATTR_VOL_CAPABILITIES; char buffer[64]; "
                                     "return getattrlist (\".\", &list, buffer, sizeof (buffer), FSOPT_NOFOLLOW) "
                                     "+ (VOL_CAP_INT_RENAME_EXCL != 0);", "", True),
        (("os/lock.h",), "static os_unfair_lock lock = OS_UNFAIR_LOCK_INIT; os_unfair_lock_lock (&lock); "
                         "os_unfair_lock_unlock (&lock); return 0;", "", True),
        (("unistd.h",), "return fsync_volume_np (1, SYNC_VOLUME_FULLSYNC | SYNC_VOLUME_WAIT);", "", True),
        (("unistd.h",), "return syncfs (1);", "syncfs", False),
    )

    def test_linux_only_calls_fail_and_mac_calls_pass(self):
        """Seeded into a source with a macOS branch at file level (its first line after #if is an
        #include), after that #include."""
        for source in sorted(product_sources()):
            with open(source, encoding="utf-8") as f:
                lines = f.read().split("\n")
            for i, line in enumerate(lines[:-1]):
                if APPLE_BRANCH.match(line) and lines[i + 1].lstrip().startswith("#") and "include" in lines[i + 1]:
                    check_seeded(self, self.CASES, source, lines, i + 1)
                    return
        self.fail("no product source has a macOS branch at file level")


class SeededTestSource(unittest.TestCase):
    """A test source is checked as the product is: a copy of one passes, and with a Linux-only
    construct added it fails."""

    SOURCE = os.path.join(SOURCE, "tests", "unit", "InstallTests.cpp")
    CASES = (
        ((), "return 0;", "", True),
        (("sys/stat.h",), "struct stat s {}; return (int) s.st_mtim.tv_nsec;", "st_mtim", False),
        (("sys/socket.h",), "return socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);", "SOCK_CLOEXEC", False),
    )

    def test_a_linux_only_construct_fails(self):
        with open(self.SOURCE, encoding="utf-8") as f:
            lines = f.read().split("\n")
        check_seeded(self, self.CASES, self.SOURCE, lines, len(lines) - 1)


class DarwinFaultShim(unittest.TestCase):
    """The shim that the Mac's fault sweeps load: compiled as a Mac object for both processors, with
    one (replacement, original) pair in __DATA,__interpose for each call it hooks."""

    SHIM = os.path.join(SOURCE, "tests", "faults", "fault_shim_darwin.c")

    def test_compiles_with_an_interposing_pair_per_call(self):
        with open(self.SHIM, encoding="utf-8") as f:
            hooked = re.findall(r"^INTERPOSE \((\w+)\)$", f.read(), re.MULTILINE)
        for call in ("open", "renamex_np", "copyfile", "fcntl", "fsync", "clonefile", "_exit"):
            self.assertIn(call, hooked)
        objdump = shutil.which("llvm-objdump") or shutil.which("llvm-objdump-14") or "llvm-objdump"
        with tempfile.TemporaryDirectory() as work:
            for target in TARGETS:
                with self.subTest(target=target):
                    out = os.path.join(work, target + ".o")
                    done = subprocess.run([clang_c(), "--target=" + target, "-std=c11", "-O2",
                                           "-c", "-Wall", "-Wextra", "-Werror", "-Wunguarded-availability",
                                           "-nostdinc", "-isystem", resource_include(), "-isystem", STUBS,
                                           self.SHIM, "-o", out], capture_output=True, text=True)
                    self.assertEqual(done.returncode, 0, done.stderr[-4000:])
                    done = subprocess.run([objdump, "-r", "--section=__interpose", out],
                                          capture_output=True, text=True, check=True)
                    values = re.findall(r"RELOC_UNSIGNED\s+(\S+)", done.stdout)
                    self.assertEqual(sorted(values), sorted(["_" + c for c in hooked] + ["_shim_" + c for c in hooked]))


if __name__ == "__main__":
    unittest.main()
