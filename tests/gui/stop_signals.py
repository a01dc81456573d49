#!/usr/bin/env python3
"""Stop signals reaching the wizard (run in an X server of its own), the real executable: SIGHUP
or SIGINT on the licence page closes the window normally, with status 0. SIGTERM while an install
runs is refused like the system's quit request: the window stays on its installing page (here the
install waits for a lock that the test holds on the Components folder, as it would for a second
installer), and once the install has ended the window closes by itself, status 0, with the new
items whole and nothing left behind.

Usage: stop_signals.py <installer-executable>
"""

import fcntl
import os
import signal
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


def waits_for_the_install(exe):
    box, silent_box = Sandbox(), Sandbox()
    try:
        status, _, _ = box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + box.path(DEFAULT_VST3))
        check(status == 0, f"the earlier install: status {status}")
        with open(box.path(os.path.join(COMPONENTS, testlib.AU_BUNDLE, "Contents", "from-before.txt")), "w") as f:
            f.write("earlier\n")

        held = os.open(box.path(COMPONENTS), os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX)
        wizard = Wizard(exe, box)
        try:
            licence = painted(wizard)
            if not check(licence is not None, "the wizard was never painted"):
                return
            enabled_cancel, disabled_back = wizard.region(licence, CANCEL), wizard.region(licence, BACK)
            accepted = wizard.toggle_on(licence)
            folder = wizard.click_until(PRIMARY, lambda image: wizard.region(image, BACK) != disabled_back)
            if not check(accepted is not None and folder is not None, "the wizard did not reach the folder page"):
                return
            # A click soon after the last one would count as its double click, which is ignored.
            time.sleep(AFTER_DOUBLE_CLICK)
            # The installing page: Back and Cancel both disabled. A loaded X server now and then
            # loses a click, so one that changed nothing is sent again (on the installing page
            # Install is disabled, so a late second click does nothing).
            installing = wizard.click_until(PRIMARY, lambda image: wizard.region(image, BACK) == disabled_back
                                            and wizard.region(image, CANCEL) != enabled_cancel)
            if not check(installing is not None, "no installing page after Install"):
                return
            # The install is waiting at the folder the test holds locked, with the handlers in place.
            pid = wizard.process.pid
            if not check(wait_until(lambda: catches(pid, *STOP_SIGNALS) and has_open(pid, box.path(COMPONENTS))),
                         "the install never reached the locked Components folder"):
                return

            wizard.process.send_signal(signal.SIGTERM)
            # Proving that something does not happen takes a while of watching it not happen.
            check(wait_until(lambda: wizard.process.poll() is not None, timeout=1.5) is None,
                  "SIGTERM ended the wizard while the install ran")
            check(wizard.find_window() == wizard.window, "the window went while the install ran")
            check(wizard.region(wizard.grab(), CANCEL) != enabled_cancel, "the installing page went while it waited")
        finally:
            os.close(held)

        status, out, err = wizard.finish(timeout=20)
        check(status == 0, f"after the install the wizard ended {status}, not by closing normally")
        check(out == b"" and err == b"", f"printed {out!r} {err!r}")

        status, _, _ = silent_box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + silent_box.path(DEFAULT_VST3))
        check(tree(box.path("Library")) == tree(silent_box.path("Library")),
              "after the signal the installed items are not the new ones")
        check(os.listdir(box.tmp) == [] and leftovers(box.root) == [], "staging or transient files left")
    finally:
        box.close()
        silent_box.close()


def main():
    exe = sys.argv[1]
    testlib.use_installer(exe)
    for signal_number in (signal.SIGHUP, signal.SIGINT):
        closes_when_idle(exe, signal_number)
    waits_for_the_install(exe)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
