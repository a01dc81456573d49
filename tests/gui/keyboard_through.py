#!/usr/bin/env python3
"""The wizard with the keyboard alone (run in an X server of its own), in English, Polish and
French: real key events (xdotool through XTEST) into the focused window, nothing clicked.

From a fresh window: Page Down scrolls the licence text and Home brings it back, Space ticks the
toggle, a double Return on Next (a person's, 220 ms from release to press) and a held Return (the server's key
repeat) stop at the folder page, Tab and Space walk back and forth, Return installs into a good
folder and exactly one Return closes the result page (exit status 0, the same home folder as a
silent install), and into a folder that cannot be made gives the failure page. A double and a
held Space on Next type nothing into the folder field, and after Space on Install one Space
closes the result page. Browse, then Return with nothing picked, keeps a folder still to be made.
Escape ends the wizard on the licence and folder pages. On every page the focused control's
pixels change when the focus leaves it: the ring can be seen.

Usage: keyboard_through.py <installer-executable>
"""

import os
import subprocess
import sys
import time

# The script's own folder is on the path: click_through beside it.
import click_through
from click_through import BACK, CANCEL, PRIMARY, TOGGLE, Wizard, check, failures

import testlib
from testlib import DEFAULT_VST3, Sandbox, leftovers, tree

FIELD = (44, 283, 776, 43)
# The licence text inside the editor's outline, left of its scroll bar.
LICENCE = (50, 226, 860, 250)
LANGUAGES = (("en", "en_GB.UTF-8"), ("pl", "pl_PL.UTF-8"), ("fr", "fr_FR.UTF-8"))
# Longer than JUCE's double-click interval: a press after it counts as a new one.
SETTLE = 0.8
HOLD = 2.0
# Seconds from the release to the next press of a person's double press: past the key-repeat
# guard (150 ms), with the press before well within the double-click interval (400 ms).
DOUBLE_PRESS = 0.22


class KeyboardWizard(Wizard):
    """The wizard in a language, driven by keys sent to its focused window."""

    def __init__(self, exe, sandbox, locale):
        env = dict(sandbox.environment(), DISPLAY=os.environ["DISPLAY"], LANG=locale, LC_ALL=locale)
        self.process = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.window = self.find_window()
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)

    def windows(self):
        """The program's windows on screen."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                              capture_output=True, text=True).stdout.split()

    def focused(self):
        """The window that has the keyboard's input focus."""
        return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()

    def dialog_focused(self):
        """True once a second window of the program is up and holds the input focus, so that keys
        sent now reach the dialog rather than the main window behind it."""
        shown = self.windows()
        return len(shown) == 2 and self.focused() in shown and self.focused() != self.window

    def finish_once_closed(self):
        """finish() after a key meant to close the window, and a note for a failure: a window that
        goes away has taken the key; a process that then ends slowly on a busy machine is not what
        the key's check is about, so it is given longer, and the two are told apart."""
        closed = testlib.wait_until(lambda: not self.windows() or self.process.poll() is not None,
                                    timeout=20, interval=0.1)
        return (*self.finish(timeout=60 if closed else 1), "" if closed else " (the window stayed open)")

    def keys(self, *names, delay=80):
        subprocess.run(["xdotool", "key", "--delay", str(delay), *names], check=True)

    def double(self, name):
        """Two quick presses, as a person's double press: xdotool's own delay would split its
        time between a key's press and its release."""
        self.keys(name)
        time.sleep(DOUBLE_PRESS)
        self.keys(name)

    def hold(self, name, seconds):
        subprocess.run(["xdotool", "keydown", name], check=True)
        time.sleep(seconds)
        subprocess.run(["xdotool", "keyup", name], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)

    def whole(self, image, bounds):
        return self.region(image, bounds, inset=0)

    def edge(self, image, bounds):
        """The top rows of a control, where a field's outline lies and its caret does not."""
        x, y, width, _ = bounds
        return self.region(image, (x, y, width, 4), inset=0)

    def until(self, state, timeout=30):
        """The window once state(image) holds, or None. No settling: a caret blinks."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            image = self.grab()
            if state(image):
                return image
            time.sleep(0.05)
        return None

    def ring_shows(self, label, bounds, part=None):
        """True when the focused control at bounds looks different once Tab has taken the focus
        away, and as before once shift+Tab has brought it back."""
        part = part or self.whole
        focused = part(self.grab(), bounds)
        self.keys("Tab")
        left = self.until(lambda image: part(image, bounds) != focused, timeout=20)
        check(left is not None, f"{label}: no focus ring to be seen")
        self.keys("shift+Tab")
        back = self.until(lambda image: part(image, bounds) == focused, timeout=20)
        check(back is not None, f"{label}: the focus did not come back with shift+Tab")
        return left is not None


def painted(wizard):
    return wizard.until(lambda image: wizard.pixel(image, *click_through.ACCENT) == click_through.CYAN)


def licence_scrolls(wizard, label):
    """Page Down scrolls the focused licence text and Home brings it back; the focus ends on the
    toggle again."""
    toggle = wizard.whole(wizard.grab(), TOGGLE)
    wizard.keys("shift+Tab")
    on_text = wizard.until(lambda image: wizard.whole(image, TOGGLE) != toggle, timeout=20)
    if not check(on_text is not None, f"{label}: shift+Tab did not take the focus to the licence text"):
        return False
    start = wizard.whole(on_text, LICENCE)

    def at_start(image):
        # JUCE 7 may draw a glyph or two a shade apart once the text has been scrolled away and
        # back; another scroll position changes far more than a hundredth of the pixels.
        now = wizard.whole(image, LICENCE)
        return sum(1 for a, b in zip(now[::3], start[::3]) if a != b) * 100 < len(start) // 3

    wizard.keys("Next")
    moved = wizard.until(lambda image: not at_start(image), timeout=20)
    if not check(moved is not None, f"{label}: Page Down did not scroll the licence text"):
        return False
    wizard.keys("Home")
    back = wizard.until(at_start, timeout=20)
    if not check(back is not None, f"{label}: Home did not scroll the licence text back to its start"):
        return False
    wizard.keys("Tab")
    return check(wizard.until(lambda image: wizard.whole(image, TOGGLE) == toggle, timeout=20) is not None,
                 f"{label}: Tab did not take the focus back to the toggle")


def walk(exe, box, locale, label, folder=None):
    """Through every page with keys. Returns the result page's status area, or None."""
    wizard = KeyboardWizard(exe, box, locale)
    try:
        licence = painted(wizard)
        if not check(licence is not None, f"{label}: the wizard was never painted"):
            return None
        disabled_back = wizard.whole(licence, BACK)
        disabled_next = wizard.whole(licence, PRIMARY)

        # The toggle has the focus in a fresh window.
        wizard.ring_shows(label + ", licence page", TOGGLE)
        if not licence_scrolls(wizard, label):
            return None
        wizard.keys("space")
        accepted = wizard.until(lambda image: wizard.whole(image, PRIMARY) != disabled_next, timeout=20)
        if not check(accepted is not None, f"{label}: Space did not tick the toggle"):
            return None

        def on_folder_page(image):
            return wizard.whole(image, BACK) != disabled_back

        home = tree(box.home)
        # A person's double press: past the key-repeat guard, within the double-click interval.
        wizard.double("Return")
        first = wizard.until(on_folder_page, timeout=20)
        if not check(first is not None, f"{label}: Return on Next did not show the folder page"):
            return None
        time.sleep(SETTLE)
        check(on_folder_page(wizard.grab()) and tree(box.home) == home,
              f"{label}: the second Return of a double Return went past the folder page")

        # Back (Tab, Tab from the field) with Space, then a held Return on Next.
        wizard.ring_shows(label + ", folder page", FIELD, wizard.edge)
        wizard.keys("Tab", "Tab", "space")
        again = wizard.until(lambda image: not on_folder_page(image), timeout=20)
        if not check(again is not None, f"{label}: Space on Back did not return to the licence page"):
            return None
        time.sleep(SETTLE)
        wizard.hold("Return", HOLD)
        held = wizard.until(on_folder_page, timeout=20)
        time.sleep(SETTLE)
        check(held is not None and on_folder_page(wizard.grab()) and tree(box.home) == home,
              f"{label}: a held Return on Next went past the folder page")
        wizard.screenshot(label + "-folder")

        if folder is not None:
            wizard.keys("ctrl+a", "BackSpace")
            wizard.type(folder)
            time.sleep(SETTLE)
        before_install = wizard.grab()
        # A quick tap: its release comes while the installing page, with no control to focus,
        # shows.
        wizard.keys("Return")

        def on_result_page(image):
            return not on_folder_page(image) and wizard.whole(image, CANCEL) == wizard.whole(licence, CANCEL)

        result = wizard.until(on_result_page, timeout=30)
        if not check(result is not None and result != before_install, f"{label}: Return did not install"):
            return None
        if folder is not None:
            wizard.ring_shows(label + ", result page", PRIMARY)
        wizard.screenshot(label + "-result")

        # Exactly one press, with no other key since the install's: it must close the page.
        time.sleep(SETTLE)
        wizard.keys("Return")
        status, out, err, how = wizard.finish_once_closed()
        check(status == 0, f"{label}: exit status {status} after one Return on Close{how}")
        check(out == b"" and err == b"", f"{label}: printed {out!r} {err!r}")
        return wizard.whole(result, (44, 230, 912, 240))
    finally:
        if wizard.process.poll() is None:
            wizard.process.kill()
            wizard.process.communicate()


def space_through(exe, locale, label):
    """Space alone: a double and a held Space on Next type nothing into the folder field that
    then has the focus, and after Space on Install exactly one Space closes the result page."""
    box = Sandbox()
    wizard = KeyboardWizard(exe, box, locale)
    try:
        licence = painted(wizard)
        if not check(licence is not None, f"{label}: the wizard was never painted"):
            return
        disabled_next = wizard.whole(licence, PRIMARY)

        def on_folder_page(image):
            return wizard.whole(image, BACK) != wizard.whole(licence, BACK)

        wizard.keys("space")
        accepted = wizard.until(lambda image: wizard.whole(image, PRIMARY) != disabled_next, timeout=20)
        if not check(accepted is not None, f"{label}: Space did not tick the toggle"):
            return
        # From the toggle, Tab reaches Next (Back is disabled).
        wizard.keys("Tab")
        time.sleep(SETTLE)
        wizard.double("space")
        if not check(wizard.until(on_folder_page, timeout=20) is not None,
                     f"{label}: Space on Next showed no folder page"):
            return
        time.sleep(SETTLE)
        # Back (Tab, Tab from the field), then a held Space on Next (Tab from the toggle).
        wizard.keys("Tab", "Tab", "space")
        if not check(wizard.until(lambda image: not on_folder_page(image), timeout=20) is not None,
                     f"{label}: Space on Back did not return to the licence page"):
            return
        time.sleep(SETTLE)
        wizard.keys("Tab")
        time.sleep(SETTLE)
        wizard.hold("space", HOLD)
        if not check(wizard.until(on_folder_page, timeout=20) is not None,
                     f"{label}: a held Space on Next showed no folder page"):
            return
        time.sleep(SETTLE)

        # A space typed after the default folder would stay inside the name that follows it.
        wizard.type("x")
        time.sleep(SETTLE)
        wizard.keys("Tab", "Tab", "Tab")
        time.sleep(SETTLE)
        wizard.keys("space")
        shown = wizard.until(lambda image: not on_folder_page(image)
                             and wizard.whole(image, CANCEL) == wizard.whole(licence, CANCEL), timeout=30)
        check(shown is not None, f"{label}: Space on Install showed no result page")
        time.sleep(SETTLE)
        wizard.keys("space")
        status, _, _, how = wizard.finish_once_closed()
        check(status == 0, f"{label}: exit status {status} after one Space on Close{how}")
        plug_ins = os.path.dirname(box.path(DEFAULT_VST3))
        made = sorted(os.listdir(plug_ins)) if os.path.isdir(plug_ins) else []
        check(os.path.isdir(os.path.join(plug_ins, "VST3x", testlib.VST3_BUNDLE)),
              f"{label}: a Space on Next reached the folder field (folders made: {made!r})")
    finally:
        if wizard.process.poll() is None:
            wizard.process.kill()
            wizard.process.communicate()
        box.close()


def escape_ends(exe, locale, label, on_folder):
    box = Sandbox()
    wizard = KeyboardWizard(exe, box, locale)
    try:
        licence = painted(wizard)
        if not check(licence is not None, f"{label}: the wizard was never painted"):
            return
        if on_folder:
            wizard.keys("space")
            time.sleep(SETTLE)
            wizard.keys("Return")
            folder_page = wizard.until(lambda image: wizard.whole(image, BACK) != wizard.whole(licence, BACK))
            time.sleep(SETTLE)
            # Browse opens where the folder would be made (here the home folder, the nearest that
            # exists) with the focus in its list, and Return there, with nothing picked, closes it
            # and leaves the folder that is still to be made as it was typed.
            wizard.keys("Tab")
            unfocused = wizard.until(lambda image: wizard.edge(image, FIELD) != wizard.edge(folder_page, FIELD))
            wizard.keys("space")
            opened = testlib.wait_until(wizard.dialog_focused, timeout=20, interval=0.1)
            check(opened, f"{label}: Space on Browse opened no dialog")
            wizard.keys("Return")
            closed = testlib.wait_until(lambda: len(wizard.windows()) == 1, timeout=20, interval=0.1)
            if not closed:
                wizard.screenshot(label + "-dialog-still-open")
            check(closed, f"{label}: Return in the folder dialog did not close it")
            time.sleep(SETTLE)
            # The end of the path, inside the outline: its start may scroll by a pixel or two.
            end = (FIELD[0] + FIELD[2] - 240, FIELD[1], 240, FIELD[3])
            text = wizard.region(wizard.grab(), end, inset=5)
            kept = closed and unfocused is not None and text == wizard.region(unfocused, end, inset=5)
            if closed and not kept:
                wizard.screenshot(label + "-folder-replaced")
            check(not closed or kept, f"{label}: Return in the folder dialog replaced the folder typed")
            # A bare X server gives the focus back to no window, as a window manager would.
            subprocess.run(["xdotool", "windowfocus", "--sync", wizard.window], check=True)
        wizard.keys("Escape")
        status, _, _ = wizard.finish(timeout=10)
        check(status == 0, f"{label}: Escape did not end the wizard (status {status})")
        check(tree(box.home) == {}, f"{label}: Escape left something in the home folder")
    finally:
        if wizard.process.poll() is None:
            wizard.process.kill()
            wizard.process.communicate()
        box.close()


def main():
    exe = sys.argv[1]
    testlib.use_installer(exe)
    silent = Sandbox()
    try:
        status, _, _ = silent.run("/S", "/ACCEPTLICENSE", "/VST3DIR=" + silent.path(DEFAULT_VST3))
        check(status == 0, f"silent install: status {status}")
        for language, locale in LANGUAGES:
            good, blocked = Sandbox(), Sandbox()
            try:
                installed = walk(exe, good, locale, language + "-installed")
                check(tree(good.home) == tree(silent.home),
                      f"{language}: the keyboard install differs from the silent one")
                check(os.listdir(good.tmp) == [] and leftovers(good.root) == [], f"{language}: leftovers")

                # A plain file where the folder would go: the folder cannot be made.
                os.makedirs(os.path.dirname(blocked.path("Blocked/VST3")))
                with open(blocked.path("Blocked/VST3"), "w") as f:
                    f.write("not a folder\n")
                before = tree(blocked.home)
                failed = walk(exe, blocked, locale, language + "-failed", folder=blocked.path("Blocked/VST3"))
                check(tree(blocked.home) == before, f"{language}: the failed install changed the home folder")
                check(None in (installed, failed) or installed != failed,
                      f"{language}: the failure page shows the success page's text")
            finally:
                good.close()
                blocked.close()
            space_through(exe, locale, language + ", Space")
            escape_ends(exe, locale, language + ", licence page", on_folder=False)
            escape_ends(exe, locale, language + ", folder page", on_folder=True)
    finally:
        silent.close()

    for failure in failures:
        print("FAILED:", failure)
    print("screenshots in", click_through.SCREENS)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
