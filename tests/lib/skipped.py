#!/usr/bin/env python3
"""A test that cannot run here: says why, in the form run_unittest.py uses, and exits 77 for CTest's
SKIP_RETURN_CODE.

Usage: skipped.py <test name> <reason>"""

import sys

print("SKIPPED %s: %s" % (sys.argv[1], sys.argv[2]))
sys.exit(77)
