#!/usr/bin/env python3
"""Fails every filesystem call of an install, one at a time, and checks that each run either rolls
back or still installs completely.

Usage: run_faults.py [-j JOBS] [--points 5,17] [-v] [--first-install] <installer-executable> <libfault_shim.so>

Reinstall (the default): a first silent install into a fresh sandbox gives the "before" tree. A second
install over it, in counting mode, gives the number of fault points N and the log of calls. Then for
each i in 1..N the sandbox is reset to "before" and the install runs with call i failing. Outcomes:
  rolled back         exit 3, home and temporary folder exactly as before, no .new-/.old- names
  absorbed            exit 0, home and temporary folder exactly as before
  absorbed, leftover  exit 0, as before except for leftover .old- siblings or a staging folder
  FAIL                anything else, or any output on stdout or stderr

--first-install: "before" is an empty home, and each run is a first install into it. An unfaulted
first install gives the "installed" tree.
  rolled back         exit 3, temporary folder as before, and home holds nothing but empty folders on
                      the way to the VST3, Components and support folders, as the unfaulted install
                      made them; nothing at all if the fault came before the first call inside home
  absorbed            exit 0, home and temporary folder exactly as installed
  absorbed, leftover  exit 0, as installed except for leftover .old- siblings or a staging folder
  FAIL                anything else, or any output on stdout or stderr

In both, a fault from the plan's first write beside a target to the commit must end in a rollback
(bar the few calls the run may rightly get past: see uncommitted_points); any point absorbed there fails.

Each point is chosen on the counting run's log and addressed by its key (the call, its path with the
run's identifiers masked, and which occurrence of the two it is: see fault_shim.c), which names the
same call in every run however the engine's threads interleave; a point that its run never reached
fails. --fstype makes the file systems under the sandbox report another type to the engine, so that
it takes the branch it takes there (FUSE's type: a flush of each file and folder, no syncfs).

Exits 1 if any run fails, else 0.
"""

import argparse
import concurrent.futures
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

import testlib
from testlib import copy_tree, make_writable, tree

DARWIN = sys.platform == "darwin"

STAGING = re.compile(r"^SENVAR-Native-[0-9a-f]{32}$")
STAGING_PATH = re.compile(r"/SENVAR-Native-[0-9a-f]{32}(/|$| )")
JOURNAL = re.compile(r"^Torvel Quenix Lite\.journal-[0-9a-f]{32}(\.tmp)?$")
IDENTIFIER = re.compile(r"[0-9a-f]{32}")
TIMEOUT = 60
VST3_FOLDER = "Library/Audio/Plug-Ins/VST3"
# The folders that hold the four installed items; a failed first install may leave them, empty.
PARENT_FOLDERS = (VST3_FOLDER, "Library/Audio/Plug-Ins/Components",
                  "Library/Application Support/SENVAR/TORVEL QUENIX Lite")


def tree_state(root):
    """Maps each relative path under root (root itself is ".") to (type, mode bits, content digest)."""
    return tree(root, with_root=True)


def has_transient_name(rel):
    return any(".new-" in part or ".old-" in part or JOURNAL.match(part) for part in rel.split("/"))


def under_old_sibling(rel):
    """An earlier item that could not be deleted, or the journal kept for the next run to finish it."""
    return any(".old-" in part for part in rel.split("/")) or JOURNAL.match(os.path.basename(rel)) is not None


def under_staging(rel):
    return STAGING.match(rel.split("/")[0]) is not None


def compare(before, after):
    """Returns (missing, extra, changed) relative paths."""
    missing = sorted(set(before) - set(after))
    extra = sorted(set(after) - set(before))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    return missing, extra, changed


def topmost(paths):
    """Drops the paths that lie inside another listed path."""
    listed = set(paths)
    return [p for p in paths if not any(p.startswith(q + "/") for q in listed)]


def describe_difference(label, before, after):
    missing, extra, changed = compare(before, after)
    missing, extra = topmost(missing), topmost(extra)
    parts = []
    for title, paths in (("missing", missing), ("extra", extra), ("changed", changed)):
        if paths:
            shown = []
            for p in paths[:6]:
                if title == "changed":
                    b, a = before[p], after[p]
                    what = "type %s->%s" % (b[0], a[0]) if b[0] != a[0] else \
                           "mode %o->%o" % (b[1], a[1]) if b[1] != a[1] else "content"
                    shown.append("%s (%s)" % (p, what))
                else:
                    shown.append(p)
            more = " ... (%d in all)" % len(paths) if len(paths) > 6 else ""
            title += " (with contents)" if title != "changed" else ""
            parts.append("%s %s: %s%s" % (label, title, ", ".join(shown), more))
    return parts


class Reference:
    """The calls of one run as the shim logged them, each with its key. The sweeps choose their points
    on it by position (index i is line i of the log) and address each by its key, which names the same
    call in another run even where the position does not. The keys name the sandbox as $SANDBOX, so
    that any sandbox can run them (Sandbox.run puts its own folder there)."""

    def __init__(self, log_file, key_file, sandbox_root):
        with open(log_file) as f:
            self.calls = f.read().splitlines()
        with open(key_file) as f:
            keyed = [line.split(" ", 1) for line in f.read().splitlines()]
        if [int(index) for index, _ in keyed] != list(range(1, len(self.calls) + 1)):
            raise SetupError("the key log does not match the call log (%d keys, %d calls)"
                             % (len(keyed), len(self.calls)))
        self.keys = [key.replace(sandbox_root, SANDBOX) for _, key in keyed]

    def key(self, point):
        return self.keys[point - 1]

    def point_of(self, key):
        """The index of the call with that key in this run, None if it made none."""
        return self.keys.index(key) + 1 if key in self.keys else None

    @staticmethod
    def settings(log_file, key_file):
        return {"FAULT_LOG": log_file, "FAULT_KEY_LOG": key_file}

    @staticmethod
    def clear(*files):
        for path in files:
            if os.path.exists(path):
                os.remove(path)


SANDBOX = "$SANDBOX"
KEYED_ACTIONS = {"FAULT_FAIL_KEY": "fail", "FAULT_KILL_KEY": "kill", "FAULT_SWAP_KEY": "swap",
                 "FAULT_PAUSE_KEY": "pause"}


class Sandbox(testlib.Sandbox):
    """One HOME and TMPDIR pair that can be reset to a recorded pristine home, run under the shim."""

    def __init__(self, exe, shim, base):
        super().__init__(base=base, prefix="faults-", executable=exe)
        self.exe = exe
        self.shim = shim
        # Outside the shim's prefix, so that neither the runs nor the trees compared see it.
        self.reached_file = self.root + ".reached"
        # Settings of every run under the shim (FAULT_FSTYPE, say).
        self.shim_settings = {}

    def argv(self):
        return [self.exe, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + os.path.join(self.home, VST3_FOLDER)]

    def run(self, fault_env=None):
        """Returns (status, stdout, stderr); the status is a text that says so when the run never
        reached a call that a FAULT_*_KEY setting names."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "TMPDIR": self.tmp}
        keyed = {}
        if fault_env is not None:
            env.update(testlib.shim_environment(self.shim, FAULT_PREFIX=self.root, **self.shim_settings))
            env.update(fault_env)
            for name in KEYED_ACTIONS:
                if name in env:
                    env[name] = env[name].replace(SANDBOX, self.root)
            keyed = {KEYED_ACTIONS[name]: env[name] for name in KEYED_ACTIONS if name in env}
            Reference.clear(self.reached_file)
            if keyed:
                env["FAULT_REACHED_FILE"] = self.reached_file
        try:
            p = subprocess.run(self.argv(), env=env, cwd=self.root, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired as e:
            return "timeout after %d s" % TIMEOUT, e.stdout or b"", e.stderr or b""
        missed = self.missed(keyed)
        if missed:
            return "never reached " + "; ".join("its %s point %s" % m for m in missed), p.stdout, p.stderr
        return p.returncode, p.stdout, p.stderr

    def missed(self, keyed):
        """The (action, key) pairs of keyed that the shim did not note as reached."""
        if not keyed:
            return []
        reached = set()
        if os.path.exists(self.reached_file):
            with open(self.reached_file) as f:
                for line in f.read().splitlines():
                    action, _, key = line.split(" ", 2)
                    reached.add((action, key))
        return sorted((action, key) for action, key in keyed.items() if (action, key) not in reached)

    def remove(self):
        Reference.clear(self.reached_file)
        self.close()


def output_problem(stdout, stderr):
    parts = []
    for name, data in (("stdout", stdout), ("stderr", stderr)):
        if data:
            text = data.decode("utf-8", "replace").strip().replace("\n", " | ")
            parts.append("%s not empty: %r" % (name, text[:300]))
    return parts


class SetupError(Exception):
    pass


def check_clean_install(result):
    if result[0] != 0 or output_problem(result[1], result[2]):
        raise SetupError("first install did not succeed cleanly: %s" % "; ".join(
            ["exit %s" % (result[0],)] + output_problem(result[1], result[2])))


def keep_pristine(sandbox, base):
    """Copies the sandbox's home as the tree every run starts from; returns the copy's path."""
    pristine = os.path.join(base, "pristine-home")
    copy_tree(sandbox.home, pristine)
    if tree_state(pristine) != tree_state(sandbox.home):
        raise SetupError("internal error: the pristine copy differs from the installed tree")
    return pristine


class Reinstall:
    """Runs over an earlier installation; a failed run must leave it exactly as it was."""

    name = "reinstall"

    def __init__(self, first, base):
        check_clean_install(first.run())
        self.installed_home = tree_state(first.home)
        self.installed_tmp = tree_state(first.tmp)
        self.pristine = keep_pristine(first, base)

    def learn_calls(self, calls, sandbox):
        pass

    def rollback_problems(self, home, tmp, point):
        problems = describe_difference("home", self.installed_home, home)
        problems += describe_difference("tmp", self.installed_tmp, tmp)
        transient = [p for p in list(home) + list(tmp) if has_transient_name(p)]
        if not problems and transient:
            problems.append("transient names: " + ", ".join(transient[:6]))
        return problems


class FirstInstall:
    """Runs into an empty home; a failed run may leave only the empty folders on the way to the targets."""

    name = "first install"

    def __init__(self, first, base):
        self.pristine = keep_pristine(first, base)
        self.empty_home = tree_state(first.home)
        self.empty_tmp = tree_state(first.tmp)
        check_clean_install(first.run())
        self.installed_home = tree_state(first.home)
        self.installed_tmp = tree_state(first.tmp)
        self.may_remain = {}
        for folder in PARENT_FOLDERS:
            parts = folder.split("/")
            for depth in range(len(parts) + 1):
                rel = "/".join(parts[:depth]) or "."
                if self.installed_home.get(rel, ("missing",))[0] != "dir":
                    raise SetupError("the unfaulted first install made no folder %s" % rel)
                self.may_remain[rel] = self.installed_home[rel]
        self.first_call_inside_home = None

    def learn_calls(self, calls, sandbox):
        """Notes the first call on a path inside home: a fault before it fails a run that has not yet
        touched home, so that run must leave home exactly empty."""
        inside = sandbox.home + "/"
        self.first_call_inside_home = next((i + 1 for i, line in enumerate(calls) if inside in line), len(calls) + 1)

    def rollback_problems(self, home, tmp, point):
        problems = describe_difference("tmp", self.empty_tmp, tmp)
        if self.first_call_inside_home is not None and point < self.first_call_inside_home:
            changed = describe_difference("home", self.empty_home, home)
            if changed:
                problems.append("home changed by a fault before the first call inside it")
            return problems + changed
        unexpected = topmost(sorted(p for p in home if home[p] != self.may_remain.get(p)))
        if unexpected:
            shown = ["%s (%s)" % (p, "mode %o" % home[p][1] if p in self.may_remain else home[p][0])
                     for p in unexpected[:6]]
            more = " ... (%d in all)" % len(unexpected) if len(unexpected) > 6 else ""
            problems.append("home holds more than empty parent folders: %s%s" % (", ".join(shown), more))
        return problems


def classify(sandbox, result, expect, point):
    """Returns (outcome, list of problems); outcome is None for a failure."""
    status, stdout, stderr = result
    problems = output_problem(stdout, stderr)
    home = tree_state(sandbox.home)
    tmp = tree_state(sandbox.tmp)
    rollback_problems = expect.rollback_problems(home, tmp, point) if status == 3 else []

    if not problems:
        if status == 3 and not rollback_problems:
            return "rolled back", []
        if status == 0 and home == expect.installed_home and tmp == expect.installed_tmp:
            return "absorbed", []
        if status == 0:
            h_missing, h_extra, h_changed = compare(expect.installed_home, home)
            t_missing, t_extra, t_changed = compare(expect.installed_tmp, tmp)
            if not (h_missing or h_changed or t_missing or t_changed) \
                    and all(under_old_sibling(p) for p in h_extra) and all(under_staging(p) for p in t_extra):
                return "absorbed, leftover", []

    if isinstance(status, str):
        problems.append(status)
    elif status < 0:
        problems.append("killed by signal %d" % -status)
    else:
        problems.append("exit %d" % status)
    if status == 3:
        problems += rollback_problems
    else:
        problems += describe_difference("home", expect.installed_home, home)
        problems += describe_difference("tmp", expect.installed_tmp, tmp)
    return None, problems


WRITES = ("write", "pwrite", "pwrite64", "writev", "pwritev", "copy_file_range", "fchmod", "ftruncate",
          # macOS (fault_shim_darwin.c)
          "copyfile", "fcopyfile", "clonefile", "clonefileat", "fclonefileat")
# The atomic exchange: Linux's renameat2, macOS's renamex_np and renameatx_np.
EXCHANGES = ("renameat2", "renamex_np", "renameatx_np")
MOVES = ("rename", "renameat") + EXCHANGES
# Calls that make a name, by path or inside an open folder.
OPENS = ("open", "openat")
MAKE_FOLDER = ("mkdir", "mkdirat")
# macOS flushes to the disk itself with fcntl's F_FULLFSYNC (or F_BARRIERFSYNC).
FLUSHES = ("fsync", "fdatasync", "fullfsync", "barrierfsync")


# The file systems on which one syncfs makes every change durable, as a flush of each would, by the
# names that `stat -f` gives them; on any other (ramfs, NFS, FUSE, FAT) only a flush of each counts.
SYNCFS_TRUSTED = ("ext2/ext3", "xfs", "btrfs", "f2fs", "tmpfs")


def file_system_type(path):
    done = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else "unknown"


def durability_problems(calls, home, volumes=(), trust_syncfs=True):
    """What a power cut after exit 0 could lose: every file and folder written for the new items must be
    flushed before the first one is swapped in, and every folder that a swap changed after it.

    volumes: the mount points inside the sandbox, each a file system of its own (the sandbox itself is
    another). A syncfs flushes only the file system it was called on, and only counts on one of
    SYNCFS_TRUSTED, and only if trust_syncfs (false where the run was told its file systems are another
    type)."""
    parsed = []
    for line in calls:
        index, name, rest = line.split(" ", 2)
        parsed.append((int(index), name, rest))
    in_home = home + "/"
    mounts = sorted(volumes, key=len, reverse=True)
    trusted = {}

    def volume_of(path):
        return next((m for m in mounts if path == m or path.startswith(m + "/")), home)

    def syncfs_counts_on(volume):
        if volume not in trusted:
            trusted[volume] = trust_syncfs and file_system_type(volume) in SYNCFS_TRUSTED
        return trusted[volume]

    flushes = {}
    whole = {}
    for index, name, path in parsed:
        if name in FLUSHES:
            flushes.setdefault(path, []).append(index)
        elif name == "syncfs":
            whole.setdefault(volume_of(path), []).append(index)

    def flushed(path, after, before):
        volume = volume_of(path)
        syncs = whole.get(volume, []) if whole.get(volume) and syncfs_counts_on(volume) else []
        return any(after < i < before for i in flushes.get(path, []) + syncs)

    swaps = [(index, rest.split(" -> ")[1]) for index, name, rest in parsed
             if name in MOVES and " -> " in rest and ".new-" in rest.split(" -> ")[0]
             and not has_transient_name(os.path.basename(rest.split(" -> ")[1]))]
    if not swaps:
        return ["no new item was renamed into place"]
    first_swap = swaps[0][0]
    end = parsed[-1][0] + 1
    written = {rest.split(" -> ")[-1] for index, name, rest in parsed if name in WRITES}
    opened = set()
    problems = []
    for index, name, rest in parsed:
        path = rest.split(" -> ")[-1]
        if not path.startswith(in_home) or index > first_swap:
            continue
        if name in WRITES and ".new-" in path and not flushed(path, index, first_swap):
            problems.append("#%d %s: not flushed before the swap" % (index, name))
        # A file is created by the first open of a name that is later written.
        created = name in MAKE_FOLDER or (name in OPENS and path in written and path not in opened)
        if name in OPENS:
            opened.add(path)
        if created and not flushed(os.path.dirname(path), index, first_swap):
            problems.append("#%d %s: folder %s not flushed before the swap" % (index, name, os.path.dirname(path)))
        if name in MAKE_FOLDER and ".new-" in path and not flushed(path, index, first_swap):
            problems.append("#%d mkdir: new folder not flushed before the swap" % index)
    for index, target in swaps:
        if not flushed(os.path.dirname(target), index, end):
            problems.append("#%d: folder %s not flushed after the swap" % (index, os.path.dirname(target)))
    return problems + journal_problems(parsed, in_home, swaps, flushed, end)


REMOVALS = ("unlink", "unlinkat", "rmdir", "remove")


LINKS = ("link", "linkat")


def journal_problems(parsed, in_home, swaps, flushed, end):
    """The journal's two records must be durable at the points recovery relies on: a copy of the plan in
    every target folder before the first change beside a target, and the commit before the first
    earlier item is deleted, after every swap is."""
    def parts(rest):
        return rest.split(" -> ")

    def beside_target(name, rest):
        return (name in WRITES + MOVES + REMOVALS + MAKE_FOLDER + OPENS + ("fchmod", "chmod")
                and any(p.startswith(in_home) and (".new-" in p or ".old-" in p) for p in parts(rest)))

    def bytes_flushed(path, before):
        """The file's bytes flushed after its last write and before the call at index before."""
        writes = [i for i, name, rest in parsed if i < before and name in WRITES and parts(rest)[-1] == path]
        return bool(writes) and flushed(path, writes[-1], before)

    first_change = next((index for index, name, rest in parsed if beside_target(name, rest)), end)
    # A copy of the plan is written under its own name, or is a second name (a hard link) of one that is.
    plans = {}
    for index, name, rest in parsed:
        if index > first_change:
            break
        copy = parts(rest)[-1]
        if JOURNAL.match(os.path.basename(copy)) and not copy.endswith(".tmp"):
            if name in WRITES:
                plans[copy] = (index, copy)
            elif name in LINKS and " -> " in rest:
                plans[copy] = (index, parts(rest)[0])
    problems = []
    for folder in sorted({os.path.dirname(target) for index, target in swaps}):
        plan = [(index, copy, data) for copy, (index, data) in plans.items() if os.path.dirname(copy) == folder]
        if not plan:
            problems.append("no journal in %s before the first change beside a target (#%d)" % (folder, first_change))
            continue
        index, copy, data = plan[-1]
        if not bytes_flushed(data, first_change):
            problems.append("#%d: journal %s not flushed before the first change beside a target (#%d)"
                            % (index, data, first_change))
        if not flushed(folder, index, first_change):
            problems.append("#%d: journal's folder %s not flushed before the first change beside a target (#%d)"
                            % (index, folder, first_change))
    publishes = [(index, parts(rest)[1]) for index, name, rest in parsed
                 if name in MOVES and " -> " in rest and parts(rest)[0] == parts(rest)[1] + ".tmp"
                 and JOURNAL.match(os.path.basename(parts(rest)[1]))]
    last_swap = swaps[-1][0]
    first_deletion = next((index for index, name, rest in parsed if index > last_swap and name in REMOVALS
                           and ".old-" in rest and rest.startswith(in_home)), end)
    commits = [(index, path) for index, path in publishes if last_swap < index < first_deletion]
    if not commits:
        return problems + ["no commit recorded after the last swap (#%d) and before the first .old- deletion (#%d)"
                           % (last_swap, first_deletion)]
    index, path = commits[-1]
    if not bytes_flushed(path + ".tmp", index):
        problems.append("#%d: commit %s named before its bytes were flushed" % (index, path))
    if not flushed(os.path.dirname(path), index, first_deletion):
        problems.append("#%d: commit not flushed before the first .old- deletion (#%d)" % (index, first_deletion))
    # On macOS fsync stops at the drive's cache: only F_FULLFSYNC puts the commit on the medium.
    if DARWIN and not any(index < i < first_deletion and name == "fullfsync" and rest == os.path.dirname(path)
                          for i, name, rest in parsed):
        problems.append("#%d: commit not flushed to the medium (F_FULLFSYNC) before the first .old- deletion (#%d)"
                        % (index, first_deletion))
    for swap, target in swaps:
        if not flushed(os.path.dirname(target), swap, index):
            problems.append("#%d: folder %s not flushed before the commit (#%d)"
                            % (swap, os.path.dirname(target), index))
    return problems


def uncommitted_points(calls, home, tmp):
    """The points from the first write of the plan beside a target to the rename that commits it, and,
    apart, those among them whose failure the run may rightly get past, each with why: the calls on the
    staging folder and on the temporary folder that holds it (nothing reads it once the copies are
    made; its removal is only tidying) and the hard links of the plan (each folder then gets a copy
    of its own)."""
    in_home = home + "/"
    start = end = None
    for number, line in enumerate(calls, 1):
        name, rest = line.split(" ", 2)[1:]
        paths = rest.split(" -> ")
        if start is None and name in WRITES + ("open", "openat") and paths[-1].startswith(in_home) \
                and JOURNAL.match(os.path.basename(paths[-1])):
            start = number
        if name in MOVES and len(paths) == 2 and paths[0] == paths[1] + ".tmp" \
                and JOURNAL.match(os.path.basename(paths[1])):
            end = number
    if start is None or end is None:
        return set(), {}

    def may_get_past(line):
        name, rest = line.split(" ", 2)[1:]
        if STAGING_PATH.search(line) or rest == tmp:
            return "the staging folder"
        return "a hard link of the plan" if name in LINKS else None

    required, let_through = set(), {}
    for number in range(start, end + 1):
        why = may_get_past(calls[number - 1])
        if why is None:
            required.add(number)
        else:
            let_through[number] = why
    return required, let_through


def unlinked_durability_problems(sandbox, expect, log_file, trust_syncfs=True):
    """The same check on a run whose hard links are refused (EXDEV, as with target folders on different
    file systems), so that each folder's journal copy is written on its own."""
    sandbox.reset(expect.pristine)
    os.remove(log_file)
    result = sandbox.run({"FAULT_FAIL_MATCHING": "linkat /", "FAULT_PERSIST": "linkat",
                          "FAULT_ERRNO": str(errno.EXDEV), "FAULT_LOG": log_file})
    outcome, problems = classify(sandbox, result, expect, 0)
    if outcome != "absorbed":
        return ["with hard links refused, the %s is not clean: %s" % (expect.name, "; ".join(problems or [outcome]))]
    calls = open(log_file).read().splitlines()
    if not any(line.split(" ")[1] == "linkat" for line in calls):
        return ["with hard links refused: no link was tried"]
    return ["with hard links refused: " + readable(p, sandbox.root)
            for p in durability_problems(calls, sandbox.home, trust_syncfs=trust_syncfs)]


def readable(line, sandbox_root):
    """A log line with the sandbox folder and the run's identifiers replaced by placeholders."""
    return IDENTIFIER.sub("<id>", line.replace(sandbox_root, "$SANDBOX"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("exe")
    parser.add_argument("shim")
    parser.add_argument("-j", "--jobs", type=int, default=1,
                        help="parallel sandboxes; on this VM process start-up serialises, so 1 is fastest")
    parser.add_argument("--points", help="comma-separated fault indices to run instead of all")
    parser.add_argument("-v", "--verbose", action="store_true", help="print every point's outcome")
    parser.add_argument("--first-install", action="store_true",
                        help="sweep a first install into an empty home instead of a reinstall")
    parser.add_argument("--staging-only", action="store_true",
                        help="fail only the calls on the staging folder (extraction, and reading it back)")
    parser.add_argument("--fstype", help="the file system type (a number, as in linux/magic.h) that the "
                        "sandbox's file systems report to the engine")
    args = parser.parse_args()
    exe = os.path.realpath(args.exe)
    shim = os.path.realpath(args.shim)

    remove_abandoned_runs()
    base = os.path.realpath(tempfile.mkdtemp(prefix="run-faults-%d-" % os.getpid()))
    try:
        return sweep(exe, shim, base, args)
    finally:
        make_writable(base)
        shutil.rmtree(base, ignore_errors=True)


def remove_abandoned_runs():
    """Deletes the folders of earlier sweeps whose process is gone: a sweep killed on a timeout
    cannot clean up, and its copies would otherwise fill a memory-backed TMPDIR."""
    temp = tempfile.gettempdir()
    for name in os.listdir(temp):
        match = re.match(r"^run-faults-(\d+)-", name)
        path = os.path.join(temp, name)
        if match is None or os.lstat(path).st_uid != os.geteuid():
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            make_writable(path)
            shutil.rmtree(path, ignore_errors=True)
        except PermissionError:
            pass


def sweep(exe, shim, base, args):
    first = Sandbox(exe, shim, base)
    if args.fstype:
        first.shim_settings = {"FAULT_FSTYPE": args.fstype}
    try:
        mode = FirstInstall if args.first_install else Reinstall
        expect = mode(first, base)
    except SetupError as e:
        print(e)
        return 1

    # Counting run, twice: the keys only mean something if every run makes the same calls.
    log_file = os.path.join(base, "calls.log")
    key_file = os.path.join(base, "keys.log")
    count_file = os.path.join(base, "count")
    counts, references = [], []
    for attempt in range(2):
        first.reset(expect.pristine)
        Reference.clear(log_file, key_file)
        result = first.run(dict(Reference.settings(log_file, key_file), FAULT_NTH="0", FAULT_COUNT_FILE=count_file))
        outcome, problems = classify(first, result, expect, 0)
        if outcome != "absorbed":
            print("the unfaulted %s under the shim is not clean: %s"
                  % (expect.name, "; ".join(problems or [outcome])))
            return 1
        counts.append(int(open(count_file).read()))
        try:
            references.append(Reference(log_file, key_file, first.root))
        except SetupError as e:
            print(e)
            return 1
    reference = references[0]
    calls = reference.calls
    total = counts[0]
    if counts[0] != counts[1] or len(calls) != total or total == 0:
        print("the call sequence is not repeatable: counts %s, %d log lines" % (counts, len(calls)))
        return 1
    if sorted(reference.keys) != sorted(references[1].keys):
        differing = sorted(set(reference.keys) ^ set(references[1].keys))
        print("two counting runs made different calls: %s" % ", ".join(differing[:6]))
        return 1
    call_of = {i + 1: readable(line.split(" ", 1)[1], first.root) for i, line in enumerate(calls)}
    expect.learn_calls(calls, first)
    unflushed = [readable(p, first.root) for p in durability_problems(calls, first.home, trust_syncfs=not args.fstype)]
    unflushed += unlinked_durability_problems(first, expect, log_file, trust_syncfs=not args.fstype)
    if args.fstype:
        syncs = [i for i, line in enumerate(calls, 1) if line.split(" ")[1] == "syncfs"]
        flushes = sum(1 for line in calls if line.split(" ")[1] in FLUSHES)
        print("file systems of type %s: %d flushes of a file or folder, %d syncfs" % (args.fstype, flushes, len(syncs)))
        if syncs or not flushes:
            unflushed.append("the run did not flush item by item where syncfs is not trusted")

    points = list(range(1, total + 1))
    if args.points:
        points = [int(p) for p in args.points.split(",") if 0 < int(p) <= total]
    if args.staging_only:
        points = [p for p in points if STAGING_PATH.search(calls[p - 1])]

    sandboxes = [first] + [Sandbox(exe, shim, base) for _ in range(max(0, args.jobs - 1))]
    for sandbox in sandboxes:
        sandbox.shim_settings = first.shim_settings
    free = list(sandboxes)

    def one(point, fault_errno=None):
        sandbox = free.pop()
        try:
            sandbox.reset(expect.pristine)
            fault = {"FAULT_FAIL_KEY": reference.key(point)}
            if fault_errno is not None:
                fault["FAULT_ERRNO"] = str(fault_errno)
            result = sandbox.run(fault)
            return point, classify(sandbox, result, expect, point)
        finally:
            free.append(sandbox)

    outcomes = {"rolled back": 0, "absorbed": 0, "absorbed, leftover": 0, "FAIL": 0}
    by_call = {}
    fails = []
    # A failed write or in-kernel copy into a .new- copy must end in a rollback, never in a short file.
    copy_writes = {p for p in points
                   if call_of[p].split(" ", 1)[0] in ("write", "copy_file_range", "copyfile", "fcopyfile")
                   and ".new-" in call_of[p]}
    copy_write_outcomes = {}
    # A move that fails must fail the run: never a copy in its place.
    moves = {p for p in points if call_of[p].split(" ", 1)[0] in MOVES}
    # From the plan's first write to the commit, a failed call must end in a rollback: an install that
    # goes on past it has not made sure of what it wrote, flushed or moved.
    required, let_through = uncommitted_points(calls, first.home, first.tmp)
    unsure = set(points) & required
    if not args.points and not args.staging_only and not unsure:
        fails.append((0, ["no call between the plan and the commit was seen: the sweep no longer covers them"]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(sandboxes)) as pool:
        for point, (outcome, problems) in sorted(pool.map(one, points)):
            name = call_of[point].split(" ", 1)[0]
            key = outcome or "FAIL"
            outcomes[key] += 1
            by_call.setdefault(name, {}).setdefault(key, 0)
            by_call[name][key] += 1
            if outcome is None:
                fails.append((point, problems))
            if point in copy_writes:
                copy_write_outcomes[key] = copy_write_outcomes.get(key, 0) + 1
                if outcome != "rolled back" and outcome is not None:
                    fails.append((point, ["a failed write into a .new- copy did not end in a rollback: " + key]))
            if point in moves and outcome != "rolled back" and outcome is not None:
                fails.append((point, ["a failed rename did not end in a rollback: " + key]))
            elif point in unsure and outcome != "rolled back" and outcome is not None:
                fails.append((point, ["a failed call before the commit did not end in a rollback: " + key]))
            if args.verbose:
                print("#%d %s: %s" % (point, reference.key(point), key))

    # A file system without an atomic exchange refuses it with EINVAL: the run falls back to two
    # renames and still installs completely.
    exchanges = [p for p in points if call_of[p].split(" ")[0] in EXCHANGES]
    for point in exchanges:
        outcome = one(point, errno.EINVAL)[1][0]
        if outcome != "absorbed":
            fails.append((point, ["an exchange refused with EINVAL did not fall back to two renames: %s"
                                  % (outcome or "FAIL")]))

    print("installer: %s" % exe)
    if args.first_install:
        print("first install into an empty home; calls before the first one inside home: %d"
              % (expect.first_call_inside_home - 1))
    print("fault points: %d (ran %d)" % (total, len(points)))
    for key in ("rolled back", "absorbed", "absorbed, leftover", "FAIL"):
        print("  %-19s %d" % (key, outcomes[key]))
    print("by call:")
    for name in sorted(by_call):
        print("  %-16s %s" % (name, ", ".join("%s %d" % kv for kv in sorted(by_call[name].items()))))
    print("failed writes into .new- copies: %d (%s)" % (len(copy_writes), ", ".join(
        "%s %d" % kv for kv in sorted(copy_write_outcomes.items()))))
    print("exchanges refused with EINVAL, installed by two renames: %d" % len(exchanges))
    print("calls between the plan and the commit, each required to roll back: %d; let through: %s" % (
        len(unsure), ", ".join("%s %d" % (why, list(let_through.values()).count(why))
                               for why in sorted(set(let_through.values()))) or "none"))
    if unflushed:
        fails.append((0, ["not durable at exit 0:"] + unflushed[:10]))
    if not args.points and not copy_writes:
        fails.append((0, ["no write into a .new- copy was seen: the sweep no longer covers the copy"]))
    for point, problems in fails:
        print("FAIL #%d %s" % (point, reference.key(point) if point else ""))
        for problem in problems:
            print("    " + problem)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
