"""A private X server, for the GUI tests and the start-up benchmark."""

import os
import socket
import subprocess


def start_xvfb(first=100):
    """A running Xvfb (1280 x 1024, 24 bits) and its display number as text, or (None, None).

    Each attempt lets Xvfb claim a number (its lock file is taken atomically) and report it once it
    accepts connections (-displayfd); a number already taken makes it exit, and the next one is
    tried, from first up to 999."""
    for number in range(first, 1000):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-nolisten", "tcp",
                                   "-screen", "0", "1280x1024x24"],
                                  pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)

        with os.fdopen(read_end) as reported:
            ready = reported.readline().strip()

        if ready:
            return server, ready

        server.wait()

    return None, None


def x_server_reachable(number=0):
    """Whether a client could reach X display :number here by either of its local sockets: the file
    in /tmp/.X11-unix or the abstract socket of the same name, which no file shows."""
    name = "/tmp/.X11-unix/X%d" % number
    for address in (name, "\0" + name):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            try:
                s.connect(address)
                return True
            except OSError:
                pass
    return False
