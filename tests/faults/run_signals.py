#!/usr/bin/env python3
"""Sends a stop signal (SIGTERM, SIGHUP, SIGINT in turn) to a silent install at each of its
mutating filesystem calls, through the fault shim, and checks that the run ends by that signal
with its transaction whole: either the earlier version untouched (the signal came before the
transaction and ended the run at once) or the new one committed, and in both cases nothing left
beside the targets or in the temporary folder. Which of the two is fixed by the point: a signal
before the run's first write of its journal ends it untouched, one after it ends it once the
transaction is over, committed. Reinstall, first install and rollback scenarios of run_kills.py:
the rollback one fails verification after placement, so the signal arrives during the rollback,
and that run must end with the earlier version. Each point is addressed by its key, as in run_kills.py.

Usage: run_signals.py [-v] [--scenario NAME] <installer-executable> <libfault_shim.so>
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile

from run_faults import SetupError, Sandbox, make_writable, output_problem, tree_state
from run_kills import Scenario

SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


def check(scenario, sandbox, point, signal_number, expected):
    """Returns (outcome, problems); the outcome says which whole state the run left."""
    sandbox.reset(scenario.pristine)
    status, out, err = sandbox.run(dict(scenario.fault, FAULT_KILL_KEY=scenario.reference.key(point),
                                        FAULT_KILL_SIGNAL=str(signal_number)))
    problems = output_problem(out, err)
    if status != -signal_number:
        problems.append("ended %s, not by signal %d" % (status, signal_number))
    home, tmp = tree_state(sandbox.home), tree_state(sandbox.tmp)
    if tmp != {".": tmp["."]}:
        problems.append("tmp holds " + ", ".join(sorted(p for p in tmp if "/" not in p and p != ".")[:4]))
    if home == scenario.recovered_home:
        outcome = "committed"
    elif home == tree_state(scenario.pristine) or (scenario.name == "first install" and not any(
            v[0] == "file" for v in home.values())):
        outcome = "untouched" if not scenario.fault else "rolled back"
    else:
        outcome = None
        problems.append("home is neither the earlier version nor the new one")
    if outcome is not None and outcome != expected:
        problems.append("%s, not %s" % (outcome, expected))
    return outcome, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("exe")
    parser.add_argument("shim")
    parser.add_argument("--scenario", action="append", choices=("reinstall", "first install", "rollback"))
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    exe, shim = os.path.realpath(args.exe), os.path.realpath(args.shim)

    base = os.path.realpath(tempfile.mkdtemp(prefix="run-signals-"))
    failed = 0
    try:
        for name in args.scenario or ("reinstall", "first install", "rollback"):
            try:
                scenario = Scenario(name, exe, shim, base)
            except SetupError as e:
                print("%s: %s" % (name, e))
                failed += 1
                continue
            sandbox = Sandbox(exe, shim, base)
            outcomes = {}
            fails = []
            journal_at = min((i for i, call in scenario.call_of.items() if ".journal-" in call), default=None)
            if journal_at is None:
                print("%s: the run wrote no journal" % name)
                failed += 1
                continue
            for i, point in enumerate(scenario.points):
                signal_number = SIGNALS[i % len(SIGNALS)]
                expected = "rolled back" if scenario.fault else "untouched" if point < journal_at else "committed"
                outcome, problems = check(scenario, sandbox, point, signal_number, expected)
                outcomes[outcome or "FAIL"] = outcomes.get(outcome or "FAIL", 0) + 1
                if problems:
                    fails.append((point, signal.Signals(signal_number).name, problems))
                if args.verbose:
                    print("#%d %s %s: %s" % (point, signal.Signals(signal_number).name,
                                             scenario.reference.key(point), outcome or "; ".join(problems)))
            print("%s: %d signal points (TERM, HUP, INT in turn): %s" % (
                name, len(scenario.points), ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
            for point, signal_name, problems in fails:
                print("FAIL #%d %s %s" % (point, signal_name, scenario.reference.key(point)))
                for problem in problems:
                    print("    " + problem)
            failed += len(fails)
            sandbox.remove()
            scenario.sandbox.remove()
    finally:
        make_writable(base)
        shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
