#!/usr/bin/env python3
"""The wizard's window follows the desktop's scale (run in an X server of its own): with a
scaling factor of 2 in the user's GNOME settings (the dconf database that gsettings reads, as
JUCE asks it) the window is 1500 x 976, without settings 750 x 488; neither run writes into the
home folder. JUCE asks for the scale only when a window manager has published a work area, so
the test publishes one and keeps a connection open meanwhile (the server forgets root window
properties when its last client leaves).

Usage: desktop_scale.py <installer-executable>
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import time

from testlib import Sandbox, tree

SKIP = 77
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def window_size(exe, env):
    """(width, height) of the wizard's window, or None when it never showed."""
    process = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + 20
        while time.time() < deadline and process.poll() is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid),
                                    "--name", "TORVEL QUENIX LITE"], capture_output=True, text=True).stdout.split()
            if found:
                shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]],
                                       capture_output=True, text=True).stdout
                fields = dict(line.split("=", 1) for line in shape.split())
                return int(fields["WIDTH"]), int(fields["HEIGHT"])
            time.sleep(0.1)
        return None
    finally:
        process.terminate()
        out, err = process.communicate(timeout=20)
        check(out == b"" and err == b"", f"printed {out!r} {err!r}")


def main():
    exe = sys.argv[1]
    if shutil.which("dbus-run-session") is None or shutil.which("gsettings") is None:
        print("needs dbus-run-session and gsettings to write the user's settings")
        return SKIP

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    held = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not held:
        print("FAILED: no X server")
        return 1
    subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,0,1280,1024"],
                   check=True)

    cases = (("scaling factor 2 in the user's settings", 2, (1500, 976)),
             ("no user settings", None, (750, 488)))
    for label, factor, expected in cases:
        box = Sandbox()
        try:
            runtime = os.path.join(box.root, "runtime")
            os.mkdir(runtime, 0o700)
            # A login session's environment: the settings' runtime files go to its runtime folder.
            env = dict(box.environment(), DISPLAY=os.environ["DISPLAY"], LANG="C.UTF-8", XDG_RUNTIME_DIR=runtime)
            if factor is not None:
                subprocess.run(["dbus-run-session", "--", "gsettings", "set", "org.gnome.desktop.interface",
                                "scaling-factor", str(factor)], env=env, check=True, capture_output=True)
            before = tree(box.home)
            check(window_size(exe, env) == expected, f"{label}: window is not {expected[0]} x {expected[1]}")
            check(tree(box.home) == before, f"{label}: the run changed the home folder")
        finally:
            box.close()

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
