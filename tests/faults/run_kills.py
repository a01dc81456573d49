#!/usr/bin/env python3
"""Kills an install (SIGKILL, through the fault shim) at each of its mutating filesystem calls in
turn, and checks what a crash or a power cut at that instant leaves:
  (a) every target holds a whole item, the one from before the run or the new one (none at all for
      a first install), never a mix or a part;
  (b) a next run that fails right after its recovery (its first write of a journal of its own is
      failed) leaves the four items all of one version: all earlier ones (none, for a first install)
      when the killed run had not recorded its commit, all new ones when it had;
  (c) the run after that, unfaulted, ends 0 with all four items new and nothing left beside them or
      in the temporary folder: it has recovered what the killed run left.

Usage: run_kills.py [-j JOBS] [--points 5,17] [-v] [--scenario NAME] [--refuse-exchange]
                    <installer-executable> <libfault_shim.so>

--refuse-exchange: every run, the killed one and those after it, finds no atomic exchange (refused
with EINVAL, as on FUSE, NFS or exFAT) and replaces by two renames; a target may then be missing
for a moment, with its item whole beside it, but never holds part of an item.

Scenarios (all by default):
  reinstall      over an earlier version that differs from the payload in every item
  first install  into an empty home
  rollback       a reinstall whose verification after placement fails (the last read of an installed
                 file is failed), killed at each mutating call of its rollback
  recovery       the run after a dead one: a reinstall on a file system without atomic exchange
                 (refused with EINVAL), killed between its two renames, left the VST3 bundle under
                 its .old- name, every .new- copy and its staging folder; the next run, which must
                 put that bundle back, is killed at each of its mutating calls up to its own first
                 copy (the rest is a reinstall). Its targets may also still hold what the dead run left.

Mutating calls are those that change a name or the bytes or mode of a file, the opens that create a
file, and the flushes between them. Each is chosen on a counting run's log and killed by its key (see
run_faults.Reference), as are the faults that set a scenario up; a point its run never reached fails.
Exits 1 if any kill point fails, else 0.
"""

import argparse
import concurrent.futures
import errno
import json
import os
import re
import shutil
import sys
import tempfile
import time

from run_faults import (EXCHANGES, FLUSHES, IDENTIFIER, Reference, SetupError, Sandbox, VST3_FOLDER, copy_tree,
                        describe_difference, make_writable, output_problem, readable, tree_state)

CHANGING = {"mkdir", "mkdirat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "remove",
            "chmod", "fchmodat", "fchmod", "utime", "utimes", "lutimes", "utimensat", "futimens", "futimes",
            "truncate", "truncate64", "ftruncate", "ftruncate64", "write", "pwrite", "pwrite64", "writev",
            "pwritev", "copy_file_range", "sendfile", "sendfile64", "symlink", "symlinkat", "link", "linkat",
            "creat", "creat64", "fsync", "fdatasync", "syncfs",
            # macOS (fault_shim_darwin.c)
            "renamex_np", "renameatx_np", "copyfile", "fcopyfile", "clonefile", "clonefileat", "fclonefileat",
            "fullfsync", "barrierfsync"}
OPENS = {"open", "open64", "openat", "openat64", "__open_2", "__open64_2", "__openat_2", "__openat64_2",
         "fopen", "fopen64"}
TARGETS = {"VST3 bundle": VST3_FOLDER + "/Torvel Quenix Lite.vst3",
           "AU bundle": "Library/Audio/Plug-Ins/Components/Torvel Quenix Lite.component",
           "instructions": "Library/Application Support/SENVAR/TORVEL QUENIX Lite/Instructions",
           "notices": "Library/Application Support/SENVAR/TORVEL QUENIX Lite/THIRD_PARTY_NOTICES.txt"}
SCENARIOS = ("reinstall", "first install", "rollback", "recovery")
JOURNAL = re.compile(r"(^|/)Torvel Quenix Lite\.journal-[0-9a-f]{32}$")
# The next run's own journal is the first thing it writes after its recovery, which only reads journals.
FAIL_AFTER_RECOVERY = {"FAULT_FAIL_MATCHING": "write .journal-"}


def commit_point(calls):
    """The index of the rename that publishes the run's commit record: the one rename onto a journal
    name (the plan's copies are written under their names). None when the run never commits."""
    for line in calls:
        index, name, rest = line.split(" ", 2)
        if name in ("rename", "renameat") and " -> " in rest and JOURNAL.search(rest.split(" -> ")[1]):
            return int(index)
    return None


def recorded_commit(root):
    """True when a journal below root records that its run committed; one cut short by the kill records
    nothing."""
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if JOURNAL.search(path):
                with open(path, encoding="utf-8") as f:
                    try:
                        record = json.load(f)
                    except ValueError:
                        continue
                    if record.get("committed") is True:
                        return True
    return False


def item(home_state, relative):
    """The part of a tree_state that is one item, keyed relative to the item; None when absent."""
    if relative not in home_state:
        return None
    prefix = relative + "/"
    return {("." if p == relative else p[len(prefix):]): v for p, v in home_state.items()
            if p == relative or p.startswith(prefix)}


def age(home):
    """Makes an installed home an earlier version: every item changed, one file more in each folder."""
    for relative in TARGETS.values():
        path = os.path.join(home, relative)
        if os.path.isdir(path):
            with open(os.path.join(path, "from-the-earlier-version.txt"), "w") as f:
                f.write("earlier\n")
            for folder, _, files in os.walk(path):
                for name in files[:1]:
                    with open(os.path.join(folder, name), "ab") as f:
                        f.write(b"earlier\n")
        else:
            with open(path, "ab") as f:
                f.write(b"earlier\n")


def mutating_points(calls):
    """Indices of the calls that change something: the changing calls and the opens that create."""
    parsed = [line.split(" ", 2) for line in calls]
    written = {rest.split(" -> ")[-1] for _, name, rest in parsed if name in CHANGING - set(FLUSHES)}
    created, points = set(), []
    for index, name, rest in parsed:
        path = rest.split(" -> ")[-1]
        if name in CHANGING or (name in OPENS and path in written and path not in created):
            points.append(int(index))
            if name in OPENS:
                created.add(path)
    return points


class Scenario:
    def __init__(self, name, exe, shim, base, refuse_exchange=False):
        self.name = name
        self.refuse_exchange = refuse_exchange
        self.base_env = {"FAULT_EXCHANGE_ERRNO": str(errno.EINVAL)} if refuse_exchange else {}
        first = Sandbox(exe, shim, base)
        self.sandbox = first

        # The new items, from a clean first install.
        if first.run(self.env())[0] != 0:
            raise SetupError("the first install failed")
        self.installed_home = tree_state(first.home)
        self.new = {k: item(self.installed_home, v) for k, v in TARGETS.items()}
        if None in self.new.values():
            raise SetupError("the first install did not place every item")

        if name == "first install":
            shutil.rmtree(first.home)
            os.mkdir(first.home)
        else:
            age(first.home)
        self.pristine = os.path.join(base, "pristine-" + name.replace(" ", "-"))
        copy_tree(first.home, self.pristine)
        before = tree_state(self.pristine)
        self.old = {k: item(before, v) for k, v in TARGETS.items()}
        if name != "first install" and (None in self.old.values() or any(self.old[k] == self.new[k] for k in TARGETS)):
            raise SetupError("the earlier version does not differ from the new one in every item")
        self.left = dict(self.old)
        self.fault = {}
        self.dead_run = None
        if name == "recovery":
            self.leave_a_dead_run(base)

        # A clean run over the pristine home gives the tree every recovery must end with: the
        # installed items and the folders on the way to them, nothing else.
        self.reset(first)
        if first.run(self.env())[0] != 0:
            raise SetupError("a clean %s failed" % name)
        self.recovered_home = tree_state(first.home)

        self.fault = {}
        self.log = os.path.join(base, "calls-%s.log" % name.replace(" ", "-"))
        calls = self.count()
        if name == "rollback":
            self.fault = {"FAULT_FAIL_KEY": self.reference.key(self.last_read_of_an_installed_file(calls))}
            calls = self.count(expect_status=3)
            failed_at = self.reference.point_of(self.fault["FAULT_FAIL_KEY"])
            self.points = [p for p in mutating_points(calls) if p > failed_at]
        else:
            self.points = mutating_points(calls)
        if name == "recovery":
            # Up to the first call on a sibling of the recovering run's own: the rest is a reinstall.
            dead = self.dead_ids
            own = next((int(line.split(" ", 1)[0]) for line in calls
                        if any(i not in dead for i in re.findall(r"\.(?:new|old)-([0-9a-f]{32})", line))), None)
            if own is None:
                raise SetupError("the recovering run made no sibling of its own")
            self.points = [p for p in self.points if p <= own]
        self.commit_at = commit_point(calls)
        self.call_of = {int(line.split(" ", 1)[0]): readable(line.split(" ", 1)[1], first.root) for line in calls}

    def env(self, extra=None):
        """The shim's settings for one run; None runs without the shim."""
        merged = dict(self.base_env, **(extra or {}))
        return merged or None

    def leave_a_dead_run(self, base):
        """Makes every run of this scenario start from what a run killed between its two renames
        leaves. The dead run is run again before each one, rather than its result copied: its
        journal knows the earlier items by their inodes, which a copy would not keep."""
        self.log = os.path.join(base, "calls-dead-run.log")
        vst3 = self.sandbox.home + "/" + TARGETS["VST3 bundle"]
        exchange = next(int(line.split(" ", 1)[0]) for line in self.count()
                        if line.split(" ")[1] in EXCHANGES and line.endswith(" -> " + vst3))
        self.fault = {"FAULT_FAIL_KEY": self.reference.key(exchange), "FAULT_ERRNO": str(errno.EINVAL)}
        aside = next(int(line.split(" ", 1)[0]) for line in self.count()
                     if line.split(" ")[1] in ("rename", "renameat")
                     and line.split(" ", 2)[2].startswith(vst3 + " -> "))
        self.dead_run = dict(self.fault, FAULT_KILL_KEY=self.reference.key(aside + 1))
        self.fault = {}
        self.reset(self.sandbox)
        left = tree_state(self.sandbox.home)
        # Its staging folder is gone already: a run deletes it once the copies are made. Dead runs'
        # staging folders are left by the kills before that point.
        if item(left, TARGETS["VST3 bundle"]) is not None:
            raise SetupError("the killed run did not leave the VST3 bundle aside")
        self.left = {k: item(left, v) for k, v in TARGETS.items()}

    def reset(self, sandbox):
        """The start of one run; returns the run identifiers already on disk."""
        sandbox.reset(self.pristine)
        if self.dead_run is not None:
            status = sandbox.run(self.env(self.dead_run))[0]
            if status != -9:
                raise SetupError("the run to be killed between its renames was not killed: %s" % (status,))
        return set(IDENTIFIER.findall(" ".join(tree_state(sandbox.home)) + " ".join(os.listdir(sandbox.tmp))))

    def count(self, expect_status=0):
        """Runs the scenario's run under its fault and logs it: its calls, which self.reference keys."""
        keys = self.log + ".keys"
        Reference.clear(self.log, keys)
        self.dead_ids = self.reset(self.sandbox)
        status = self.sandbox.run(self.env(dict(self.fault, **Reference.settings(self.log, keys))))[0]
        if status != expect_status:
            raise SetupError("the counting run of the %s ended %s, not %d" % (self.name, status, expect_status))
        self.reference = Reference(self.log, keys, self.sandbox.root)
        return self.reference.calls

    def last_read_of_an_installed_file(self, calls):
        inside = [self.sandbox.home + "/" + t for t in TARGETS.values()]
        reads = [int(line.split(" ", 1)[0]) for line in calls
                 if line.split(" ")[1] in OPENS
                 and any(line.split(" ", 2)[2] == t or line.split(" ", 2)[2].startswith(t + "/") for t in inside)]
        if not reads:
            raise SetupError("no read of an installed file to fail")
        return reads[-1]

    def whole_problems(self, killed, what):
        problems = []
        for name, relative in TARGETS.items():
            state = item(killed, relative)
            if state is None and (self.refuse_exchange or (self.left[name] is None and self.old[name] is not None)):
                # Missing between two renames, or as the dead run left it: an item must be whole aside.
                folder, base_name = os.path.split(relative)
                aside = [p for p in killed if os.path.dirname(p) == folder
                         and re.match(re.escape(base_name) + r"\.(old|new)-", os.path.basename(p))]
                wanted = [self.old[name]] + ([self.new[name]] if self.refuse_exchange else [])
                if self.old[name] is not None and not any(item(killed, p) in wanted for p in aside):
                    problems.append("%s the %s is missing and its earlier item is lost" % (what, name))
            elif state not in (self.old[name], self.new[name], self.left[name]):
                problems.append("%s the %s is %s" % (what, name, "missing" if state is None else
                                                     "neither the earlier nor the new item"))
        return problems

    @staticmethod
    def journal_left(root):
        return any(JOURNAL.search(os.path.join(folder, name)) for folder, _, files in os.walk(root) for name in files)

    def check(self, sandbox, point):
        """Kills one run at point, fails the next right after its recovery, then runs one more;
        returns the problems."""
        self.reset(sandbox)
        status, out, err = sandbox.run(self.env(dict(self.fault, FAULT_KILL_KEY=self.reference.key(point))))
        problems = output_problem(out, err)
        if status != -9:
            problems.append("the run was not killed (status %s)" % (status,))
        problems += self.whole_problems(tree_state(sandbox.home), "after the kill")

        # A kill at the publishing rename itself comes before the call: not committed yet.
        forward = self.commit_at is not None and point > self.commit_at
        if forward != recorded_commit(sandbox.home) and (not forward or self.journal_left(sandbox.home)):
            problems.append("the journal left %s a commit" % ("does not record" if forward else "records"))
        status, out, err = sandbox.run(self.env(FAIL_AFTER_RECOVERY))
        problems += output_problem(out, err)
        if status != 3:
            problems.append("the run failed after its recovery ended %s" % (status,))
        recovered = tree_state(sandbox.home)
        expected = self.new if forward else self.old
        mixed = [name for name, relative in TARGETS.items() if item(recovered, relative) != expected[name]]
        if mixed:
            problems.append("after a recovery %s, not %s: %s" % (
                "forward" if forward else "back", "new" if forward else "earlier", ", ".join(mixed)))

        status, out, err = sandbox.run(self.env())
        problems += output_problem(out, err)
        if status != 0:
            problems.append("the next run ended %s" % (status,))
        home, tmp = tree_state(sandbox.home), tree_state(sandbox.tmp)
        problems += describe_difference("after the next run, home", self.recovered_home, home)
        if tmp != {".": tmp["."]}:
            held = sorted(p for p in tmp if "/" not in p and p != ".")
            problems.append("after the next run, tmp holds " + ", ".join(held[:4]))
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("exe")
    parser.add_argument("shim")
    parser.add_argument("-j", "--jobs", type=int, default=1)
    parser.add_argument("--points", help="comma-separated kill indices to run instead of all")
    parser.add_argument("--scenario", action="append", choices=SCENARIOS)
    parser.add_argument("--refuse-exchange", action="store_true")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    exe, shim = os.path.realpath(args.exe), os.path.realpath(args.shim)

    base = os.path.realpath(tempfile.mkdtemp(prefix="run-kills-"))
    failed = 0
    try:
        for name in args.scenario or SCENARIOS:
            started = time.time()
            try:
                scenario = Scenario(name, exe, shim, base, args.refuse_exchange)
            except SetupError as e:
                print("%s: %s" % (name, e))
                failed += 1
                continue
            points = scenario.points
            if args.points:
                points = [p for p in points if str(p) in args.points.split(",")]
            sandboxes = [Sandbox(exe, shim, base) for _ in range(max(1, args.jobs))]
            free = list(sandboxes)

            def one(point):
                sandbox = free.pop()
                try:
                    return point, scenario.check(sandbox, point)
                finally:
                    free.append(sandbox)

            fails = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=len(sandboxes)) as pool:
                for point, problems in sorted(pool.map(one, points)):
                    if problems:
                        fails.append((point, problems))
                    if args.verbose:
                        print("#%d %s: %s" % (point, scenario.reference.key(point), "; ".join(problems) or "ok"))
            by_call = {}
            for point in points:
                call = scenario.call_of[point].split(" ", 1)[0]
                by_call[call] = by_call.get(call, 0) + 1
            print("%s%s: %d kill points, %d failed (%.1f s)%s" % (
                name, ", exchange refused" if args.refuse_exchange else "", len(points), len(fails),
                time.time() - started, "; fault at %s" % scenario.fault["FAULT_FAIL_KEY"] if scenario.fault else ""))
            print("  by call: " + ", ".join("%s %d" % kv for kv in sorted(by_call.items())))
            forward = sum(1 for p in points if scenario.commit_at is not None and p > scenario.commit_at)
            print("  after recovery: %d all earlier, %d all new" % (len(points) - forward, forward))
            for point, problems in fails:
                print("FAIL #%d %s" % (point, scenario.reference.key(point)))
                for problem in problems:
                    print("    " + problem)
            failed += len(fails)
            for sandbox in sandboxes + [scenario.sandbox]:
                sandbox.remove()
    finally:
        make_writable(base)
        shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
