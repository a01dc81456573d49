#!/usr/bin/env python3
"""The installer executable in a real X server (run under xvfb-run): the wizard's window title
follows the locale, the window is 750 x 488 and carries the 64 x 64 icon; without any X display
the wizard and snapshot modes end with status 1 and print nothing, while silent mode still runs.

Usage: check_executable.py <installer-executable>; status 77 when the no-display cases cannot run
(an X server on :0 and no way to hide it).
"""

import os
import subprocess
import sys
import time

TITLES = {
    "pl_PL.UTF-8": "TORVEL QUENIX LITE \u2014 Instalator",
    "fr_FR.UTF-8": "TORVEL QUENIX LITE \u2014 Installateur",
    "en_GB.UTF-8": "TORVEL QUENIX LITE \u2014 Installer",
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def x(*args):
    return subprocess.run(args, capture_output=True).stdout.decode("utf-8", "replace").strip()


def find_window(process):
    """The id of the installer's window, once it is mapped; None when it never shows."""
    deadline = time.time() + 20
    while time.time() < deadline and process.poll() is None:
        ids = x("xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", "TORVEL").split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


def check_window(exe, locale):
    env = dict(os.environ, LANG=locale, LC_ALL=locale)
    process = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        window = find_window(process)
        check(window is not None, f"{locale}: no window")
        if window is None:
            return
        # JUCE sets WM_NAME as UTF8_STRING; xdotool prints its bytes.
        name = x("xdotool", "getwindowname", window)
        check(name == TITLES[locale], f"{locale}: title {name!r}")
        geometry = x("xdotool", "getwindowgeometry", window)
        check("Geometry: 750x488" in geometry, f"{locale}: {geometry}")
        icon = x("xprop", "-id", window, "_NET_WM_ICON")
        check("Icon (64 x 64)" in icon, f"{locale}: no 64 x 64 window icon")
    finally:
        process.kill()
        out, err = process.communicate()
    check(out == b"" and err == b"", f"{locale}: printed {out!r} {err!r}")


# JUCE falls back to display :0 when DISPLAY is unset, so a server there (someone's desktop, a
# stray Xvfb) would be found. A mount namespace with an empty /tmp/.X11-unix hides its socket
# file, a network namespace its abstract socket and TCP port.
HIDE_X_SERVERS = ("unshare", "--mount", "--net", "--propagation", "private", "sh", "-c",
                  '[ ! -d /tmp/.X11-unix ] || mount -t tmpfs tmpfs /tmp/.X11-unix || exit 99; exec "$@"', "sh")


def no_display_prefix():
    """The command prefix under which no X server is reachable, or None when there is none."""
    if subprocess.run([*HIDE_X_SERVERS, "true"], capture_output=True).returncode == 0:
        return HIDE_X_SERVERS
    return None if os.path.exists("/tmp/.X11-unix/X0") else ()


def check_without_display(prefix, exe, arguments, expected_status):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    result = subprocess.run([*prefix, exe] + arguments, env=env, capture_output=True, timeout=60)
    what = " ".join(arguments) or "(no arguments)"
    check(result.returncode == expected_status, f"no display, {what}: status {result.returncode}")
    check(result.stdout == b"" and result.stderr == b"",
          f"no display, {what}: printed {result.stdout!r} {result.stderr!r}")


def main():
    exe = sys.argv[1]

    for locale in TITLES:
        check_window(exe, locale)

    prefix = no_display_prefix()
    skipped = prefix is None
    if skipped:
        print("SKIPPED: an X server runs on :0 and cannot be hidden here: the no-display cases were not run")
    else:
        check_without_display(prefix, exe, [], 1)
        # In this test's own TMPDIR (run_in_xvfb.py's), which nothing else touches.
        never_written = os.path.join(os.environ["TMPDIR"], "never-written")
        check_without_display(prefix, exe, ["--snapshots=" + never_written], 1)
        check(not os.path.lexists(never_written), "no display, --snapshots: the folder was made")
        check_without_display(prefix, exe, ["/UPDATE"], 1)
        check_without_display(prefix, exe, ["/S"], 2)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
