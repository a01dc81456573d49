#!/usr/bin/env python3
"""Times the installer's silent install against a lean C floor and two shell pipelines.

For each payload (random bytes or real machine code, 1, 16, 64 and 200 MB, deflated by the
project's own packer) it builds the installer, then runs round by round, in rotating order and
each over an earlier installation in a fresh HOME and TMPDIR: the installer, the floor
(bench/floor.c: the installer's steps and durability in plain C, with each inflater that is
installed) and the /bin/sh pipeline hashing with `sha256sum` and with `openssl dgst -sha256`.
Every contender flushes what it writes (fsync of files and folders). It prints the medians, time
per MB, the ratios against the goals, the inflaters' own speed on the same entries, and a profile
naming the functions that run. It prints figures and sets no pass or fail.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(REPO, "bench")
TARGET = "TorvelQuenixLiteInstaller"
EXECUTABLE = "Contents/MacOS/Torvel Quenix Lite"
VST3_REL = "Library/Audio/Plug-Ins/VST3"
KINDS = ("code", "random")
SIZES = (1, 16, 64, 200)
# The file-count axis: this many small documents (2 to 20 KB of text each, as a preset bank or
# sample library ships them) beside plug-in executables of FILES_CODE bytes of machine code each.
FILE_COUNTS = (1000, 5000, 20000)
FILES_CODE = 512 << 10
DOCUMENTS_PER_FOLDER = 100
# Against the floor with the same flushes, at every file count.
GOAL_FILES = 1.1
GOAL_FLOOR, GOAL_OPENSSL, GOAL_FLAT = 1.15, 0.4, 1.2
# Against the same work flushed as the installer flushes it: the floor with one syncfs per phase, and
# the openssl pipeline with one `sync -f` at its end.
GOAL_SAME_FLUSHES, GOAL_SYNC_ONCE = 1.0, 0.5
LIBRARY_FOLDERS = ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib")

# The installer's steps with standard tools, durably: unzip into staging (not flushed: it is
# deleted within the run); check the digests against the manifest; copy the four items beside their targets, add the
# execute bits, flush every copied file and folder and the parents; move the earlier items aside
# and the new ones in, flush the parents; check the installed files; delete the earlier items and
# the staging. `sync FILE...` is coreutils' fsync of each file or folder named. Paths in the
# manifest contain no double quote, '#' or newline, which the grep and sed lines rely on.
PIPELINE_SCRIPT = r'''set -e
S="$TMPDIR/staging-$$"
mkdir "$S"
unzip -q "$ARCHIVE" -d "$S"
grep -o '"path": "[^"]*", "sha256": "[0-9a-f]*"' "$S/manifest.json" \
    | sed 's/^"path": "\(.*\)", "sha256": "\(.*\)"$/\2  \1/' > "$S.sums"

# check LIST FOLDER: every "digest  path" of LIST, the paths relative to FOLDER.
check() {
    if [ "$HASHER" = openssl ]; then
        (cd "$2" && cut -c67- "$1" | tr '\n' '\0' | xargs -0 openssl dgst -sha256 -r \
            | sed 's/ \*/  /' | cmp -s - "$1")
    else
        (cd "$2" && sha256sum --status --strict -c "$1")
    fi
}
check "$S.sums" "$S"

C="$HOME/Library/Audio/Plug-Ins/Components"
D="$HOME/Library/Application Support/SENVAR/TORVEL QUENIX Lite"
V="$VST3DIR/Torvel Quenix Lite.vst3"
A="$C/Torvel Quenix Lite.component"
mkdir -p "$VST3DIR" "$C" "$D"
cp -R --no-preserve=mode "$S/VST3/Torvel Quenix Lite.vst3" "$V.new"
cp -R --no-preserve=mode "$S/AU/Torvel Quenix Lite.component" "$A.new"
cp -R --no-preserve=mode "$S/Documents/Instructions" "$D/Instructions.new"
cp --no-preserve=mode "$S/Documents/THIRD_PARTY_NOTICES.txt" "$D/THIRD_PARTY_NOTICES.txt.new"
chmod +x "$V.new/Contents/MacOS/Torvel Quenix Lite" "$A.new/Contents/MacOS/Torvel Quenix Lite"
if [ "$SYNC" != once ]; then
    find "$V.new" "$A.new" "$D/Instructions.new" "$D/THIRD_PARTY_NOTICES.txt.new" -exec sync -- {} +
    sync -- "$VST3DIR" "$C" "$D"
fi

for T in "$V" "$A" "$D/Instructions" "$D/THIRD_PARTY_NOTICES.txt"; do
    if [ -e "$T" ]; then mv "$T" "$T.old"; fi
    mv "$T.new" "$T"
done
if [ "$SYNC" != once ]; then sync -- "$VST3DIR" "$C" "$D"; fi

sed -e "s#  VST3/#  $VST3DIR/#" -e "s#  AU/#  $C/#" -e "s#  Documents/#  $D/#" "$S.sums" > "$S.installed"
check "$S.installed" /

rm -rf "$V.old" "$A.old" "$D/Instructions.old" "$D/THIRD_PARTY_NOTICES.txt.old"
rm -rf "$S" "$S.sums" "$S.installed"
if [ "$SYNC" = once ]; then sync -f "$VST3DIR"; fi
'''


def log(text=""):
    print(text, flush=True)


def ms(seconds):
    return f"{seconds * 1000:8.1f} ms"


def run_checked(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout[-4000:]}")
    return result.stdout


# ---------------------------------------------------------------------------------------------
# Payloads

def write_if_changed(path, data):
    """Leaves an equal file alone, so that a second run does not re-pack the same payload."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def copy_tree_if_changed(source, destination):
    for folder, _, names in os.walk(source):
        target = os.path.join(destination, os.path.relpath(folder, source))
        os.makedirs(target, exist_ok=True)
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                write_if_changed(os.path.join(target, name), f.read())


CORPUS_SIZE = 2 * max(SIZES) * 1_000_000
PIECE = 64 << 10
_corpus = None


def machine_code(size):
    """Real machine code with its tables: this machine's own shared libraries, concatenated in name
    order up to the largest payload, then sampled evenly in 64 KiB pieces (twice deflate's window),
    so that every size has the same mix of libraries and the same compressibility."""
    global _corpus
    if _corpus is None:
        out = bytearray()
        for folder in LIBRARY_FOLDERS:
            if not os.path.isdir(folder) or len(out) >= CORPUS_SIZE:
                continue
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if ".so" not in name or os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
                    f.seek(0)
                    out += f.read()
                if len(out) >= CORPUS_SIZE:
                    break
        if len(out) < CORPUS_SIZE:
            sys.exit(f"only {len(out):,} bytes of shared libraries here; {CORPUS_SIZE:,} needed")
        _corpus = bytes(out[:CORPUS_SIZE])
    pieces = -(-size // PIECE)
    total = len(_corpus) // PIECE
    out = bytearray()
    for i in range(pieces):
        at = (i * total // pieces) * PIECE
        out += _corpus[at:at + PIECE]
    return bytes(out[:size])


def make_payload(folder, kind, megabytes, each=None):
    """resources/payload with both plug-in executables replaced so that the files add up to the size
    (or, given each, executables of that many bytes)."""
    source = os.path.join(REPO, "resources", "payload")
    copy_tree_if_changed(source, folder)
    bundles = {"VST3": os.path.join(folder, "VST3", "Torvel Quenix Lite.vst3"),
               "AU": os.path.join(folder, "AU", "Torvel Quenix Lite.component")}
    if each is None:
        others = 0
        for root, _, names in os.walk(folder):
            for name in names:
                if not os.path.join(root, name).endswith(EXECUTABLE):
                    others += os.path.getsize(os.path.join(root, name))
        licences = sum(os.path.getsize(os.path.join(REPO, "resources", "licences", n))
                       for n in os.listdir(os.path.join(REPO, "resources", "licences")))
        each = max(1, (megabytes * 1_000_000 - others - licences) // 2)
    if kind == "code":
        data = machine_code(2 * each)
        parts = {"VST3": data[:each], "AU": data[each:]}
    else:
        parts = {name: random.Random(f"bench-{name}-{megabytes}").randbytes(each) for name in bundles}
    for name, bundle in bundles.items():
        write_if_changed(os.path.join(bundle, EXECUTABLE), parts[name])
    return bundles["AU"], bundles["VST3"], os.path.join(folder, "Documents"), each


WORDS = ("preset", "bank", "filter", "cutoff", "resonance", "envelope", "attack", "decay", "sustain",
         "release", "oscillator", "detune", "chorus", "reverb", "delay", "feedback", "drive", "macro",
         "velocity", "voice", "unison", "glide", "pitch", "noise", "level", "pan", "lfo", "rate",
         "depth", "phase", "sample", "loop", "start", "end", "key", "range", "amount", "mix")


def document_text(seed, size):
    """Text of about the deflate ratio of real documents: pseudo-random words and numbers."""
    rng = random.Random(seed)
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) if rng.random() < 0.8 else str(rng.randrange(10000))
                        for _ in range(rng.randrange(4, 14))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def make_documents(folder, count):
    """count documents of 2 to 20 KB under Instructions/Library/, DOCUMENTS_PER_FOLDER to a folder;
    returns their total size."""
    library = os.path.join(folder, "Documents", "Instructions", "Library")
    rng = random.Random(f"documents-{count}")
    # One text to cut the documents from, so that a payload of 20,000 is quick to write.
    corpus = document_text("corpus", 1 << 20)
    total = 0
    for i in range(count):
        size = rng.randrange(2 << 10, 20 << 10)
        at = rng.randrange(len(corpus) - size)
        data = f"document {i:05d}\n".encode() + corpus[at:at + size]
        sub = os.path.join(library, f"bank-{i // DOCUMENTS_PER_FOLDER:03d}")
        os.makedirs(sub, exist_ok=True)
        write_if_changed(os.path.join(sub, f"preset-{i:05d}.txt"), data)
        total += len(data)
    return total


def payload_files(folder):
    """(files, bytes) of a payload folder, the licences the build adds included."""
    files = total = 0
    for root, _, names in os.walk(folder):
        for name in names:
            files += 1
            total += os.path.getsize(os.path.join(root, name))
    licences = os.path.join(REPO, "resources", "licences")
    for name in os.listdir(licences):
        files += 1
        total += os.path.getsize(os.path.join(licences, name))
    return files, total


def build_case(build_dir, case_dir, au, vst3, documents, executable_size, jobs):
    """Builds the installer for one payload in the shared build folder; keeps a copy for the timing."""
    archive = os.path.join(build_dir, "resources", "backend.exe")
    # The packer re-runs on newer inputs only; a payload folder switched for an older one must not
    # leave the previous archive in place.
    if os.path.exists(archive):
        os.remove(archive)
    run_checked(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                 "-DINSTALLER_AU_BUNDLE=" + au, "-DINSTALLER_VST3_BUNDLE=" + vst3,
                 "-DINSTALLER_DOCUMENTS=" + documents,
                 "-DINSTALLER_LICENCES=" + os.path.join(REPO, "resources", "licences")])
    run_checked(["cmake", "--build", build_dir, "--target", TARGET, "--parallel", str(jobs)])
    with zipfile.ZipFile(archive) as z:
        sizes = {i.filename: i.file_size for i in z.infolist()}
    if sizes.get("VST3/Torvel Quenix Lite.vst3/" + EXECUTABLE) != executable_size:
        sys.exit("the build did not pack this payload; remove " + build_dir + " and try again")
    os.makedirs(case_dir, exist_ok=True)
    exe, packed = os.path.join(case_dir, TARGET), os.path.join(case_dir, "backend.exe")
    shutil.copy2(os.path.join(build_dir, TARGET), exe)
    shutil.copy2(archive, packed)
    return exe, packed


def build_c_programs(build_dir, jobs):
    """floor and the inflater measurement, as CMake targets of the benchmark's own build folder,
    with each inflater that the build found."""
    run_checked(["cmake", "--build", build_dir, "--target", "bench-floor", "bench-inflaters",
                 "--parallel", str(jobs)])
    with open(os.path.join(build_dir, "bench", "inflaters.txt")) as f:
        inflaters = f.read().split()
    programs = os.path.join(build_dir, "bench")
    return os.path.join(programs, "bench-floor"), os.path.join(programs, "bench-inflaters"), inflaters


# ---------------------------------------------------------------------------------------------
# Timing

def sandbox_env(sandbox, **extra):
    env = dict(os.environ, HOME=os.path.join(sandbox, "home"), TMPDIR=os.path.join(sandbox, "tmp"))
    env.update(extra)
    return env


def vst3_dir(box):
    return os.path.join(box, "home", VST3_REL)


def contenders(exe, archive, floor, inflaters, script, baseline=None, lean=False):
    """name -> function of a sandbox giving (command, environment); lean: only the installer, the two
    floors with flushes and the pipeline with one `sync -f` (the file-count cases)."""
    sides = {"installer": lambda box: ([exe, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3_dir(box)], sandbox_env(box))}
    if baseline is not None:
        sides["installer (baseline)"] = lambda box: (
            [baseline, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3_dir(box)], sandbox_env(box))
    for inflater in inflaters:
        sides[f"floor ({inflater})"] = lambda box, i=inflater: (
            [floor, "--inflater=" + i, archive, os.path.join(box, "home"), vst3_dir(box), os.path.join(box, "tmp")],
            sandbox_env(box))
    # For reference only, in no goal: what the flushes cost.
    sides["floor (zlib, no fsync)"] = lambda box: (
        [floor, "--no-fsync", archive, os.path.join(box, "home"), vst3_dir(box), os.path.join(box, "tmp")],
        sandbox_env(box))
    same = same_flushes_floor(inflaters)
    sides[same] = lambda box: (
        [floor, "--syncfs", "--inflater=" + same_flushes_inflater(inflaters), archive, os.path.join(box, "home"),
         vst3_dir(box), os.path.join(box, "tmp")], sandbox_env(box))
    for hasher in ("sha256sum", "openssl"):
        sides[f"pipeline ({hasher})"] = lambda box, h=hasher: (
            ["/bin/sh", script], sandbox_env(box, ARCHIVE=archive, VST3DIR=vst3_dir(box), HASHER=h))
    sides["pipeline (openssl, sync -f)"] = lambda box: (
        ["/bin/sh", script], sandbox_env(box, ARCHIVE=archive, VST3DIR=vst3_dir(box), HASHER="openssl", SYNC="once"))
    if lean:
        kept = ("installer", "installer (baseline)", "floor (zlib)", same, "pipeline (openssl, sync -f)")
        sides = {name: side for name, side in sides.items() if name in kept}
    return sides


def same_flushes_inflater(inflaters):
    """The installer's own inflater where the floor has it (ISA-L on Linux), else zlib."""
    return "isal" if "isal" in inflaters else "zlib"


def same_flushes_floor(inflaters):
    return f"floor ({same_flushes_inflater(inflaters)}, syncfs)"


def timed(command, env):
    """Runs a command to its end; returns (seconds, exit status, rusage of it and its children)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    return seconds, os.waitstatus_to_exitcode(status), usage, error


def prepare_sandbox(template, sandbox):
    """A fresh HOME and TMPDIR holding a copy of an earlier installation."""
    shutil.copytree(os.path.join(template, "home"), os.path.join(sandbox, "home"), symlinks=True)
    os.makedirs(os.path.join(sandbox, "tmp"))


def tree_listing(root):
    listing = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                listing[os.path.relpath(full, root)] = (hashlib.sha256(f.read()).hexdigest(),
                                                        os.stat(full).st_mode & 0o777)
    return listing


def make_template(sides, scratch):
    template = os.path.join(scratch, "template")
    os.makedirs(os.path.join(template, "home"))
    os.makedirs(os.path.join(template, "tmp"))
    command, env = sides["installer"](template)
    _, status, _, error = timed(command, env)
    if status != 0:
        sys.exit(f"the installer failed to make the earlier installation (status {status}) {error}")
    shutil.rmtree(os.path.join(template, "tmp"))
    return template


def time_case(sides, scratch, rounds):
    template = make_template(sides, scratch)
    names = list(sides)
    results = {name: [] for name in names}
    for index in range(rounds):
        order = names[index % len(names):] + names[:index % len(names)]
        for name in order:
            box = os.path.join(scratch, f"round-{index:02d}-{len(results[name])}-{names.index(name)}")
            prepare_sandbox(template, box)
            command, env = sides[name](box)
            os.sync()  # no write-back of the preparation lands inside the timed run
            seconds, status, usage, error = timed(command, env)
            if status != 0:
                sys.exit(f"round {index + 1}: {name} ended with status {status} in {box}\n{error}")
            if index == 0:
                listing = tree_listing(os.path.join(box, "home"))
                reference = results.setdefault("_listing", listing)
                if listing != reference:
                    diff = sorted(k for k in set(listing) | set(reference) if listing.get(k) != reference.get(k))
                    sys.exit(f"{name} does not leave the same installation as the {names[0]}:\n"
                             + "\n".join(f"  {k}: {reference.get(k)} / {listing.get(k)}" for k in diff[:20]))
            results[name].append((seconds, usage))
            shutil.rmtree(box)
    results.pop("_listing", None)
    return template, results


def paired_ratio(results, name, other):
    """The median, min and max of name's time over other's, each pair from one round."""
    ratios = sorted(a / b for (a, _), (b, _) in zip(results[name], results[other]))
    return f"median {statistics.median(ratios):.3f} (min {ratios[0]:.3f}, max {ratios[-1]:.3f})"


def summarise(results):
    """name -> (median seconds, median user, median system)."""
    return {name: (statistics.median(s for s, _ in runs),
                   statistics.median(u.ru_utime for _, u in runs),
                   statistics.median(u.ru_stime for _, u in runs))
            for name, runs in results.items()}


def installer_flushes(sides, template, scratch):
    """How many fsync/fdatasync/syncfs calls one installer run makes: tells whether its durability is on."""
    if shutil.which("strace") is None:
        return None
    box = os.path.join(scratch, "flushes")
    prepare_sandbox(template, box)
    output = os.path.join(scratch, "flushes.txt")
    command, env = sides["installer"](box)
    subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,sync_file_range,syncfs", "-o", output]
                   + command,
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(box)
    calls = 0
    with open(output) as f:
        for line in f:
            match = re.match(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?"
                             r"(fsync|fdatasync|sync_file_range|syncfs)$", line)
            if match:
                calls += int(match.group(1))
    return calls


LAUNCHER = """import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def peak_memory(sides, template, scratch):
    """The installer's max RSS in MiB, from a fresh interpreter that forks and waits (a child of this
    process would inherit this process's high-water mark across exec)."""
    box = os.path.join(scratch, "memory")
    prepare_sandbox(template, box)
    command, env = sides["installer"](box)
    text = subprocess.run([sys.executable, "-I", "-S", "-c", LAUNCHER] + command, env=env,
                          stdout=subprocess.PIPE, text=True).stdout
    shutil.rmtree(box)
    status, kib = text.split()[-2:]
    return int(kib) / 1024 if status == "0" else None


# ---------------------------------------------------------------------------------------------
# Profile

def kind_of_work(dso, symbol, kernel):
    """Grouped by the library a sample falls in, so that a row is never labelled by guesswork."""
    if kernel:
        return "kernel"
    if dso.startswith("libz."):
        return "inflate (zlib)"
    if dso.startswith("libisal"):
        return "inflate (isa-l)"
    if dso.startswith("libdeflate"):
        return "inflate (libdeflate)"
    if dso.startswith("libcrypto"):
        return "SHA-256 (libcrypto)"
    if dso.startswith("libc.") or dso.startswith("libstdc++") or dso.startswith("libm."):
        return "C and C++ runtime"
    if dso.startswith("ld-linux"):
        return "dynamic loader"
    if dso in (TARGET, "floor"):
        return "JUCE (in the executable)" if symbol.startswith("juce::") else "program's own code"
    return "other: " + dso


def perf_profile(command, env, scratch, name):
    if shutil.which("perf") is None:
        return None
    data = os.path.join(scratch, name + ".perf")
    os.sync()
    subprocess.run(["perf", "record", "-q", "-F", "20000", "-e", "cpu-clock", "-o", data] + command,
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(data):
        return None
    report = subprocess.run(["perf", "report", "-i", data, "--sort", "dso,symbol", "--stdio", "--demangle"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    rows = []
    for line in report.splitlines():
        match = re.match(r"^\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$", line)
        if match:
            symbol = re.sub(r"(\s+-)+$", "", match.group(4))
            if re.fullmatch(r"0x[0-9a-f]+", symbol):
                # A static function of a stripped library: say where, not a guessed name.
                symbol = f"(no symbol) {match.group(2)}+{int(symbol, 16):#x}"
            rows.append((float(match.group(1)), match.group(2), match.group(3) == "k", symbol))
    grouped = {}
    for share, dso, kernel, symbol in rows:
        kind = kind_of_work(dso, symbol, kernel)
        grouped[kind] = grouped.get(kind, 0.0) + share
    return grouped, rows


def callgrind_profile(command, env, scratch, name):
    """Instructions per function in user space (callgrind): the fallback where perf is missing."""
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        return None
    output = os.path.join(scratch, name + ".callgrind")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + output] + command, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(output):
        return None
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", output],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    total, rows = None, []
    for line in annotated.splitlines():
        match = re.match(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*?)\s*$", line)
        if not match:
            continue
        count, text = int(match.group(1).replace(",", "")), match.group(2)
        if text.startswith("PROGRAM TOTALS"):
            total = count
            continue
        where = re.match(r"^(?:[^:]*):(.*?)\s*\[(.*)\]$", text)
        if total and where:
            rows.append((count, os.path.basename(where.group(2)), where.group(1).strip()))
    if not total:
        return None
    grouped, out = {}, []
    for count, dso, symbol in rows:
        if re.fullmatch(r"0x[0-9a-f]+", symbol):
            symbol = f"(no symbol) {dso}+{int(symbol, 16):#x}"
        share = count * 100.0 / total
        kind = kind_of_work(dso, symbol, False)
        grouped[kind] = grouped.get(kind, 0.0) + share
        out.append((share, dso, False, symbol))
    return grouped, out


def syscall_counts(command, env, scratch, name):
    if shutil.which("strace") is None:
        return None
    output = os.path.join(scratch, name + ".strace")
    subprocess.run(["strace", "-f", "-c", "-o", output] + command, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    with open(output) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and not fields[-1].startswith("total"):
                counts[fields[-1]] = int(fields[3])
    return counts


def profile(sides, template, scratch, top, profiler, what):
    if profiler == "auto":
        profiler = "perf" if shutil.which("perf") else "callgrind"
    log()
    log(f"profile, {what}, grouped by the library sampled: " +
        ("perf record, cpu-clock samples, kernel included" if profiler == "perf"
         else "callgrind, instructions in user space only (no kernel; counts, not time: valgrind hides\n"
              "  the SHA extensions from OpenSSL, so its SHA-256 runs other code and looks far costlier)"))
    profiles = {}
    for name in ("installer", "floor (zlib)"):
        box = os.path.join(scratch, "profile-" + name.split()[0])
        prepare_sandbox(template, box)
        command, env = sides[name](box)
        run = perf_profile if profiler == "perf" else callgrind_profile
        profiles[name] = run(command, env, scratch, name.split()[0])
        shutil.rmtree(box)
    for name, result in profiles.items():
        if result is None:
            log(f"  {name}: {profiler} gave nothing here")
            continue
        grouped, rows = result
        log(f"  {name}: " + ", ".join(f"{kind} {share:.1f} %" for kind, share in
                                      sorted(grouped.items(), key=lambda item: -item[1]) if share >= 0.5))
        for share, dso, kernel, symbol in rows[:top]:
            log(f"    {share:5.1f} %  {symbol[:100]}  [{'kernel' if kernel else dso}]")

    log()
    log("system calls of one run (strace -c), installer / floor (zlib):")
    counts = {}
    for name in ("installer", "floor (zlib)"):
        box = os.path.join(scratch, "syscalls-" + name.split()[0])
        prepare_sandbox(template, box)
        command, env = sides[name](box)
        counts[name] = syscall_counts(command, env, scratch, name.split()[0]) or {}
        shutil.rmtree(box)
    calls = sorted(set(counts["installer"]) | set(counts["floor (zlib)"]),
                   key=lambda c: -(counts["installer"].get(c, 0) + counts["floor (zlib)"].get(c, 0)))
    for call in calls[:top]:
        log(f"  {call:20s} {counts['installer'].get(call, 0):8d} {counts['floor (zlib)'].get(call, 0):8d}")


def time_file_cases(file_cases, floor, inflaters, script, baseline, scratch, args):
    """The file-count axis: each payload's contenders in rotation, with the cost per file and per MB,
    then each contender's cost per file by count and what one file more costs."""
    log()
    log("file-count axis: the same install over an earlier installation, with small documents added")
    same = same_flushes_floor(inflaters)
    summary = {}
    for count, files, total, exe, archive in file_cases:
        rounds = args.rounds or (9 if count <= 1000 else 5 if count <= 5000 else 3)
        sides = contenders(exe, archive, floor, inflaters, script, baseline, lean=True)
        case_scratch = os.path.join(scratch, f"files-{count}")
        os.makedirs(case_scratch)
        template, results = time_case(sides, case_scratch, rounds)
        medians = summarise(results)
        flushes = installer_flushes(sides, template, case_scratch)
        peak = peak_memory(sides, template, case_scratch)
        summary[count] = (files, total, medians)
        megabytes = total / 1e6
        log()
        log(f"{files:,} files, {megabytes:.1f} MB (archive {os.path.getsize(archive) / 1e6:.1f} MB), {rounds} rounds; "
            f"installer: {flushes if flushes is not None else '?'} flush calls, "
            f"peak memory {f'{peak:.1f} MiB' if peak else '?'}")
        for name, (seconds, user, system) in medians.items():
            log(f"  {name:27s} {ms(seconds)}  {seconds * 1000 / files:6.3f} ms/file  "
                f"{seconds * 1000 / megabytes:6.2f} ms/MB   user {ms(user)}  system {ms(system)}   "
                f"×{same} {seconds / medians[same][0]:5.2f}")
        log(f"  installer / {same}, round by round: {paired_ratio(results, 'installer', same)}")
        if baseline is not None:
            log(f"  installer / installer (baseline), round by round: "
                f"{paired_ratio(results, 'installer', 'installer (baseline)')}")
        if count == 5000 and args.profile == "always":
            profile(sides, template, case_scratch, args.top, args.profiler, f"{files:,} small files")
        shutil.rmtree(case_scratch)

    counts = sorted(summary)
    log()
    log("cost per file (ms/file, wall) by file count:")
    log(f"  {'':27s}" + "".join(f"{summary[c][0]:>11,d} f" for c in counts)
        + ("    each file more" if len(counts) > 1 else ""))
    for name in summary[counts[0]][2]:
        row = [summary[c][2][name][0] * 1000 / summary[c][0] for c in counts]
        line = f"  {name:27s}" + "".join(f"{v:13.3f}" for v in row)
        if len(counts) > 1:
            (f0, _, m0), (f1, _, m1) = summary[counts[0]], summary[counts[-1]]
            line += f"   {(m1[name][0] - m0[name][0]) * 1000 / (f1 - f0):8.3f} ms"
        log(line)
    log(f"goal: installer ≤ {GOAL_FILES} × {same} at every count:")
    for c in counts:
        ratio = summary[c][2]["installer"][0] / summary[c][2][same][0]
        log(f"  {summary[c][0]:>7,d} files  {ratio:5.2f}  {'met' if ratio <= GOAL_FILES else 'NOT met'}")


# ---------------------------------------------------------------------------------------------

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1), help="parallel build jobs")
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)), help="payload sizes in MB, comma-separated")
    parser.add_argument("--kinds", default=",".join(KINDS), help="code, random or both (empty: neither)")
    parser.add_argument("--files", default=",".join(map(str, FILE_COUNTS)),
                        help="counts of small documents for the file-count axis, comma-separated (empty: none)")
    parser.add_argument("--rounds", type=int, default=0, help="rounds per payload (default: 9 up to 16 MB, then 3)")
    parser.add_argument("--scratch", default=None, help="folder for the sandboxes (default: a new one in /tmp)")
    parser.add_argument("--profile", choices=("always", "never"), default="always")
    parser.add_argument("--profiler", choices=("auto", "perf", "callgrind"), default="auto",
                        help="perf where it is installed, else callgrind")
    parser.add_argument("--top", type=int, default=14, help="functions and system calls the profile lists")
    parser.add_argument("--build-only", action="store_true",
                        help="build the payloads' installers (under <build-dir>/cases/) and time nothing")
    parser.add_argument("--baseline", default=None,
                        help="another build of the installer with the same payload (a copy of an earlier "
                             "build-bench/cases/<kind>-<size>/ executable), timed in the same rotation; "
                             "one payload only")
    args = parser.parse_args(argv)

    sizes = [int(s) for s in args.sizes.split(",") if s]
    kinds = [k for k in args.kinds.split(",") if k]
    counts = [int(c) for c in args.files.split(",") if c]
    if any(k not in KINDS for k in kinds):
        sys.exit("--kinds takes code and random")
    if not sizes:
        kinds = []
    if args.baseline is not None and len(kinds) * len(sizes) + len(counts) != 1:
        sys.exit("--baseline is built for one payload: give one size and one kind, or one file count "
                 "with --kinds ''")
    baseline = os.path.abspath(args.baseline) if args.baseline is not None else None
    build_dir = os.path.abspath(args.build_dir)
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            if os.path.join(build_dir, "payloads") not in f.read():
                sys.exit(f"{build_dir} is a build folder with another payload; give the benchmark its own --build-dir")

    log(f"machine: {os.cpu_count()} processors, {os.uname().sysname} {os.uname().release}; build: {build_dir}")
    cases = []
    for kind in kinds:
        for size in sizes:
            name = f"{kind}-{size}"
            log(f"building the installer with {size} MB of {'machine code' if kind == 'code' else 'random bytes'}")
            au, vst3, documents, each = make_payload(os.path.join(build_dir, "payloads", name), kind, size)
            exe, archive = build_case(build_dir, os.path.join(build_dir, "cases", name), au, vst3, documents,
                                      each, args.jobs)
            cases.append((kind, size, exe, archive))
    file_cases = []
    for count in counts:
        name = f"files-{count}"
        log(f"building the installer with {count:,} small documents")
        folder = os.path.join(build_dir, "payloads", name)
        au, vst3, documents, each = make_payload(folder, "code", 1, each=FILES_CODE)
        make_documents(folder, count)
        files, total = payload_files(folder)
        exe, archive = build_case(build_dir, os.path.join(build_dir, "cases", name), au, vst3, documents, each,
                                  args.jobs)
        file_cases.append((count, files, total, exe, archive))
    if not cases and not file_cases:
        sys.exit("no payload to time")
    if args.build_only:
        for _, _, exe, _ in cases:
            log("built " + exe)
        for _, _, _, exe, _ in file_cases:
            log("built " + exe)
        return 0

    # Built once the build folder is configured, by the first case.
    floor, measure, inflaters = build_c_programs(build_dir, args.jobs)
    script = os.path.join(build_dir, "bench", "pipeline.sh")
    with open(script, "w") as f:
        f.write(PIPELINE_SCRIPT)

    scratch = args.scratch or tempfile.mkdtemp(prefix="quenix-bench-")
    os.makedirs(scratch, exist_ok=True)
    summary = {}
    flushes_at_16 = None
    try:
        if any(size in (16, 200) for _, size, _, _ in cases):
            log()
            log("inflate alone, single thread, in memory, on the payload's deflated entries (bench/inflaters.c):")
        for kind, size, _, archive in cases:
            if size in (16, 200):
                log(f"  {kind}, {size} MB:")
                for line in run_checked([measure, archive, "5"]).splitlines():
                    log("    " + line)

        log()
        log("install over an earlier installation, fresh HOME and TMPDIR each run, durability on for the floor")
        log("and the pipelines (fsync of every file and folder written); rotating order; median of the rounds")
        for kind, size, exe, archive in cases:
            rounds = args.rounds or max(3, min(9, 144 // size))
            sides = contenders(exe, archive, floor, inflaters, script, baseline)
            case_scratch = os.path.join(scratch, f"{kind}-{size}")
            os.makedirs(case_scratch)
            template, results = time_case(sides, case_scratch, rounds)
            medians = summarise(results)
            flushes = installer_flushes(sides, template, case_scratch)
            peak = peak_memory(sides, template, case_scratch)
            summary[(kind, size)] = medians
            if kind == "code" and size == 16:
                flushes_at_16 = flushes
            log()
            peak_text = f"{peak:.1f} MiB" if peak else "?"
            log(f"{size} MB of {'machine code' if kind == 'code' else 'random bytes'} "
                f"(archive {os.path.getsize(archive) / 1e6:.1f} MB), {rounds} rounds; installer: "
                f"{flushes if flushes is not None else '?'} flush calls, peak memory {peak_text}")
            floor_time = medians["floor (zlib)"][0]
            openssl_time = medians["pipeline (openssl)"][0]
            for name, (seconds, user, system) in medians.items():
                log(f"  {name:27s} {ms(seconds)}  {seconds * 1000 / size:6.2f} ms/MB   user {ms(user)}  "
                    f"system {ms(system)}   ×floor {seconds / floor_time:5.2f}  ×openssl {seconds / openssl_time:5.2f}")
            if baseline is not None:
                log(f"  installer / installer (baseline), round by round: "
                    f"{paired_ratio(results, 'installer', 'installer (baseline)')}")
            if kind == "code" and size == 16 and args.profile == "always":
                profile(sides, template, case_scratch, args.top, args.profiler, "16 MB of machine code")
            shutil.rmtree(case_scratch)

        if file_cases:
            time_file_cases(file_cases, floor, inflaters, script, baseline, scratch, args)

        if kinds:
            log()
            log("time per MB (ms/MB) by size:")
        for kind in kinds:
            names = list(summary[(kind, sizes[0])])
            log(f"  {kind:11s} " + "".join(f"{size:>9d} MB" for size in sizes))
            for name in names:
                log(f"  {name:27s}"
                    + "".join(f"{summary[(kind, size)][name][0] * 1000 / size:12.2f}" for size in sizes))

        if ("code", 16) in summary:
            m = summary[("code", 16)]
            installer = m["installer"][0]
            log()
            log("goals (16 MB of machine code):")
            ratio = installer / m["floor (zlib)"][0]
            verdict = "met" if ratio <= GOAL_FLOOR else "NOT met"
            log(f"  installer / floor (zlib)          {ratio:5.2f}  goal ≤ {GOAL_FLOOR}: {verdict}")
            ratio = installer / m["pipeline (openssl)"][0]
            verdict = "met" if ratio <= GOAL_OPENSSL else "NOT met"
            log(f"  installer / pipeline (openssl)    {ratio:5.2f}  goal ≤ {GOAL_OPENSSL}: {verdict}")
            gap = [a - b for a, b in zip(m["installer"], m["floor (zlib)"])]
            log(f"  installer − floor (zlib): wall {gap[0] * 1000:+.1f} ms, user {gap[1] * 1000:+.1f} ms, "
                f"system {gap[2] * 1000:+.1f} ms")
            same = next(name for name in m if name.endswith(", syncfs)"))
            ratio = installer / m[same][0]
            verdict = "met" if ratio <= GOAL_SAME_FLUSHES else "NOT met"
            log(f"  installer / {same:21s} {ratio:5.2f}  goal ≤ {GOAL_SAME_FLUSHES}: {verdict}")
            ratio = installer / m["pipeline (openssl, sync -f)"][0]
            verdict = "met" if ratio <= GOAL_SYNC_ONCE else "NOT met"
            log(f"  installer / pipeline (openssl, sync -f) {ratio:5.2f}  goal ≤ {GOAL_SYNC_ONCE}: {verdict}")
            if "installer (baseline)" in m:
                earlier = m["installer (baseline)"][0]
                log(f"  baseline: / {same} {earlier / m[same][0]:5.2f}, "
                    f"/ pipeline (openssl, sync -f) {earlier / m['pipeline (openssl, sync -f)'][0]:5.2f}")
            for name in m:
                if name.startswith("floor (") and name != "floor (zlib)":
                    log(f"  {name + ' / pipeline (openssl)':33s} {m[name][0] / m['pipeline (openssl)'][0]:5.2f}")
            if all(("code", s) in summary for s in (16, 200)):
                per = [summary[("code", s)]["installer"][0] / s for s in sizes if s >= 16]
                spread = max(per) / min(per)
                log(f"  installer ms/MB, largest / smallest from 16 to 200 MB: {spread:5.2f}  goal ≤ {GOAL_FLAT}: "
                    f"{'met' if spread <= GOAL_FLAT else 'NOT met'} "
                    f"({'falling' if per[-1] < per[0] else 'rising'} with size)")
                for name in ("installer", "floor (zlib)"):
                    t16, t200 = summary[("code", 16)][name][0], summary[("code", 200)][name][0]
                    per_name = [summary[("code", s)][name][0] / s for s in sizes if s >= 16]
                    log(f"  {name}: spread {max(per_name) / min(per_name):5.2f}; each MB beyond 16 costs "
                        f"{(t200 - t16) * 1000 / 184:.2f} ms, "
                        f"fixed part about {(t16 - 16 * (t200 - t16) / 184) * 1000:.0f} ms")
            if flushes_at_16 == 0:
                log("  the installer made no flush calls: its durability is off, so these ratios compare it")
                log("  with contenders that do more work")
    finally:
        if args.scratch is None:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
