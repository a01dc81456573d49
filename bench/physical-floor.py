#!/usr/bin/env python3
"""The physical floor of an install: the least work any installer of this payload does, each part
at its measured single-core rate, one after the other.

    physical-floor.py ARCHIVE INFLATERS [--folder DIR] [--rounds N]

ARCHIVE is a payload archive (such as build-bench/cases/code-200/backend.exe), INFLATERS the
benchmark's inflater measurement (build-bench/bench/bench-inflaters). The parts:

- inflate: ISA-L's best time over the archive's deflated entries, in memory (INFLATERS);
- SHA-256: libcrypto's (through hashlib) over that many bytes, in memory;
- write: that many bytes written in 1 MiB pieces into a new file in DIR (the targets' file system);
- flush: the fsync of that file and of DIR;
- deletion: the unlink of that file once it is on disk (what deleting the earlier items costs).

It prints each part's median over the rounds and their sum. Copies beside the targets, a staging
folder and the check after placement are no part of it: they are the installer's own choices.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

PIECE = 1 << 20


def inflate_seconds(archive, inflaters):
    output = subprocess.run([inflaters, archive, "5"], check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        words = line.split()
        if words and words[0] == "isa-l":
            return float(words[1]) / 1000
    sys.exit("the inflater measurement printed no isa-l line (built without ISA-L?)")


def payload_bytes(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(info.file_size for info in z.infolist())


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def one_round(folder, size, data):
    path = os.path.join(folder, "payload")
    parts = {}
    parts["SHA-256"] = timed(lambda: hashlib.sha256(data).digest())
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    view = memoryview(data)

    def write():
        for at in range(0, size, PIECE):
            os.write(fd, view[at:at + PIECE])

    parts["write"] = timed(write)
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    parts["flush"] = timed(lambda: (os.fsync(fd), os.fsync(folder_fd)))
    os.close(fd)
    os.sync()
    parts["deletion"] = timed(lambda: os.unlink(path))
    os.fsync(folder_fd)
    os.close(folder_fd)
    return parts


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("archive")
    parser.add_argument("inflaters")
    parser.add_argument("--folder", default=None, help="where to write (default: a new folder in TMPDIR)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args(argv)

    size = payload_bytes(args.archive)
    data = os.urandom(size)
    rounds = []
    with tempfile.TemporaryDirectory(dir=args.folder) as folder:
        for _ in range(args.rounds):
            rounds.append(one_round(folder, size, data))
    parts = {"inflate (ISA-L)": inflate_seconds(args.archive, args.inflaters)}
    for name in rounds[0]:
        parts[name] = statistics.median(r[name] for r in rounds)

    print(f"{size / 1e6:.1f} MB of payload, median of {args.rounds} rounds (inflate: best of 5)")
    for name, seconds in parts.items():
        print(f"  {name:16s} {seconds * 1000:8.1f} ms  {size / 1e6 / seconds:8.0f} MB/s")
    print(f"  {'physical floor':16s} {sum(parts.values()) * 1000:8.1f} ms")


if __name__ == "__main__":
    main(sys.argv[1:])
