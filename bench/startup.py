#!/usr/bin/env python3
"""Times the wizard's start: from exec to its window on screen (the X server's MapNotify for the
program's first top-level window of at least the wizard's size: JUCE maps a small helper window
first, 1 x 1 on JUCE 8 and 128 x 128 on JUCE 7), against a minimal JUCE window built from the same JUCE
library, `xmessage` where it is installed, and the wizard made to scan the system fonts again
(JUCE_FONT_PATH naming the font folders). Each contender runs in a fresh HOME and TMPDIR in an X
server of the benchmark's own, in rotating order. It prints medians, the ratio to the minimal
window (goal: at most 2) and the wizard's memory once its window is up. It sets no pass or fail.

Usage: startup.py <installer> <minimal-window> [--rounds N] [--baseline EXE] [--window WxH]

--baseline times an earlier build of the installer in the same rotation and prints the ratio of
the two, round by round.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 2.0
CREATE_NOTIFY, MAP_NOTIFY, CONFIGURE_NOTIFY = 16, 19, 22
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
FONT_FOLDERS = "/usr/share/fonts;/usr/local/share/fonts;~/.local/share/fonts"
# The wizard's window: its 1000 x 650 panel at scale 0.75.
WINDOW = (750, 488)


class XEvent(ctypes.Structure):
    """XCreateWindowEvent, XMapEvent and XConfigureEvent share these first fields (x, y, width and
    height only in the first and last), padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent_or_event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("pad", ctypes.c_long * 24)]


def start_server():
    """A private Xvfb and its display name."""
    # The tests' library has the X server; found from here, so that no PYTHONPATH is needed.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "lib"))
    from testlib import start_xvfb

    # From 200: apart from the numbers the GUI tests take first.
    server, number = start_xvfb(first=200)
    if server is None:
        sys.exit("startup.py: Xvfb did not start")
    return server, ":" + number


class MapWatch:
    """A connection that hears of every top-level window the server maps."""

    def __init__(self, display_name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            sys.exit("startup.py: cannot open " + display_name)
        self.x.XSelectInput(self.display, self.x.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.display)
        self.fd = self.x.XConnectionNumber(self.display)

    def drain(self):
        event = XEvent()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))

    def wait_for_map(self, deadline, least_size):
        """The time a top-level window of at least least_size is first mapped at that size (mapped,
        or grown to it while mapped), or None at the deadline; and the time of the first map of any
        window."""
        event = XEvent()
        sizes, mapped, first = {}, set(), None
        while True:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(event))
                if event.type in (CREATE_NOTIFY, CONFIGURE_NOTIFY):
                    sizes[event.window] = (event.width, event.height)
                elif event.type == MAP_NOTIFY:
                    mapped.add(event.window)
                    first = first or time.perf_counter()
                else:
                    continue
                width, height = sizes.get(event.window, (0, 0))
                if event.window in mapped and width >= least_size[0] and height >= least_size[1]:
                    return time.perf_counter(), first
            left = deadline - time.perf_counter()
            if left <= 0:
                return None, first
            select.select([self.fd], [], [], left)


def resident_kb(pid):
    """(resident, private) memory in kB."""
    rss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                field, value = line.split(":", 1)
                if field == "Rss":
                    rss = int(value.split()[0])
                elif field in ("Private_Clean", "Private_Dirty"):
                    private += int(value.split()[0])
    except OSError:
        pass
    return rss, private


def run_once(watch, command, extra_env, display, least_size):
    """Seconds from exec to the window on screen (None when no window came), how much earlier a
    first smaller window was mapped, and the memory then."""
    root = tempfile.mkdtemp(prefix="startup-")
    home, temp = os.path.join(root, "home"), os.path.join(root, "tmp")
    os.mkdir(home)
    os.mkdir(temp)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "TMPDIR": temp, "DISPLAY": display, "LANG": "C.UTF-8"}
    env.update(extra_env)
    try:
        watch.drain()
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapped, first = watch.wait_for_map(start + 20, least_size)
        memory = resident_kb(process.pid)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if mapped is None:
            return None, None, memory
        return mapped - start, mapped - first, memory
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("installer")
    parser.add_argument("minimal")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--baseline", default=None, help="an earlier build of the installer")
    parser.add_argument("--window", default=f"{WINDOW[0]}x{WINDOW[1]}",
                        help="the least size of the window timed, WIDTHxHEIGHT (default: the wizard's)")
    args = parser.parse_args()
    least_size = tuple(int(n) for n in args.window.lower().split("x"))

    # xmessage's one window is smaller than the wizard's: its first window is the one timed.
    contenders = [("installer", [args.installer], {}, least_size),
                  ("installer, system font scan", [args.installer], {"JUCE_FONT_PATH": FONT_FOLDERS}, least_size),
                  ("minimal JUCE window", [args.minimal], {}, least_size)]
    if args.baseline is not None:
        contenders.append(("installer, earlier build", [os.path.abspath(args.baseline)], {}, least_size))
    if shutil.which("xmessage"):
        contenders.append(("xmessage", ["xmessage", "-center", "startup"], {}, (1, 1)))

    server, display = start_server()
    times = {name: [] for name, _, _, _ in contenders}
    # Each round's pair, for the ratio round by round: the machine's drift cancels within a round.
    pairs = []
    memory = {}
    try:
        watch = MapWatch(display)
        # One unmeasured round warms the page cache for every program.
        for name, command, env, size in contenders:
            run_once(watch, command, env, display, size)
        earlier = {name: [] for name in times}
        for round_number in range(args.rounds):
            shift = round_number % len(contenders)
            this_round = {}
            for name, command, env, size in contenders[shift:] + contenders[:shift]:
                seconds, before, used = run_once(watch, command, env, display, size)
                if seconds is not None:
                    times[name].append(seconds)
                    earlier[name].append(before)
                    this_round[name] = seconds
                memory.setdefault(name, used)
            if "installer" in this_round and "installer, earlier build" in this_round:
                pairs.append(this_round["installer"] / this_round["installer, earlier build"])
    finally:
        server.terminate()
        server.wait()

    reference = statistics.median(times["minimal JUCE window"]) if times["minimal JUCE window"] else None
    print(f"exec to window on screen, median of {args.rounds} rounds (min .. max):")
    for name, values in times.items():
        if not values:
            print(f"  {name:30} no window")
            continue
        median = statistics.median(values)
        ratio = f"  {median / reference:4.2f} x minimal" if reference else ""
        rss, private = memory.get(name, (0, 0))
        print(f"  {name:30} {median * 1000:6.1f} ms ({min(values) * 1000:.1f} .. {max(values) * 1000:.1f}){ratio}"
              f"  resident {rss / 1024:.1f} MB, private {private / 1024:.1f} MB")
        helper = statistics.median(earlier[name])
        if helper > 0:
            print(f"  {'':30} a smaller window mapped {helper * 1000:.1f} ms before it (median)")
    if reference and times["installer"]:
        ratio = statistics.median(times["installer"]) / reference
        print(f"goal: installer <= {GOAL} x the minimal window: {ratio:.2f} ({'met' if ratio <= GOAL else 'not met'})")
    if pairs:
        print(f"installer / earlier build, round by round: median {statistics.median(pairs):.3f}"
              f" ({min(pairs):.3f} .. {max(pairs):.3f}, {len(pairs)} rounds)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
