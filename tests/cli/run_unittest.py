#!/usr/bin/env python3
"""Runs unittest names (modules, classes or tests) like `python -m unittest -v`, leaving out the
classes or test methods named with --except, and exits 77 when any test that ran was skipped and
none failed, so that CTest reports the entry as skipped rather than passed; the last lines name each skipped test
and why, for the summary and the CI's check of what may be skipped."""

import argparse
import os
import sys
import unittest

SKIPPED = 77


def without(suite, excluded):
    kept = unittest.TestSuite()
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            kept.addTest(without(test, excluded))
        elif not {type(test).__name__, test.id().rsplit(".", 1)[-1]} & excluded:
            kept.addTest(test)
    return kept


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("names", nargs="+")
    parser.add_argument("--except", dest="excluded", action="append", default=[], metavar="CLASS_OR_TEST")
    args = parser.parse_args()
    # As with `python -m unittest`: the names are found in the working directory.
    sys.path.insert(0, os.getcwd())

    suite = without(unittest.defaultTestLoader.loadTestsFromNames(args.names), set(args.excluded))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        sys.stderr.flush()
        for test, reason in result.skipped:
            print("SKIPPED %s: %s" % (test.id(), reason))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
