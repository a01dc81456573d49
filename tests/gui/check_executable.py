#!/usr/bin/env python3
"""The installer executable in a real X server (run under xvfb-run): the wizard's window title
follows the locale, the window is 750 x 488 and carries the 64 x 64 icon; without any X display
the wizard and snapshot modes end with status 1 and print nothing, while silent mode still runs,
whatever server listens on :0.

Usage: check_executable.py <installer-executable>; status 77 when the no-display cases cannot run
beside a private X server on :0 (which needs root), whether or not they ran without one.
"""

import os
import subprocess
import sys
import time

import testlib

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


# An unset or empty DISPLAY is no display, even with a server on :0, where Xlib would look. Root
# gives the runs such a server of their own: in a mount namespace with a /tmp of its own (the file
# socket and the lock file) and a network namespace of its own (the abstract socket), an Xvfb on :0
# that nothing else sees. Elsewhere the cases run only where no server on :0 can be reached.
RAN = "the no-display cases ran beside a server on :0"
# Folders below /tmp that the run needs (a clone, a build tree there) stay reachable at their paths.
PRIVATE_TMP = ("unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", """
keep="$1"; shift
if [ -n "$keep" ]; then mount --bind /tmp /mnt || exit 99; fi
mount -t tmpfs tmpfs /tmp || exit 99
for folder in $keep; do
    mkdir -p "$folder" && mount --bind "/mnt${folder#/tmp}" "$folder" || exit 99
done
exec "$@"
""", "sh")


def kept_below_tmp(*paths):
    """The folders of paths that lie below /tmp, each once, for PRIVATE_TMP (names without blanks)."""
    folders = sorted({os.path.dirname(os.path.realpath(p)) for p in paths})
    below = [f for f in folders if f.startswith("/tmp/")]
    return " ".join(f for f in below if not any(f != g and f.startswith(g + "/") for g in below))


def without_display(exe, arguments, display=None):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if display is not None:
        env["DISPLAY"] = display
    try:
        return subprocess.run([exe] + arguments, env=env, capture_output=True, timeout=30)
    except subprocess.TimeoutExpired as e:
        # A wizard that found a display waits for its user.
        return subprocess.CompletedProcess(e.cmd, "still running after 30 s", e.stdout or b"", e.stderr or b"")


def check_without_display(exe, server_on_zero):
    """The no-display cases here and now; with server_on_zero, an X server is on :0 (and reachable:
    snapshots made there prove it)."""
    # In this test's own TMPDIR (run_in_xvfb.py's, or the private /tmp), which nothing else touches.
    never_written = os.path.join(os.environ["TMPDIR"], "never-written")
    for display in (None, ""):
        shown = "DISPLAY unset" if display is None else "DISPLAY empty"
        for arguments, expected_status in (([], 1), (["--snapshots=" + never_written], 1), (["/UPDATE"], 1),
                                           (["/S"], 2)):
            result = without_display(exe, arguments, display)
            what = "%s, %s" % (shown, " ".join(arguments) or "(no arguments)")
            check(result.returncode == expected_status, f"{what}: status {result.returncode}")
            check(result.stdout == b"" and result.stderr == b"", f"{what}: printed {result.stdout!r} {result.stderr!r}")
        check(not os.path.lexists(never_written), f"{shown}, --snapshots: the folder was made")
    if server_on_zero:
        made = os.path.join(os.environ["TMPDIR"], "made-on-zero")
        result = without_display(exe, ["--snapshots=" + made], ":0")
        check(result.returncode == 0 and os.path.isdir(made), f"DISPLAY=:0: the server there was not reached "
                                                              f"(status {result.returncode})")


def no_display_cases(exe):
    """Runs the no-display cases as far as they can run here; returns what could not, or None."""
    library = os.path.dirname(os.path.dirname(os.path.abspath(testlib.__file__)))
    keep = kept_below_tmp(exe, os.path.abspath(__file__), os.path.join(library, "testlib", "__init__.py"))
    done = subprocess.run([*PRIVATE_TMP, keep, sys.executable, os.path.abspath(__file__), "--server-on-zero", exe],
                          capture_output=True, text=True, timeout=300)
    if RAN in done.stdout:
        failures.extend(line[len("FAILED: "):] for line in done.stdout.splitlines() if line.startswith("FAILED: "))
        return None
    why = (done.stdout + done.stderr).strip().splitlines()[-1:] or ["status %d" % done.returncode]
    if testlib.x_server_reachable(0):
        return "no private X server on :0 (%s), and another one there can be reached: no no-display case ran" % why[0]
    check_without_display(exe, server_on_zero=False)
    return "no private X server on :0 (%s): the no-display cases ran without a server there" % why[0]


def server_on_zero(exe):
    """In the namespaces of PRIVATE_TMP: an Xvfb on :0 of this run's own, then the cases."""
    os.environ["TMPDIR"] = "/tmp"
    server, number = testlib.start_xvfb(first=0)
    if server is None or number != "0":
        print("FAILED: no X server of this run's own on :0 (%s)" % number)
        return 1
    try:
        check_without_display(exe, server_on_zero=True)
    finally:
        server.terminate()
        server.wait()
    print(RAN)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--server-on-zero":
        return server_on_zero(sys.argv[2])
    exe = sys.argv[1]

    for locale in TITLES:
        check_window(exe, locale)

    missed = no_display_cases(exe)
    skipped = missed is not None
    if skipped:
        print("SKIPPED wizard_executable: " + missed)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
