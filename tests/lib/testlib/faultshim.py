"""The one place that tells the dynamic loader to load the fault shim into a run: LD_PRELOAD for
ld.so on Linux, DYLD_INSERT_LIBRARIES for dyld on macOS, wherever the build tree lies."""

import os
import sys

ON_MAC = sys.platform == "darwin"
PRELOAD = "DYLD_INSERT_LIBRARIES" if ON_MAC else "LD_PRELOAD"


def shim_environment(shim, **settings):
    """The variables that load the shim at path shim into a run's processes, with the shim's own
    settings (FAULT_PREFIX=..., FAULT_NTH=...), to add to the run's environment.

    ld.so splits LD_PRELOAD at spaces and colons and has no escape, so a path holding either is
    given as the bare file name, which ld.so then looks up along LD_LIBRARY_PATH: that list splits
    only at colons and semicolons, so a folder with spaces, quotes or any other byte is reached.
    dyld splits DYLD_INSERT_LIBRARIES only at colons."""
    shim = os.path.abspath(shim)
    folder, name = os.path.split(shim)
    if ON_MAC:
        if ":" in shim:
            raise ValueError("DYLD_INSERT_LIBRARIES cannot name a path with a colon: %r" % shim)
        variables = {PRELOAD: shim}
    elif not any(c in shim for c in " \t\n:"):
        variables = {PRELOAD: shim}
    else:
        if any(c in name for c in " \t\n:") or any(c in folder for c in ":;"):
            raise ValueError("ld.so can be given the shim neither by its path nor by its name: %r" % shim)
        search = [folder] + [f for f in os.environ.get("LD_LIBRARY_PATH", "").split(":") if f]
        variables = {PRELOAD: name, "LD_LIBRARY_PATH": ":".join(search)}
    return {**variables, **settings}
