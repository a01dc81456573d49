#!/usr/bin/env python3
"""The suite leaves nothing behind. `record`, before the first test, makes the suite's own
temporary folders (the TMPDIR of the tests) and lists the few names that tests may make directly
in the shared ones (/tmp, /dev/shm, the caller's TMPDIR); `check`, after the last test, fails
naming whatever is left in the suite's folders and every such name that is new, and removes the
folders. Only those names are listed, so what other programs on the machine do meanwhile does not
count.

Usage: leftovers.py record|check <listing file> <suite folder>...
"""

import json
import os
import re
import shutil
import sys

# The installer's staging folders (a run with TMPDIR unset stages in /tmp), and the paths that the
# no-display and hostile-HOME checks hand to the wizard, which must never appear.
NAMES = re.compile(r"^(SENVAR-Native-|never-written$|caf\udce9$)")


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
    if len(sys.argv) < 4 or sys.argv[1] not in ("record", "check"):
        sys.exit(__doc__.strip().splitlines()[-1])
    what, path, suites = sys.argv[1], sys.argv[2], sorted(set(sys.argv[3:]))
    if what == "record":
        for suite in suites:
            # A run stopped half-way left its folder: start afresh.
            shutil.rmtree(suite, ignore_errors=True)
            os.mkdir(suite)
            os.chmod(suite, 0o755)
        with open(path, "w") as f:
            json.dump(listing(), f)
        return 0
    with open(path) as f:
        before = set(json.load(f))
    os.remove(path)
    left = []
    for suite in suites:
        left += [os.path.join(suite, name) for name in sorted(os.listdir(suite))]
        shutil.rmtree(suite, ignore_errors=True)
    left += [name for name in listing() if name not in before]
    for name in left:
        print("left behind:", name)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
