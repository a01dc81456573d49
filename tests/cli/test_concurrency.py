"""Two installers started together over the same targets: they take turns, so both end 0 and
every item is whole and new afterwards, with nothing left behind. The full count of rounds is
tests/stress/concurrency.py."""

import unittest

import support
from concurrent_runs import KINDS, Rounds

ROUNDS_PER_KIND = 8


class TwoInstallersAtOnce(unittest.TestCase):
    def test_every_round_ends_with_both_runs_installed(self):
        rounds = Rounds(support.INSTALLER)
        try:
            for kind in KINDS:
                with self.subTest(kind=kind):
                    failed = {}
                    for number in range(ROUNDS_PER_KIND):
                        problems = rounds.round(kind, number)
                        if problems:
                            failed[number] = problems
                    self.assertEqual(failed, {}, "%d of %d rounds failed" % (len(failed), ROUNDS_PER_KIND))
        finally:
            rounds.close()


if __name__ == "__main__":
    unittest.main()
