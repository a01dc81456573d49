#!/usr/bin/env python3
"""The wizard's start opens no file on another thread while JUCE's display start closes a
descriptor twice (run in an X server of its own): JUCE's child process for the desktop settings
fcloses its pipe and then closes the same number again, which closes whatever another thread
opened in between (fontconfig then failed to read its configuration, "errno 9", under load).

The probe (fd_reuse_probe.so, preloaded as the fault shim is) widens that gap and slows other threads' opens, so that
an overlap the start allows happens on every run; the snapshot mode goes through the wizard's
whole start. Skipped where JUCE runs no such child (no gsettings on the machine).

Usage: start_descriptors.py <installer-executable> <probe>
"""

import os
import subprocess
import sys

from testlib import Sandbox, shim_environment

SKIP = 77


def main():
    exe, probe = sys.argv[1], sys.argv[2]
    failures = []
    seen = 0
    for language in ("C.UTF-8", "pl_PL.UTF-8"):
        box = Sandbox()
        try:
            log = box.path("probe.log")
            env = dict(box.environment(), DISPLAY=os.environ["DISPLAY"], LANG=language,
                       **shim_environment(probe, FD_REUSE_LOG=log))
            done = subprocess.run([exe, "--snapshots=" + box.path("previews")], env=env, capture_output=True,
                                  timeout=120)
            lines = []
            if os.path.exists(log):
                with open(log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
        finally:
            box.close()
        seen += len(lines)
        if done.returncode != 0 or done.stdout or done.stderr:
            failures.append(f"{language}: status {done.returncode}, printed {done.stdout!r} {done.stderr!r}")
        failures += [f"{language}: {line}" for line in lines if not line.endswith(" 0 files meanwhile")]
    if not failures and seen == 0:
        print("JUCE ran no child process for the desktop settings here (no gsettings): nothing to probe")
        return SKIP
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
