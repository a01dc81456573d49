#!/usr/bin/env python3
"""Times a silent install against the same work done by standard command-line tools.

Builds the installer with a payload of realistic size (the two plug-in executables replaced by
about 8 MB of incompressible data each), then runs, round by round and in alternating order, the
installer's silent install and a /bin/sh script that does the same steps with unzip, sha256sum,
cp, mv, chmod and rm. Both install over an earlier installation in a fresh sandbox HOME and
TMPDIR. Prints the medians, the median of the per-round ratio installer/tools and the installer's
peak memory; when the ratio misses the goal, profiles the installer to show where its time goes.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = "TorvelQuenixLiteInstaller"
EXECUTABLE = "Contents/MacOS/Torvel Quenix Lite"
# Two of these plus the documents give an archive of about the shipped 16,104,826 bytes.
EXECUTABLE_SIZE = 7_990_000
GOAL = 0.5

VST3_REL = "Library/Audio/Plug-Ins/VST3"

# The same steps as the installer: stage, check against the manifest, copy next to the targets,
# swap, check the installed files, set the execute bits, drop the earlier items and the staging.
# Paths in the manifest contain no double quote or '#', which the grep and sed lines rely on.
TOOLS_SCRIPT = r'''set -e
S="$TMPDIR/staging-$$"
mkdir "$S"
unzip -q "$ARCHIVE" -d "$S"
grep -o '"path": "[^"]*", "sha256": "[0-9a-f]*"' "$S/manifest.json" \
    | sed 's/^"path": "\(.*\)", "sha256": "\(.*\)"$/\2  \1/' > "$S.sums"
(cd "$S" && sha256sum --status --strict -c "$S.sums")

C="$HOME/Library/Audio/Plug-Ins/Components"
D="$HOME/Library/Application Support/SENVAR/TORVEL QUENIX Lite"
V="$VST3DIR/Torvel Quenix Lite.vst3"
A="$C/Torvel Quenix Lite.component"
mkdir -p "$VST3DIR" "$C" "$D"
cp -R --no-preserve=mode "$S/VST3/Torvel Quenix Lite.vst3" "$V.new"
cp -R --no-preserve=mode "$S/AU/Torvel Quenix Lite.component" "$A.new"
cp -R --no-preserve=mode "$S/Documents/Instructions" "$D/Instructions.new"
cp --no-preserve=mode "$S/Documents/THIRD_PARTY_NOTICES.txt" "$D/THIRD_PARTY_NOTICES.txt.new"

for T in "$V" "$A" "$D/Instructions" "$D/THIRD_PARTY_NOTICES.txt"; do
    if [ -e "$T" ]; then mv "$T" "$T.old"; fi
    mv "$T.new" "$T"
done

sed -e "s#  VST3/#  $VST3DIR/#" -e "s#  AU/#  $C/#" -e "s#  Documents/#  $D/#" "$S.sums" > "$S.installed"
sha256sum --status --strict -c "$S.installed"
chmod +x "$V/Contents/MacOS/Torvel Quenix Lite" "$A/Contents/MacOS/Torvel Quenix Lite"

rm -rf "$V.old" "$A.old" "$D/Instructions.old" "$D/THIRD_PARTY_NOTICES.txt.old"
rm -rf "$S" "$S.sums" "$S.installed"
'''


def log(text=""):
    print(text, flush=True)


def stand_in_bytes(seed, size):
    """Deterministic incompressible bytes: SHA-256 in counter mode."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(seed + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


def write_if_changed(path, data):
    """Leaves an equal file alone, so that a second run does not re-pack or re-link."""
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


def make_payload(folder):
    """Copies resources/payload with both plug-in executables replaced by stand-in data."""
    source = os.path.join(REPO, "resources", "payload")
    copy_tree_if_changed(source, folder)
    bundles = {
        "AU": os.path.join(folder, "AU", "Torvel Quenix Lite.component"),
        "VST3": os.path.join(folder, "VST3", "Torvel Quenix Lite.vst3"),
    }
    for kind, bundle in bundles.items():
        data = stand_in_bytes(b"quenix-bench-" + kind.encode(), EXECUTABLE_SIZE)
        write_if_changed(os.path.join(bundle, EXECUTABLE), data)
    return bundles["AU"], bundles["VST3"], os.path.join(folder, "Documents")


def build(build_dir, au, vst3, documents):
    run_checked(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                 "-DINSTALLER_AU_BUNDLE=" + au, "-DINSTALLER_VST3_BUNDLE=" + vst3,
                 "-DINSTALLER_DOCUMENTS=" + documents,
                 "-DINSTALLER_LICENCES=" + os.path.join(REPO, "resources", "licences")])
    run_checked(["cmake", "--build", build_dir, "--target", TARGET, "--parallel", str(os.cpu_count() or 1)])
    return os.path.join(build_dir, TARGET), os.path.join(build_dir, "resources", "backend.exe")


def run_checked(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout[-4000:]}")


def sandbox_env(sandbox, **extra):
    env = dict(os.environ, HOME=os.path.join(sandbox, "home"), TMPDIR=os.path.join(sandbox, "tmp"))
    env.update(extra)
    return env


def installer_command(exe, sandbox):
    return [exe, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + os.path.join(sandbox, "home", VST3_REL)]


def timed(command, env):
    """Runs a command to its end; returns (seconds, exit status, rusage of it and its children)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return seconds, process.returncode, usage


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


def median(values):
    return statistics.median(values)


def ms(seconds):
    return f"{seconds * 1000:8.1f} ms"


def benchmark(exe, archive, scratch, rounds):
    template = os.path.join(scratch, "template")
    os.makedirs(os.path.join(template, "home"))
    os.makedirs(os.path.join(template, "tmp"))
    seconds, status, _ = timed(installer_command(exe, template), sandbox_env(template))
    if status != 0:
        sys.exit(f"the installer failed to make the earlier installation (status {status})")

    script = os.path.join(scratch, "install-with-tools.sh")
    with open(script, "w") as f:
        f.write(TOOLS_SCRIPT)

    sides = {
        "installer": lambda box: (installer_command(exe, box), sandbox_env(box)),
        "tools": lambda box: (["/bin/sh", script],
                              sandbox_env(box, ARCHIVE=archive, VST3DIR=os.path.join(box, "home", VST3_REL))),
    }
    results = {name: [] for name in sides}

    for index in range(rounds):
        order = list(sides) if index % 2 == 0 else list(reversed(sides))
        for name in order:
            box = os.path.join(scratch, f"round-{index:02d}-{name}")
            prepare_sandbox(template, box)
            command, env = sides[name](box)
            os.sync()  # no write-back of the preparation lands inside the timed run
            seconds, status, usage = timed(command, env)
            if status != 0:
                sys.exit(f"round {index + 1}: {name} ended with status {status} in {box}"
                         " (give --scratch to keep the sandboxes)")
            results[name].append((seconds, usage))

        if index == 0:
            installed = {name: tree_listing(os.path.join(scratch, f"round-00-{name}", "home")) for name in sides}
            if installed["installer"] != installed["tools"]:
                a, b = installed["installer"], installed["tools"]
                diff = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
                sys.exit("the tools script does not leave the same installation as the installer:\n"
                         + "\n".join(f"  {k}: {a.get(k)} / {b.get(k)}" for k in diff))
        for name in sides:
            shutil.rmtree(os.path.join(scratch, f"round-{index:02d}-{name}"))
        log(f"  round {index + 1:2d}: installer {ms(results['installer'][-1][0])}   "
            f"tools {ms(results['tools'][-1][0])}")

    return template, results


# Forks and waits from a fresh interpreter: a child spawned by this process would report this
# process's own high-water mark as its max RSS, since the kernel carries it across exec.
LAUNCHER = """import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def peak_memory(exe, template, scratch, repeats=3):
    """The installer's max RSS in MiB over a few runs of the same scenario, and how it was taken."""
    peaks = []
    for index in range(repeats):
        box = os.path.join(scratch, f"memory-{index}")
        prepare_sandbox(template, box)
        if os.path.exists("/usr/bin/time"):
            method = "GNU time %M over 3 runs"
            command = ["/usr/bin/time", "-f", "%x %M"] + installer_command(exe, box)
            text = subprocess.run(command, env=sandbox_env(box), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True).stderr
        else:
            method = "os.wait4 in a fresh interpreter over 3 runs; it counts that interpreter's size too"
            command = [sys.executable, "-I", "-S", "-c", LAUNCHER] + installer_command(exe, box)
            text = subprocess.run(command, env=sandbox_env(box), stdout=subprocess.PIPE, text=True).stdout
        status, kib = text.split()[-2:]
        if status != "0":
            sys.exit(f"the installer ended with status {status} in the memory run")
        peaks.append(int(kib) / 1024)
        shutil.rmtree(box)
    return max(peaks), method


def startup_costs(exe, template, scratch, repeats=15):
    """Process start, JUCE initialisation and shutdown: a silent run that is refused at once."""
    env = sandbox_env(template)
    installer = median([timed([exe, "/S"], env)[0] for _ in range(repeats)])
    shell = median([timed(["/bin/sh", "-c", "true"], env)[0] for _ in range(repeats)])
    return installer, shell


def profile_phases(exe, template, scratch):
    """Splits one installer run into phases from the times of its file-system calls (strace)."""
    if shutil.which("strace") is None:
        return None
    box = os.path.join(scratch, "profile-strace")
    prepare_sandbox(template, box)
    trace = os.path.join(scratch, "strace.txt")
    calls = "execve,mkdir,openat,rename,chmod,unlink,unlinkat,rmdir,exit_group"
    os.sync()
    subprocess.run(["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=" + calls, "-o", trace]
                   + installer_command(exe, box), env=sandbox_env(box),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    staging = os.path.join(box, "tmp", "SENVAR-Native-")

    def phase(call, text):
        if call == "execve":
            return "process start and JUCE initialisation"
        if call == "exit_group":
            return "shutdown"
        if staging in text:
            if call in ("unlink", "unlinkat", "rmdir"):
                return "staging folder deleted"
            if call == "openat" and "O_RDONLY" in text and "manifest.json" not in text:
                return "staged files hashed"
            if call == "openat" and "O_RDONLY" in text:
                return "manifest read"
            if call == "openat" and "O_CREAT" not in text:
                return None
            return "extraction into staging"
        if ".new-" in text and call in ("openat", "mkdir"):
            return "copies next to the targets"
        if call == "rename":
            return "swap into place"
        if call == "chmod" or (call == "openat" and "O_RDONLY" in text and "/home/" in text
                               and "/Library/" in text):
            return "installed files hashed"
        if ".old-" in text and call in ("unlink", "unlinkat", "rmdir"):
            return "earlier items deleted (commit)"
        return None

    pattern = re.compile(r"^\d+\s+([\d.]+)\s+(\w+)\((.*)$")
    marks = []
    end = None
    with open(trace, errors="replace") as f:
        for line in f:
            match = pattern.match(line)
            if not match:
                continue
            stamp, call, text = float(match.group(1)), match.group(2), match.group(3)
            end = stamp
            name = phase(call, text)
            if name is not None and (not marks or marks[-1][1] != name):
                marks.append((stamp, name))
    shutil.rmtree(box)
    if not marks or end is None:
        return None
    totals = {}
    for (stamp, name), following in zip(marks, marks[1:] + [(end, None)]):
        totals[name] = totals.get(name, 0.0) + following[0] - stamp
    return totals, end - marks[0][0]


def profile_cpu_samples(exe, template, scratch, top):
    """Where the CPU time goes, kernel included (perf record with the software clock)."""
    if shutil.which("perf") is None:
        return None
    box = os.path.join(scratch, "profile-perf")
    prepare_sandbox(template, box)
    data = os.path.join(scratch, "perf.data")
    os.sync()
    subprocess.run(["perf", "record", "-q", "-F", "20000", "-e", "cpu-clock", "-o", data]
                   + installer_command(exe, box), env=sandbox_env(box),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(box)
    if not os.path.exists(data):
        return None
    report = subprocess.run(["perf", "report", "-i", data, "--sort", "dso,symbol", "--stdio"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    rows = []
    for line in report.splitlines():
        match = re.match(r"^\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$", line)
        if match:
            symbol = re.sub(r"(\s+-)+$", "", match.group(4))
            rows.append((float(match.group(1)), match.group(2), match.group(3) == "k", symbol))
    if not rows:
        return None
    grouped = {}
    for share, dso, kernel, symbol in rows:
        if kernel:
            kind = "kernel (file reads and writes, page cache, deletes, process set-up)"
        elif "SHA256" in symbol:
            kind = "SHA-256 (juce::SHA256)"
        elif dso.startswith("libz"):
            kind = "inflate (zlib)"
        elif "mem" in symbol and dso.startswith("libc"):
            kind = "memcpy / memmove"
        elif dso.startswith("ld-linux"):
            kind = "dynamic loader (process start)"
        else:
            kind = "other user code"
        grouped[kind] = grouped.get(kind, 0.0) + share
    return grouped, rows[:top]


def profile_instructions(exe, template, scratch, top):
    """Instruction counts per function (callgrind), grouped into the installer's kinds of work."""
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        return None
    box = os.path.join(scratch, "profile-callgrind")
    prepare_sandbox(template, box)
    output = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + output]
                   + installer_command(exe, box), env=sandbox_env(box),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(box)
    if not os.path.exists(output):
        return None
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", output],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    rows = []
    total = None
    for line in annotated.splitlines():
        match = re.match(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        name = match.group(2).strip()
        if name.startswith("PROGRAM TOTALS"):
            total = count
        elif total is not None and ":" in name:
            function = name.split(":", 1)[1].strip()
            function = re.sub(r"\[(/[^\]]*)\]$", lambda m: "[" + os.path.basename(m.group(1)) + "]", function)
            rows.append((count, function))
    if not total:
        return None
    kinds = [
        ("SHA-256", ("SHA256", "sha256")),
        ("inflate / zlib", ("inflate", "zlibNamespace", "adler32", "crc32", "GZIPDecompressor")),
        ("memcpy / memmove / memset", ("memcpy", "memmove", "memset", "mempcpy")),
        ("streams (read/write buffering)", ("InputStream", "OutputStream")),
        ("dynamic loader (process start)", ("ld-linux", "_dl_", "dl_")),
    ]
    grouped = {kind: 0 for kind, _ in kinds}
    grouped["other"] = 0
    for count, name in rows:
        for kind, needles in kinds:
            if any(needle in name for needle in needles):
                grouped[kind] += count
                break
        else:
            grouped["other"] += count
    return total, rows[:top], grouped


def profile_syscalls(exe, template, scratch, top):
    """System calls by count and time (strace -c): shows the buffer sizes of reads and writes."""
    if shutil.which("strace") is None:
        return None
    box = os.path.join(scratch, "profile-syscalls")
    prepare_sandbox(template, box)
    output = os.path.join(scratch, "strace-c.txt")
    subprocess.run(["strace", "-f", "-c", "-o", output] + installer_command(exe, box), env=sandbox_env(box),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(box)
    with open(output) as f:
        lines = [line.rstrip() for line in f if line.strip()]
    return lines[: top + 2] + lines[-2:]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--scratch", default=None, help="folder for the sandboxes (default: a new one in /tmp)")
    parser.add_argument("--profile", choices=("auto", "always", "never"), default="auto",
                        help="profile the installer when the ratio misses the goal (auto), always or never")
    parser.add_argument("--top", type=int, default=15, help="functions and system calls listed by the profile")
    args = parser.parse_args(argv)

    build_dir = os.path.abspath(args.build_dir)
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            if "bench-payload" not in f.read():
                sys.exit(f"{build_dir} is a build folder with another payload; give the benchmark its own --build-dir")
    os.makedirs(build_dir, exist_ok=True)
    log(f"payload and build: {build_dir}")
    au, vst3, documents = make_payload(os.path.join(build_dir, "bench-payload"))
    exe, archive = build(build_dir, au, vst3, documents)
    with zipfile.ZipFile(archive) as z:
        manifest = json.loads(z.read("manifest.json").decode("utf-8"))
        payload_size = sum(info.file_size for info in z.infolist() if info.filename != "manifest.json")

    scratch = args.scratch or tempfile.mkdtemp(prefix="quenix-bench-")
    os.makedirs(scratch, exist_ok=True)

    log(f"machine: {os.cpu_count()} processors (nproc {len(os.sched_getaffinity(0))}), "
        f"{os.uname().sysname} {os.uname().release}")
    log(f"payload: archive {os.path.getsize(archive):,} bytes, {len(manifest['files'])} files, "
        f"{payload_size:,} bytes unpacked")
    log(f"scenario: install over an earlier installation (same version), fresh HOME and TMPDIR each run,")
    log(f"          {args.rounds} rounds, order alternating, file system synced before each timed run")
    log()

    try:
        template, results = benchmark(exe, archive, scratch, args.rounds)
        installer_times = [seconds for seconds, _ in results["installer"]]
        tools_times = [seconds for seconds, _ in results["tools"]]
        ratios = [a / b for a, b in zip(installer_times, tools_times)]
        ratio = median(ratios)

        def cpu(name, field):
            return median([getattr(usage, field) for _, usage in results[name]])

        peak_installer, peak_method = peak_memory(exe, template, scratch)

        log()
        log("results (wall clock, median of the rounds):")
        log(f"  installer silent install   {ms(median(installer_times))}   "
            f"(user {ms(cpu('installer', 'ru_utime'))}, system {ms(cpu('installer', 'ru_stime'))})")
        log(f"  standard tools (/bin/sh)   {ms(median(tools_times))}   "
            f"(user {ms(cpu('tools', 'ru_utime'))}, system {ms(cpu('tools', 'ru_stime'))}, all processes)")
        log(f"  ratio installer/tools      {ratio:8.2f}      (median of per-round ratios; "
            f"range {min(ratios):.2f} to {max(ratios):.2f})")
        log(f"  installer peak memory      {peak_installer:8.1f} MiB  (max RSS, {peak_method})")
        log(f"  goal: ratio at or below {GOAL}: {'met' if ratio <= GOAL else 'NOT met'}")

        if args.profile == "always" or (args.profile == "auto" and ratio > GOAL):
            installer_cpu = median([u.ru_utime + u.ru_stime for _, u in results["installer"]])
            hashed_bytes = 2 * payload_size  # each file once staged, once installed
            profile(exe, template, scratch, args.top, median(installer_times), installer_cpu, hashed_bytes,
                    median(tools_times))
    finally:
        if args.scratch is None:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


def what_if_faster_digest(installer_median, installer_cpu, digest_share, hashed_bytes, tools_median):
    """The installer's time with the digest at the speed of OpenSSL's SHA-256 (hashlib) here."""
    data = bytes(16 << 20)  # the speed of SHA-256 does not depend on the bytes
    start = time.perf_counter()
    for _ in range(4):
        hashlib.sha256(data).digest()
    fast_rate = 4 * len(data) / (time.perf_counter() - start)
    digest_seconds = digest_share * installer_cpu
    rate = hashed_bytes / digest_seconds
    estimate = installer_median - digest_seconds + hashed_bytes / fast_rate
    log(f"  SHA-256 speed: juce::SHA256 about {rate / 1e6:.0f} MB/s ({ms(digest_seconds).strip()} for the "
        f"{hashed_bytes / 1e6:.1f} MB hashed per run); OpenSSL (hashlib) here {fast_rate / 1e6:.0f} MB/s")
    log(f"  with a digest at OpenSSL's speed the installer would take about {ms(estimate).strip()}, "
        f"ratio about {estimate / tools_median:.2f}")


def profile(exe, template, scratch, top, installer_median, installer_cpu, hashed_bytes, tools_median):
    log()
    log("where the installer's time goes")
    installer_start, shell_start = startup_costs(exe, template, scratch)
    log(f"  start-up and shutdown alone (`/S`, refused at once): installer {ms(installer_start)}, "
        f"/bin/sh {ms(shell_start)}")

    phases = profile_phases(exe, template, scratch)
    if phases:
        totals, whole = phases
        log(f"  phases of one run under strace ({ms(whole).strip()} in all, of which about "
            f"{ms(max(whole - installer_median, 0)).strip()} is tracing overhead; take the shares as indicative):")
        for name, seconds in totals.items():
            log(f"    {ms(seconds)}  {seconds / whole * 100:5.1f} %  {name}")

    samples = profile_cpu_samples(exe, template, scratch, top)
    if samples:
        grouped, rows = samples
        log("  CPU time by kind of work (perf record, cpu-clock samples):")
        for kind, share in sorted(grouped.items(), key=lambda item: -item[1]):
            log(f"    {share:5.1f} %  {kind}")
        log(f"  top {len(rows)} symbols:")
        for share, dso, kernel, symbol in rows:
            log(f"    {share:5.1f} %  {symbol[:110]}  [{'kernel' if kernel else dso}]")
        digest_share = grouped.get("SHA-256 (juce::SHA256)", 0.0) / 100
        if digest_share > 0:
            what_if_faster_digest(installer_median, installer_cpu, digest_share, hashed_bytes, tools_median)
    else:
        log("  perf record gave no samples here")

    instructions = profile_instructions(exe, template, scratch, top)
    if instructions:
        total, rows, grouped = instructions
        log(f"  instructions executed (callgrind): {total:,} in all; by kind of work:")
        for kind, count in sorted(grouped.items(), key=lambda item: -item[1]):
            log(f"    {count / total * 100:5.1f} %  {kind}")
        log(f"  top {len(rows)} functions by their own instructions:")
        for count, name in rows:
            log(f"    {count / total * 100:5.1f} %  {name[:150]}")

    syscalls = profile_syscalls(exe, template, scratch, top)
    if syscalls:
        log("  system calls (strace -c):")
        for line in syscalls:
            log("    " + line)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
