#!/usr/bin/env python3
"""Stress run of two installers started together (outside CTest): many rounds of each kind of
tests/lib/testlib/concurrent_runs.py, with a count of the rounds that failed and why.

Usage: PYTHONPATH=tests/lib tests/stress/concurrency.py <installer-executable> [--rounds N] [--kind KIND ...]
"""

import argparse
import collections
import os
import sys
import time

from testlib.concurrent_runs import KINDS, Rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("exe")
    parser.add_argument("--rounds", type=int, default=300, help="rounds of each kind (default 300)")
    parser.add_argument("--kind", action="append", choices=KINDS, help="only this kind; may be repeated")
    parser.add_argument("-v", "--verbose", action="store_true", help="print every failed round's problems")
    args = parser.parse_args()

    rounds = Rounds(os.path.realpath(args.exe))
    failed_rounds = 0
    try:
        for kind in args.kind or KINDS:
            started = time.time()
            reasons = collections.Counter()
            failed = 0
            for number in range(args.rounds):
                problems = rounds.round(kind, number)
                if problems:
                    failed += 1
                    reasons.update(p.split(" is ")[-1] if " is " in p else p.split(":")[0] for p in problems)
                    if args.verbose:
                        print("  round %d: %s" % (number, "; ".join(problems)))
            failed_rounds += failed
            print("%-28s %4d rounds, %4d failed  (%.1f s)" % (kind, args.rounds, failed, time.time() - started))
            for reason, count in reasons.most_common():
                print("    %4d x %s" % (count, reason))
    finally:
        rounds.close()
    return 1 if failed_rounds else 0


if __name__ == "__main__":
    sys.exit(main())
