#!/usr/bin/env python3
"""The suite leaves nothing behind: `record` makes the suite's own temporary folder (the TMPDIR
of most tests) and lists, before the first test, the names that tests make in the shared
temporary folders (/tmp, TMPDIR, /dev/shm); `check`, after the last one, fails naming whatever is
left in the suite's folder and every listed name that is new. Only names that tests make are
listed, so what other programs on the machine do meanwhile does not count (another run of this
suite from another build tree at the same moment could).

Usage: leftovers.py record|check <listing file> <suite folder>
"""

import json
import os
import re
import shutil
import sys

# Every name a test makes directly in a shared temporary folder: sandboxes and scratch folders,
# the installer's staging folders, the simulated macOS configure's compiler checks, and the paths
# that the no-display and hostile-HOME checks hand to the installer.
NAMES = re.compile(r"^(installer-test-|gui-test-|faults-|run-faults-|run-kills-|run-signals-|concurrent-runs-"
                   r"|install-deps-|packer-test-|payload-rebuild-|shim-selfcheck-|previews-|SENVAR-Native-"
                   r"|(CMake|Check)\w*-[0-9a-f]{6}$|never-written$|caf\udce9$)")


def places():
    found = ["/tmp", "/dev/shm", os.environ.get("TMPDIR", "")]
    return sorted({os.path.realpath(p) for p in found if p.startswith("/") and os.path.isdir(p)})


def listing():
    names = []
    for place in places():
        try:
            entries = os.listdir(place)
        except OSError:
            continue
        names += [os.path.join(place, name) for name in entries if NAMES.match(name)]
    return sorted(names)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("record", "check"):
        sys.exit(__doc__.strip().splitlines()[-1])
    what, path, suite = sys.argv[1:]
    if what == "record":
        # A run that was stopped half-way left its folder: start afresh.
        shutil.rmtree(suite, ignore_errors=True)
        os.mkdir(suite)
        os.chmod(suite, 0o755)
        with open(path, "w") as f:
            json.dump(listing(), f)
        return 0
    with open(path) as f:
        before = set(json.load(f))
    os.remove(path)
    left = [os.path.join(suite, name) for name in sorted(os.listdir(suite))]
    shutil.rmtree(suite, ignore_errors=True)
    left += [name for name in listing() if name not in before]
    for name in left:
        print("left behind:", name)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
