#!/usr/bin/env python3
"""Stop signals reaching the wizard (run in an X server of its own), the real executable: SIGHUP
or SIGINT on the licence page closes the window normally, with status 0. SIGTERM while the install
waits for another installation (a lock that the test holds on the Components folder) acts as the
system's quit request: nothing has been touched, so the wait is cancelled and the window closes,
status 0, with the earlier items as they were and nothing left behind; so does Escape there, which
reaches Cancel because the waiting page gives it the focus. With /WAIT=0 on the wizard's command
line, passed on to the install, the failure page shows at once instead. (Refused quit requests while
an install changes the targets are covered in-process by the window tests.)

Usage: stop_signals.py <installer-executable>
"""

import fcntl
import os
import signal
import subprocess
import sys
import time

import testlib
from testlib import (COMPONENTS, DEFAULT_VST3, STOP_SIGNALS, Sandbox, catches, has_open, leftovers, tree,
                     wait_until)
from click_through import (ACCENT, AFTER_DOUBLE_CLICK, BACK, CANCEL, CYAN, PRIMARY, Wizard,
                           check, failures)


def painted(wizard):
    return wizard.waited_for(lambda image: wizard.pixel(image, *ACCENT) == CYAN)


def closes_when_idle(exe, signal_number):
    box = Sandbox()
    wizard = Wizard(exe, box)
    try:
        check(painted(wizard) is not None, "the wizard was never painted")
        # The handlers go in before the window opens; a signal before them would prove nothing.
        name = signal.Signals(signal_number).name
        check(wait_until(lambda: catches(wizard.process.pid, *STOP_SIGNALS), timeout=10),
              f"no handler for {name} while the wizard shows")
        wizard.process.send_signal(signal_number)
        status, out, err = wizard.finish(timeout=10)
        check(status == 0, f"{name} on the licence page: status {status}, not a normal close")
        check(out == b"" and err == b"", f"{name}: printed {out!r} {err!r}")
    finally:
        if wizard.process.poll() is None:
            wizard.process.kill()
            wizard.process.communicate()
        box.close()


def cancels_while_it_waits(exe, how="SIGTERM"):
    """SIGTERM, or Escape on the waiting page (where Cancel has the focus), ends the wait; with
    /WAIT=0 on the wizard's command line there is none: the failure page shows at once."""
    box = Sandbox()
    try:
        status, _, _ = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + box.path(DEFAULT_VST3))
        check(status == 0, f"the earlier install: status {status}")
        with open(box.path(os.path.join(COMPONENTS, testlib.AU_BUNDLE, "Contents", "from-before.txt")), "w") as f:
            f.write("earlier\n")
        before = tree(box.path("Library"))

        held = os.open(box.path(COMPONENTS), os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX)
        wizard = Wizard(exe, box, ["/WAIT=0"] if how == "/WAIT=0" else [])
        try:
            licence = painted(wizard)
            if not check(licence is not None, "the wizard was never painted"):
                return
            enabled_cancel, disabled_back = wizard.region(licence, CANCEL), wizard.region(licence, BACK)
            disabled_next = wizard.region(licence, PRIMARY)
            accepted = wizard.toggle_on(licence)
            folder = wizard.click_until(PRIMARY, lambda image: wizard.region(image, BACK) != disabled_back)
            if not check(accepted is not None and folder is not None, "the wizard did not reach the folder page"):
                return
            # A click soon after the last one would count as its double click, which is ignored.
            time.sleep(AFTER_DOUBLE_CLICK)
            if how == "/WAIT=0":
                # The result page, its Close enabled, where the waiting page's Next is disabled.
                failed = wizard.click_until(PRIMARY, lambda image: wizard.region(image, BACK) == disabled_back
                                            and wizard.region(image, PRIMARY) != disabled_next)
                check(failed is not None, "/WAIT=0 on the wizard's command line: no failure page at once")
                status, _, _ = wizard.close_with(PRIMARY)
                check(status == 0, f"/WAIT=0: status {status} after Close")
            else:
                # Waiting for another installation: Back disabled, Cancel enabled, since nothing has
                # been touched yet. A loaded X server now and then loses a click, so one that changed
                # nothing is sent again (Install is disabled once the install started).
                waiting = wizard.click_until(PRIMARY, lambda image: wizard.region(image, BACK) == disabled_back
                                             and wizard.region(image, CANCEL) == enabled_cancel)
                if not check(waiting is not None, "no waiting page after Install"):
                    return
                pid = wizard.process.pid
                if not check(wait_until(lambda: catches(pid, *STOP_SIGNALS) and has_open(pid, box.path(COMPONENTS))),
                             "the install never reached the locked Components folder"):
                    return

                # While nothing is touched, the system's quit request cancels the wait and closes.
                if how == "Escape":
                    subprocess.run(["xdotool", "windowfocus", "--sync", wizard.window], check=True)
                    subprocess.run(["xdotool", "key", "Escape"], check=True)
                else:
                    wizard.process.send_signal(signal.SIGTERM)
                status, out, err = wizard.finish(timeout=20)
                check(status == 0, f"{how} while waiting: status {status}, not a normal close")
                check(out == b"" and err == b"", f"printed {out!r} {err!r}")
        finally:
            os.close(held)

        check(tree(box.path("Library")) == before, "a cancelled wait changed the installed items")
        check(os.listdir(box.tmp) == [] and leftovers(box.root) == [], "staging or transient files left")
    finally:
        box.close()


def main():
    exe = sys.argv[1]
    # A wizard started with a stop signal ignored keeps it ignored (as under nohup); a shell's
    # background job starts this script so, and the wizard would inherit that.
    for number in STOP_SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    testlib.use_installer(exe)
    for signal_number in (signal.SIGHUP, signal.SIGINT):
        closes_when_idle(exe, signal_number)
    cancels_while_it_waits(exe)
    cancels_while_it_waits(exe, how="Escape")
    cancels_while_it_waits(exe, how="/WAIT=0")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
