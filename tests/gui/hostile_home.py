#!/usr/bin/env python3
"""The wizard under a HOME that the installer refuses ('~', which sent JUCE's home lookup into
endless recursion; a relative one; bytes that are not UTF-8): the window opens, a folder typed
into the folder field installs nothing, the failure page shows, and Close ends with 0.

Usage: hostile_home.py <installer-executable> (in an X server of its own)
"""

import os
import subprocess
import sys
import time

from click_through import ACCENT, AFTER_DOUBLE_CLICK, BACK, CANCEL, CYAN, PRIMARY, Wizard, check, failures

from testlib import Sandbox, tree

FOLDER_FIELD = (44, 283, 776, 43)


def start(exe, sandbox, home):
    """A Wizard whose process has HOME set to raw bytes; its window is None when it never shows."""
    wizard = Wizard.__new__(Wizard)
    env = {os.fsencode(k): os.fsencode(v) for k, v in sandbox.environment().items()}
    env.update({b"HOME": home, b"DISPLAY": os.fsencode(os.environ["DISPLAY"]),
                b"LANG": b"C.UTF-8", b"LC_ALL": b"C.UTF-8"})
    # Started in the sandbox, where a relative HOME would lead.
    wizard.process = subprocess.Popen([exe], env=env, cwd=sandbox.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wizard.window = wizard.find_window()
    except RuntimeError:
        wizard.window = None
    return wizard


def run(exe, home, label):
    box = Sandbox()
    # Inside the sandbox, whose tree is compared: a HOME that the refused install must not make.
    home = home.replace(b"<sandbox>", os.fsencode(box.root))
    try:
        before = tree(box.root)
        wizard = start(exe, box, home)
        try:
            if not check(wizard.window is not None, f"{label}: no window (status {wizard.process.poll()})"):
                return
            licence = wizard.waited_for(lambda image: wizard.pixel(image, *ACCENT) == CYAN)
            if not check(licence is not None, f"{label}: the wizard was never painted"):
                return
            enabled_cancel, disabled_back = wizard.region(licence, CANCEL), wizard.region(licence, BACK)
            accepted = wizard.toggle_on(licence)
            if not check(accepted is not None, f"{label}: the toggle click changed nothing"):
                return
            # Back is enabled on the folder page alone.
            on_folder_page = lambda image: wizard.region(image, BACK) != disabled_back  # noqa: E731
            folder_page = wizard.click_until(PRIMARY, on_folder_page)
            if not check(folder_page is not None, f"{label}: Next changed nothing"):
                return

            # No default folder from such a HOME; a typed one reaches the install, which refuses.
            wizard.click(FOLDER_FIELD)
            subprocess.run(["xdotool", "key", "--window", wizard.window, "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--window", wizard.window, os.path.join(box.root, "VST3")], check=True)
            typed = wizard.changed_from(folder_page)
            check(typed is not None, f"{label}: typing into the folder field changed nothing")
            time.sleep(AFTER_DOUBLE_CLICK)
            if not check(wizard.click_until(PRIMARY, lambda image: not on_folder_page(image)) is not None,
                         f"{label}: Install changed nothing"):
                return
            deadline, result = time.time() + 30, None
            while time.time() < deadline:
                image = wizard.grab()
                # Cancel is enabled on the folder page too, and a blinking caret changes the image:
                # the result page is the one with Cancel enabled that is not the folder page.
                if wizard.region(image, CANCEL) == enabled_cancel and not on_folder_page(image):
                    result = wizard.settled()
                    break
                time.sleep(0.1)
            check(result is not None, f"{label}: no result page after Install")
            # Clicks on the button that just turned into Close, within a double click, are ignored.
            time.sleep(AFTER_DOUBLE_CLICK)
            status, out, err = wizard.close_with(PRIMARY)
            check(status == 0, f"{label}: exit status {status} after Close")
            check(out == b"" and err == b"", f"{label}: printed {out!r} {err!r}")
        finally:
            if wizard.process.poll() is None:
                wizard.process.kill()
                wizard.process.communicate()
        after = tree(box.root)
        check(after == before, f"{label}: the refused install left {sorted (set (after) - set (before))[:5]}")
    finally:
        box.close()


def main():
    exe = os.path.abspath(sys.argv[1])
    for home, label in ((b"~", "HOME ~"), (b"home", "relative HOME"), (b"<sandbox>/caf\xe9", "HOME not UTF-8")):
        run(exe, home, label)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
