"""Stand-ins for tools a script calls that this machine lacks (Apple's): one program behind every
tool name, on a PATH of the test's own."""

import os
import stat
import sys


def stand_in_tools(root, program, tools):
    """Makes root/bin holding program (Python source whose first line names its interpreter as
    "#!PYTHON") under every name in tools; returns that folder, to go first on PATH."""
    folder = os.path.join(root, "bin")
    os.mkdir(folder)
    path = os.path.join(folder, "stand-in")
    with open(path, "w") as f:
        f.write(program.replace("PYTHON", sys.executable, 1))
    os.chmod(path, stat.S_IRWXU)
    for tool in tools:
        os.symlink(path, os.path.join(folder, tool))
    return folder
