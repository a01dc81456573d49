#!/usr/bin/env python3
"""Checks the fault shim against coreutils and Python before trusting it with the installer.

Usage: shim_selfcheck.py <libfault_shim.so> <threaded_writers>
Exits 0 when every check holds, 1 otherwise.
"""

import os
import re
import subprocess
import sys
import tempfile

from testlib import shim_environment, wait_until

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


class Shim:
    def __init__(self, library, work):
        self.library = library
        self.work = work

    def run(self, argv, prefix, nth=0, cwd=None, errno=None):
        """Runs argv under the shim; returns (exit status, stderr, count, log lines)."""
        count_file = os.path.join(self.work, "count")
        log_file = os.path.join(self.work, "log")
        for f in (count_file, log_file):
            if os.path.exists(f):
                os.remove(f)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
               **shim_environment(self.library, FAULT_PREFIX=prefix, FAULT_NTH=str(nth),
                                  FAULT_COUNT_FILE=count_file, FAULT_LOG=log_file)}
        if errno is not None:
            env["FAULT_ERRNO"] = str(errno)
        p = subprocess.run(argv, cwd=cwd or self.work, env=env, capture_output=True, text=True)
        count = int(open(count_file).read()) if os.path.exists(count_file) else None
        log = open(log_file).read().splitlines() if os.path.exists(log_file) else []
        return p.returncode, p.stderr, count, log

    def run_keyed(self, argv, prefix, **settings):
        """Runs argv under the shim with its key log and reached file; returns (exit status, stdout,
        keys in the order of the calls, reached lines)."""
        key_log = os.path.join(self.work, "keys")
        reached = os.path.join(self.work, "reached")
        for f in (key_log, reached):
            if os.path.exists(f):
                os.remove(f)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
               **shim_environment(self.library, FAULT_PREFIX=prefix, FAULT_KEY_LOG=key_log,
                                  FAULT_REACHED_FILE=reached, **settings)}
        p = subprocess.run(argv, cwd=self.work, env=env, capture_output=True, text=True)
        keys = [line.split(" ", 1)[1] for line in open(key_log).read().splitlines()] if os.path.exists(key_log) else []
        hits = open(reached).read().splitlines() if os.path.exists(reached) else []
        return p.returncode, p.stdout, keys, hits


def make_tree(root):
    os.makedirs(os.path.join(root, "a", "b"))
    for rel, text in (("a/b/f.txt", "deep\n"), ("a/g.txt", "mid\n"), ("top.txt", "top\n" * 5000)):
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)


def snapshot(root):
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            out[rel] = open(path, "rb").read() if os.path.isfile(path) else None
    return out


def log_paths(lines):
    """The path fields of log lines; two-path entries give both paths."""
    paths = []
    for line in lines:
        index, name, rest = line.split(" ", 2)
        paths.extend(rest.split(" -> ") if name in ("rename", "renameat", "renameat2", "link", "linkat",
                                                    "copy_file_range", "sendfile", "sendfile64") else [rest])
    return paths


def check_keys_under_threads(shim, writers, folder):
    """Two threads write a file each, interleaving differently on every run: a key names the same
    call in every run, an index does not, and a key that no call has is reported as never reached."""
    threads, writes = 2, 40
    argv = [writers, folder, str(threads), str(writes)]

    def fresh(**settings):
        subprocess.run(["rm", "-rf", folder], check=True)
        os.mkdir(folder)
        return shim.run_keyed(argv, folder, **settings)

    rc, out, keys, _ = fresh()
    # Each file's writes are keyed write#1..write#N in the order they came, whichever thread came between.
    masked = [os.path.join(folder, "t%d.new-<id>" % t) for t in range(threads)]
    in_order = all([k for k in keys if k.startswith("write#") and k.endswith(" " + m)]
                   == ["write#%d %s" % (n, m) for n in range(1, writes + 1)] for m in masked)
    check(rc == 0 and out == "" and len(keys) == threads * (writes + 1) and in_order,
          "under %d threads each file's writes are keyed by their own occurrence, the run's identifier masked"
          % threads)

    # The same index is a different call from run to run; stop as soon as two runs disagree.
    middle = threads * writes // 2
    at_middle = set()
    for attempt in range(12):
        rc, out, _, _ = fresh(FAULT_NTH=str(middle))
        at_middle.add(out)
        if len(at_middle) > 1:
            break
    check(len(at_middle) > 1, "FAULT_NTH=%d fails a different call from run to run (%d runs): %s"
          % (middle, attempt + 1, sorted(at_middle)))

    key = "write#%d %s" % (writes // 2, masked[1])
    failed = [fresh(FAULT_FAIL_KEY=key) for _ in range(5)]
    check(all(r[1] == "t1 write %d failed\n" % (writes // 2) and r[0] == 0 for r in failed),
          "FAULT_FAIL_KEY fails that call in each of 5 runs: %s" % sorted({r[1] for r in failed}))
    check(all(len(r[3]) == 1 and re.match(r"^fail \d+ %s$" % re.escape(key), r[3][0]) for r in failed),
          "the reached file names the keyed point once, with its index")

    key = "write#%d %s" % (writes // 4, masked[0])
    sizes = set()
    for _ in range(5):
        rc, _, _, hits = fresh(FAULT_KILL_KEY=key)
        names = [n for n in os.listdir(folder) if n.startswith("t0.new-")]
        sizes.add((rc, os.path.getsize(os.path.join(folder, names[0])) if names else None, len(hits)))
    check(sizes == {(-9, writes // 4 - 1, 1)},
          "FAULT_KILL_KEY kills before that call in each of 5 runs (status, bytes in t0, reached): %s" % sorted(sizes))

    away = os.path.join(folder, "marker-away")
    marker = os.path.join(folder, "marker")
    subprocess.run(["rm", "-rf", folder], check=True)
    os.mkdir(folder)
    with open(marker, "w") as f:
        f.write("mine\n")
    rc, _, _, hits = shim.run_keyed(argv, folder, FAULT_SWAP_KEY="write#3 " + masked[1], FAULT_SWAP_PATH=marker,
                                    FAULT_SWAP_AWAY=away, FAULT_SWAP_LINK="/")
    check(rc == 0 and os.path.islink(marker) and os.path.isfile(away) and [h.split(" ")[0] for h in hits] == ["swap"],
          "FAULT_SWAP_KEY swaps before that call")

    # A pause by key holds the run at that call until the test lets it go on.
    pause_file = os.path.join(shim.work, "paused")
    subprocess.run(["rm", "-rf", folder], check=True)
    os.mkdir(folder)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           **shim_environment(shim.library, FAULT_PREFIX=folder, FAULT_PAUSE_KEY="write#5 " + masked[0],
                              FAULT_PAUSE_FILE=pause_file)}
    paused = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
    held = wait_until(lambda: os.path.exists(pause_file) and open(pause_file).read())
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in sorted(os.listdir(folder))]
    if os.path.exists(pause_file):
        os.remove(pause_file)
    held_at_t0 = held is not None and re.match(r"^%s/t0\.new-[0-9a-f]{32}\n$" % re.escape(folder), held)
    check(paused.wait(timeout=60) == 0 and held_at_t0 and sizes[0] == 4,
          "FAULT_PAUSE_KEY holds the run before that call: %r, sizes %s" % (held, sizes))

    unknown = "write#%d %s" % (writes + 1, masked[0])
    rc, out, _, hits = fresh(FAULT_FAIL_KEY=unknown, FAULT_KILL_KEY="write#1 " + os.path.join(folder, "t9.new-<id>"))
    check(rc == 0 and out == "" and hits == [], "keys that no call has fail and kill nothing, and are not reached")
    rc, out, _, hits = fresh(FAULT_FAIL_KEY="write#1 " + masked[0], FAULT_KILL_KEY=unknown)
    check(rc == 0 and out == "t0 write 1 failed\n" and [h.split(" ")[0] for h in hits] == ["fail"],
          "of two keyed points, only the one that came is reached")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: shim_selfcheck.py <libfault_shim.so> <threaded_writers>")
    library = os.path.realpath(sys.argv[1])
    writers = os.path.realpath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="shim-selfcheck-") as tmp:
        tmp = os.path.realpath(tmp)
        work = os.path.join(tmp, "work")
        inside = os.path.join(tmp, "in")
        outside = os.path.join(tmp, "in2")  # shares the prefix's leading text, must not match
        for d in (work, inside, outside):
            os.makedirs(d)
        shim = Shim(library, work)
        src = os.path.join(inside, "src")
        make_tree(src)
        make_tree(os.path.join(outside, "src"))
        copy_argv = ["cp", "-R", src, os.path.join(inside, "dst")]

        def fresh_copy(nth):
            subprocess.run(["rm", "-rf", os.path.join(inside, "dst")], check=True)
            return shim.run(copy_argv, inside, nth)

        # Counting is stable and only sees the prefix.
        runs = [fresh_copy(0) for _ in range(3)]
        counts = [r[2] for r in runs]
        check(runs[0][0] == 0 and runs[0][1] == "", "cp -R runs cleanly under the shim in counting mode")
        check(counts[0] is not None and counts[0] > 0 and len(set(counts)) == 1,
              "cp -R gives the same non-zero count on every run: %s" % counts)
        check(len(runs[0][3]) == counts[0], "the log has one line per counted call")
        check([int(line.split(" ", 1)[0]) for line in runs[0][3]] == list(range(1, counts[0] + 1)),
              "log indices run 1..N in order")
        check(all(p == inside or p.startswith(inside + "/") for p in log_paths(runs[0][3])),
              "every logged path lies under the prefix")
        check(any(line.split(" ")[1] in ("write", "copy_file_range") for line in runs[0][3]),
              "fd-based calls on files opened under the prefix are counted")

        rc, err, count, log = shim.run(["cp", "-R", os.path.join(outside, "src"), os.path.join(outside, "dst")], inside)
        check(rc == 0 and count == 0 and log == [],
              "calls on a sibling folder that shares the prefix text are not counted")
        rc, err, count, log = shim.run(["cp", os.path.join(outside, "src", "top.txt"), os.path.join(outside, "x")],
                                       "/nonexistent")
        check(rc == 0 and count == 0, "an unrelated prefix counts nothing")

        # Relative paths against the cwd, *at calls against their dirfd.
        rc, err, count, log = shim.run(["mkdir", "-p", "r/s/t"], inside, cwd=inside)
        check(rc == 0 and any(line.endswith(" " + os.path.join(inside, "r/s/t")) for line in log),
              "relative paths are resolved against the cwd: mkdir -p logs %s/r/s/t" % inside)
        rc, err, count, log = shim.run(["rm", "-r", "r"], inside, cwd=inside)
        deep = [line for line in log if line.endswith(" " + os.path.join(inside, "r/s/t"))]
        check(rc == 0 and any(line.split(" ")[1].endswith("at") for line in deep),
              "*at calls are resolved against their dirfd: rm -r logs an *at call on r/s/t")

        # Failing each call in turn.
        total = counts[0]
        outcomes = [fresh_copy(n) for n in range(1, total + 1)]
        visible = [n for n, r in enumerate(outcomes, 1) if r[0] != 0 or r[1] != ""]
        check(len(visible) > 0,
              "failing calls of cp -R makes it report an error for %d of %d points" % (len(visible), total))
        check(all(r[2] is not None and r[2] > 0 for r in outcomes), "a faulted run still writes its count")
        rc, err, count, log = fresh_copy(total + 1)
        check(rc == 0 and err == "" and snapshot(src) == snapshot(os.path.join(inside, "dst")),
              "FAULT_NTH past the last call changes nothing")

        mkdir_index = next((int(line.split(" ")[0]) for line in runs[0][3]
                            if line.split(" ")[1].startswith("mkdir")), 0)
        rc, err, _, _ = fresh_copy(mkdir_index)
        check(mkdir_index > 0 and rc != 0 and "Permission denied" in err, "a failed mkdir reports EACCES")

        target = os.path.join(inside, "zeros")
        dd = ["dd", "if=/dev/zero", "of=" + target, "bs=1024", "count=5", "status=none"]
        rc, err, count, log = shim.run(dd, inside)
        writes = [line for line in log if line.split(" ")[1] == "write"]
        check(rc == 0 and len(writes) == 5 and all(line.endswith(" " + target) for line in writes),
              "dd's five writes are counted on the fd's path")
        rc, err, _, _ = shim.run(dd, inside, nth=int(writes[2].split(" ")[0]) if writes else 0)
        check(rc != 0 and "Input/output error" in err, "a failed write reports EIO")
        rc, err, _, _ = shim.run(dd, inside, nth=int(writes[2].split(" ")[0]) if writes else 0, errno=28)
        check(rc != 0 and "No space left" in err, "FAULT_ERRNO overrides the error")
        with open(target, "wb") as f:
            f.write(bytes(5 * 1024))
        rc, err, count, log = shim.run(["dd", "if=" + target, "of=/dev/null", "bs=1024", "status=none"], inside)
        check(rc == 0 and sum(line.split(" ")[1] == "read" for line in log) == 6
              and not any(" write " in line for line in log),
              "reads of a file under the prefix count, writes to /dev/null do not")

        # Threads: the counter must neither lose nor repeat an index.
        threaded = ("import threading, sys\n"
                    "def work(k):\n"
                    "    for i in range(200):\n"
                    "        with open('%s/t%%d' %% k, 'w') as f: f.write('x')\n"
                    "ts = [threading.Thread(target=work, args=(k,)) for k in range(8)]\n"
                    "[t.start() for t in ts]; [t.join() for t in ts]\n") % inside
        results = [shim.run([sys.executable, "-c", threaded], inside) for _ in range(2)]
        check(all(r[0] == 0 for r in results) and results[0][2] == results[1][2]
              and [int(line.split(" ", 1)[0]) for line in results[0][3]] == list(range(1, results[0][2] + 1)),
              "8 threads give a stable count (%s) and gap-free indices" % [r[2] for r in results])

        rc, err, count, log = shim.run([sys.executable, "-c",
                                        "import os; open('%s/top.txt').close(); os._exit(0)" % src], inside)
        check(rc == 0 and count is not None and count >= 1, "_exit still writes the count (%s)" % count)

        check_keys_under_threads(shim, writers, os.path.join(tmp, "threads"))

    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
