"""The tests' shared library: a sandboxed HOME and TMPDIR, trees read back as data, running
programs and waiting by polling, the fault shim's injection, a private X server, and what the tests
know of the product.

CTest puts the folder above this package on PYTHONPATH; by hand:
PYTHONPATH=tests/lib python3 <script>."""

from . import product
from .faultshim import shim_environment
from .processes import STOP_SIGNALS, catches, has_open, ignores, run, wait_until, with_private_tmp
from .product import (AU_BUNDLE, COMPONENTS, DEFAULT_VST3, EXECUTABLES, INSTALLER, PAYLOAD, SUPPORT,
                      VST3_BUNDLE, installed_location, payload_files)
from .standins import stand_in_tools
from .sandbox import (AS_NOBODY, NOBODY, Sandbox, lock_out, other_users_obstacle, reachable_by_others,
                      sandbox_base, scratch_folder, unprivileged_obstacle)
from .trees import copy_tree, leftovers, make_writable, remove_tree, tree
from .xserver import start_xvfb, x_server_reachable

__all__ = [
    "AS_NOBODY", "AU_BUNDLE", "COMPONENTS", "DEFAULT_VST3", "EXECUTABLES", "INSTALLER", "NOBODY",
    "PAYLOAD", "STOP_SIGNALS", "SUPPORT", "Sandbox", "VST3_BUNDLE", "catches", "copy_tree", "has_open",
    "ignores", "installed_location", "leftovers", "lock_out", "make_writable", "other_users_obstacle",
    "payload_files", "reachable_by_others", "remove_tree", "run", "sandbox_base", "scratch_folder",
    "shim_environment", "stand_in_tools", "start_xvfb", "tree", "unprivileged_obstacle", "use_installer",
    "wait_until", "with_private_tmp", "x_server_reachable",
]


def use_installer(path):
    """Makes path the installer that sandboxes run, for scripts that get it as an argument."""
    global INSTALLER
    INSTALLER = path
    product.INSTALLER = path
