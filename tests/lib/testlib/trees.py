"""Folder trees read back as data, copied exactly, and removed whatever their modes."""

import hashlib
import os
import shutil
import stat


def tree(root, with_root=False):
    """{relative path: (kind, permission bits, detail)} for everything below root, with root itself
    as "." when with_root. kind is "dir", "file" (detail: the SHA-256 of the content), "link"
    (detail: the link's text; never followed, so a dangling one is read like any other) or "other"
    (a socket, a FIFO, a device). A root that does not exist gives {}."""
    result = {}
    if not os.path.lexists(root):
        return result

    def visit(path, relative):
        info = os.lstat(path)
        mode = stat.S_IMODE(info.st_mode)
        if stat.S_ISLNK(info.st_mode):
            result[relative] = ("link", mode, os.readlink(path))
        elif stat.S_ISDIR(info.st_mode):
            result[relative] = ("dir", mode, None)
            for name in sorted(os.listdir(path)):
                visit(os.path.join(path, name), name if relative == "." else relative + "/" + name)
        elif stat.S_ISREG(info.st_mode):
            with open(path, "rb") as f:
                result[relative] = ("file", mode, hashlib.sha256(f.read()).hexdigest())
        else:
            result[relative] = ("other", mode, None)

    visit(root, ".")
    if not with_root:
        del result["."]
    return result


TRANSIENT = (".make-", ".new-", ".old-", ".journal-")


def leftovers(root):
    """Transient names that must never outlive a run."""
    found = []
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            if any(part in name for part in TRANSIENT) or name.startswith("SENVAR-Native-"):
                found.append(os.path.join(folder, name))
    return found


def make_writable(root):
    """A run may leave folders without write permission; rmtree needs it back."""
    for folder, subfolders, _ in os.walk(root):
        for name in subfolders:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, stat.S_IMODE(os.lstat(path).st_mode) | stat.S_IRWXU)


def remove_tree(root):
    """Deletes root and everything in it, folders without write permission included."""
    if os.path.lexists(root):
        make_writable(root)
        shutil.rmtree(root, ignore_errors=True)


def copy_tree(source, destination):
    """Copies with symlinks kept and every mode bit set exactly, folders last so that none blocks a
    copy."""
    shutil.copytree(source, destination, symlinks=True)
    folders = []
    for folder, _, files in os.walk(source):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(os.path.join(destination, os.path.relpath(path, source)),
                         stat.S_IMODE(os.lstat(path).st_mode))
        folders.append(folder)
    for folder in reversed(folders):
        os.chmod(os.path.join(destination, os.path.relpath(folder, source)), stat.S_IMODE(os.lstat(folder).st_mode))
