#!/usr/bin/env python3
"""The wizard as a person uses it (run in an X server of its own): the real executable, a
sandboxed HOME and TMPDIR, and xdotool clicks at the on-screen places of the toggle, Next,
Install and Close. Next is double-clicked and Install triple-clicked, as hurried people do: the
clicks that land on the same button after it turned into Install or Close are ignored, so the
folder page and the result page stay until a later click. A good folder gives the same home
folder as a silent install and exit status 0; a VST3 folder that cannot be created gives the
failure page, leaves everything as it was, and Close still ends the program with 0.

A screenshot of every page goes into the folder click-through-screens in the working folder.

Usage: click_through.py <installer-executable>
"""

import os
import subprocess
import sys
import time

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree

SCALE = 0.75
# Design bounds of the controls in the panel's 1000 x 650 units.
TOGGLE = (45, 507, 910, 36)
PRIMARY = (778, 586, 94, 30)
CANCEL = (884, 586, 92, 30)
BACK = (678, 586, 88, 30)
TITLE = (42, 126, 916, 49)
# A point of the accent rule (row 82 on screen) and its colour: the window has been painted.
ACCENT = (375, 82)
CYAN = (0x00, 0xd7, 0xed)
# Longer than JUCE's double-click interval (400 ms): a click after it counts as a new one.
AFTER_DOUBLE_CLICK = 0.8
SCREENS = os.path.abspath("click-through-screens")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def on_screen(x, y):
    return round(x * SCALE), round(y * SCALE)


class Wizard:
    """The installer's window: clicks, and pixels read back with import."""

    def __init__(self, exe, sandbox, arguments=()):
        env = dict(sandbox.environment(), DISPLAY=os.environ["DISPLAY"], LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.process = subprocess.Popen([exe, *arguments], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.window = self.find_window()

    def find_window(self):
        deadline = time.time() + 20
        while time.time() < deadline and self.process.poll() is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                                    "--name", "TORVEL QUENIX LITE"], capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        raise RuntimeError("the wizard's window never showed")

    def click(self, bounds, at_x=None, times=1):
        """Clicks the control's centre, or the point at_x units from its left edge, times times in
        quick succession."""
        x, y, width, height = bounds
        px, py = on_screen(x + (width / 2 if at_x is None else at_x), y + height / 2)
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(px), str(py),
                        "click", "--repeat", str(times), "--delay", "80", "1"], check=True)

    def grab(self):
        """(width, height, RGB bytes) of the window."""
        data = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"],
                              capture_output=True, check=True).stdout
        fields, end = [], 0
        while len(fields) < 4:
            while data[end:end + 1].isspace():
                end += 1
            start = end
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[start:end])
        width, height = int(fields[1]), int(fields[2])
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        return width, height, data[end + 1:]

    def region(self, image, bounds, inset=3):
        """The pixels of a control's on-screen area without its border."""
        width, _, pixels = image
        x0, y0 = on_screen(bounds[0], bounds[1])
        x1, y1 = on_screen(bounds[0] + bounds[2], bounds[1] + bounds[3])
        rows = [pixels[(y * width + x0 + inset) * 3:(y * width + x1 - inset) * 3]
                for y in range(y0 + inset, y1 - inset)]
        return b"".join(rows)

    def pixel(self, image, x, y):
        width, _, pixels = image
        return tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def waited_for(self, state, timeout=30):
        """The window once state(image) holds and it has settled there, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if state(self.grab()):
                now = self.settled()
                if state(now):
                    return now
            time.sleep(0.1)
        return None

    def settled(self, timeout=10):
        """The window once two grabs in a row agree."""
        deadline = time.time() + timeout
        last = self.grab()
        while time.time() < deadline:
            time.sleep(0.15)
            now = self.grab()
            if now == last:
                return now
            last = now
        return last

    def changed_from(self, before, timeout=10):
        """The window once it differs from before, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            now = self.grab()
            if now != before:
                return self.settled()
            time.sleep(0.1)
        return None

    def click_until(self, bounds, state, at_x=None, attempts=3, timeout=5):
        """Clicks a control until state(image) holds, and returns that image, or None. A loaded X
        server now and then loses a click; a click that took effect shows within a few seconds, so
        one that changed nothing is sent again."""
        for _ in range(attempts):
            self.click(bounds, at_x=at_x)
            image = self.waited_for(state, timeout=timeout)
            if image is not None:
                return image
        return None

    def toggle_on(self, licence):
        """Switches the acceptance toggle on: the licence page as it shows that, or None. Next
        tells: it is enabled by the toggle alone, while the toggle itself also changes when the
        pointer merely rests on it."""
        disabled_next = self.region(licence, PRIMARY)
        return self.click_until(TOGGLE, lambda image: self.region(image, PRIMARY) != disabled_next, at_x=13)

    def close_with(self, bounds, timeout=20):
        """Clicks a button that ends the program (Close, Cancel) and returns what finish() gives,
        sending the click again while the program has not ended."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            subprocess.run(["xdotool", "mousemove", "--window", self.window,
                            *map(str, on_screen(bounds[0] + bounds[2] / 2, bounds[1] + bounds[3] / 2)),
                            "click", "1"], capture_output=True)
            status, out, err = self.finish(timeout=5, kill=False)
            if status is not None:
                return status, out, err
        return self.finish(timeout=1)

    def screenshot(self, name):
        os.makedirs(SCREENS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(SCREENS, name + ".png")], check=True)

    def finish(self, timeout=20, kill=True):
        """The exit status and output once the program has ended, or None when it does not end
        (then it is killed, unless kill is false)."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            if not kill:
                return None, b"", b""
            self.process.kill()
            self.process.communicate()
            return None, b"", b""
        return self.process.returncode, out, err


def click_through(exe, sandbox, label):
    """Accepts the terms, keeps the default folder, installs and closes. Returns the result page's
    title pixels, or None when a step did not take."""
    wizard = Wizard(exe, sandbox)
    try:
        # Every step waits for a page, recognised by what it shows, never for a time alone: a
        # window that is mapped but not yet painted must not stand in for the licence page.
        licence = wizard.waited_for(lambda image: wizard.pixel(image, *ACCENT) == CYAN)
        if not check(licence is not None, f"{label}: the wizard was never painted"):
            return None
        wizard.screenshot(label + "-1-licence")
        enabled_cancel, disabled_back = wizard.region(licence, CANCEL), wizard.region(licence, BACK)

        accepted = wizard.toggle_on(licence)
        if not check(accepted is not None, f"{label}: the toggle click changed nothing"):
            return None
        wizard.screenshot(label + "-2-accepted")

        # Back is enabled on the folder page alone.
        on_folder_page = lambda image: wizard.region(image, BACK) != disabled_back  # noqa: E731
        home = tree(sandbox.home)
        wizard.click(PRIMARY, times=2)
        folder = wizard.waited_for(on_folder_page)
        if not check(folder is not None, f"{label}: a double click on Next did not stop at the folder page"):
            return None
        time.sleep(AFTER_DOUBLE_CLICK)
        check(on_folder_page(wizard.grab()) and tree(sandbox.home) == home,
              f"{label}: the second click of a double click on Next installed")
        wizard.screenshot(label + "-3-folder")

        # The result page: Cancel enabled again (the installing page's is disabled), Back not.
        wizard.click(PRIMARY, times=3)
        result = wizard.waited_for(lambda image: wizard.region(image, CANCEL) == enabled_cancel
                                   and not on_folder_page(image))
        if not check(result is not None, f"{label}: no result page after Install"):
            return None
        time.sleep(AFTER_DOUBLE_CLICK)
        check(wizard.process.poll() is None, f"{label}: a click of the triple click on Install closed the result page")
        wizard.screenshot(label + "-4-result")

        status, out, err = wizard.close_with(PRIMARY)
        check(status == 0, f"{label}: exit status {status} after Close")
        check(out == b"" and err == b"", f"{label}: printed {out!r} {err!r}")
        return wizard.region(result, TITLE)
    finally:
        if wizard.process.poll() is None:
            wizard.process.kill()
            wizard.process.communicate()


def main():
    exe = sys.argv[1]
    testlib.use_installer(exe)
    wizard_box, silent_box, blocked_box = Sandbox(), Sandbox(), Sandbox()
    try:
        success_title = click_through(exe, wizard_box, "installed")
        status, _, _ = silent_box.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + silent_box.path(DEFAULT_VST3))
        check(status == 0, f"silent install: status {status}")
        # The whole home folder, ~/.cache included: the wizard leaves nothing but the install.
        installed = tree(wizard_box.home)
        check(installed != {} and installed == tree(silent_box.home),
              "the wizard's home folder differs from the silent install's")
        check(os.path.isdir(wizard_box.path(DEFAULT_VST3)), "no VST3 folder after the wizard")
        check(os.listdir(wizard_box.tmp) == [] and leftovers(wizard_box.root) == [],
              "the wizard left staging or transient files")

        # A plain file where the VST3 folder would go: the folder cannot be created.
        os.makedirs(os.path.dirname(blocked_box.path(DEFAULT_VST3)))
        with open(blocked_box.path(DEFAULT_VST3), "w") as f:
            f.write("not a folder\n")
        before = tree(blocked_box.home)
        failure_title = click_through(exe, blocked_box, "failed")
        check(tree(blocked_box.home) == before, "the failed install changed the home folder")
        check(os.listdir(blocked_box.tmp) == [] and leftovers(blocked_box.root) == [],
              "the failed install left staging or transient files")
        check(None in (success_title, failure_title) or success_title != failure_title,
              "the failure page shows the success page's title")
    finally:
        for box in (wizard_box, silent_box, blocked_box):
            box.close()

    for failure in failures:
        print("FAILED:", failure)
    print("screenshots in", SCREENS)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
