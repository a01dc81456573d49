#!/usr/bin/env python3
"""/UNINSTALL under every kill and every fault: the real executable removes an installation with
a neighbour plug-in beside it, killed (SIGKILL, as a crash or a power cut leaves it) or failed
(EIO) at each call it makes in turn. After a kill, the next run's recovery (an install made to
fail just after it) must leave all four items as they were or none of them; a failed call must
end with status 0 and none left, or status 3 with all four as they were. Either way the next
/UNINSTALL then ends with 0, none of the four and nothing of the runs' making left, and the
neighbour untouched. Each call is addressed by its key in a counting run's log (see
run_faults.Reference); a call its run never reached fails.

Usage: run_uninstall.py <installer> <fault shim>
"""

import os
import shutil
import sys
import tempfile

from run_faults import VST3_FOLDER, Reference, Sandbox, SetupError, output_problem, tree_state
from run_kills import FAIL_AFTER_RECOVERY, TARGETS, item
from testlib import copy_tree, leftovers

NEIGHBOUR = VST3_FOLDER + "/Other Synth.vst3"


class Removal(Sandbox):
    def __init__(self, exe, shim, base):
        super().__init__(exe, shim, base)
        self.uninstalling = True

    def argv(self):
        vst3 = "/VST3DIR=" + os.path.join(self.home, VST3_FOLDER)
        return [self.exe, "/UNINSTALL", vst3] if self.uninstalling else [self.exe, "/S", "/ACCEPTLICENSE", vst3]

    def as_install(self, fault_env=None):
        self.uninstalling = False
        try:
            return self.run(fault_env)
        finally:
            self.uninstalling = True


def items(state):
    return {name: item(state, relative) for name, relative in TARGETS.items()}


def main():
    exe, shim = (os.path.realpath(a) for a in sys.argv[1:3])
    base = os.path.realpath(tempfile.mkdtemp(prefix="run-uninstall-"))
    problems = []
    try:
        box = Removal(exe, shim, base)
        pristine = os.path.join(base, "pristine")
        if box.as_install()[0] != 0:
            print("FAILED: the installation to remove could not be made")
            return 1
        os.makedirs(os.path.join(box.home, NEIGHBOUR, "Contents"))
        with open(os.path.join(box.home, NEIGHBOUR, "Contents", "Info.plist"), "w") as f:
            f.write("another plug-in\n")
        copy_tree(box.home, pristine)
        installed = tree_state(box.home)
        before, neighbour = items(installed), item(installed, NEIGHBOUR)

        log, keys = os.path.join(base, "calls"), os.path.join(base, "keys")
        calls = box.run(dict(Reference.settings(log, keys), FAULT_NTH="0", FAULT_COUNT_FILE=os.path.join(base, "count")))
        with open(os.path.join(base, "count")) as f:
            count = int(f.read())
        try:
            reference = Reference(log, keys, box.root)
        except SetupError as e:
            print("FAILED: %s" % e)
            return 1
        if calls[0] != 0 or count < 10 or len(reference.keys) != count:
            print("FAILED: the counting run ended %s after %d calls, %d logged" % (calls[0], count, len(reference.keys)))
            return 1

        def settle(label):
            status, out, err = box.run()
            state = tree_state(box.home)
            found = [label + ": " + p for p in output_problem(out, err)]
            if status != 0 or any(items(state).values()):
                found.append("%s: the next removal ended %s with %s left" % (
                    label, status, [n for n, v in items(state).items() if v]))
            if item(state, NEIGHBOUR) != neighbour:
                found.append(label + ": the neighbour plug-in changed")
            if leftovers(box.root):
                found.append("%s: left %s" % (label, leftovers(box.root)))
            return found

        for point in range(1, count + 1):
            key = reference.key(point)
            label = "kill at %d (%s)" % (point, key)
            box.reset(pristine)
            status = box.run({"FAULT_KILL_KEY": key})[0]
            if status != -9:
                problems.append("%s: ended %s, not by the kill" % (label, status))
            box.as_install(FAIL_AFTER_RECOVERY)
            recovered = items(tree_state(box.home))
            if recovered != before and any(recovered.values()):
                problems.append("%s: recovery left a mixed set: %s" % (
                    label, [n for n in TARGETS if recovered[n] not in (None, before[n])]))
            problems += settle(label)

            label = "fault at %d (%s)" % (point, key)
            box.reset(pristine)
            status, out, err = box.run({"FAULT_FAIL_KEY": key, "FAULT_ERRNO": "5"})
            now = items(tree_state(box.home))
            if (status, any(now.values())) not in ((0, False), (3, True)) or (status == 3 and now != before):
                problems.append("%s: status %s with %s there" % (label, status, [n for n, v in now.items() if v]))
            problems += settle(label)

        print("%d calls, each killed and failed once" % count)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
