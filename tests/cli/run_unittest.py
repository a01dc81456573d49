#!/usr/bin/env python3
"""Runs unittest names (modules, classes or tests) like `python -m unittest -v`, leaving out the
classes or test methods named with --except, and exits 77 when every test that ran was skipped, so
that CTest reports the entry as skipped rather than passed."""

import argparse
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

    suite = without(unittest.defaultTestLoader.loadTestsFromNames(args.names), set(args.excluded))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
