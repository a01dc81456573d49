"""The snapshot self-check of the real executable, under an X server (run through xvfb-run)."""

import os
import shutil
import struct
import subprocess
import unittest
import zlib

import testlib
from testlib import Sandbox, tree, unprivileged_obstacle

IMAGES = [f"{language}_{page}.png" for language in (0, 1, 2) for page in ("license", "folder", "finish_preview")]
VERDICT = "installer-ui-validation.json"
SHIM = os.environ.get("INSTALLER_FAULT_SHIM", "")
PASSED = (b'{"ui_checks_passed":true,"preview_does_not_install":true,"languages":["EN","PL","FR"],'
          b'"actual_backend_test_required_separately":true}')


def decode_png(path):
    """Checks every chunk's CRC and inflates the image data; returns (width, height, end chunks, raw rows)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    position, ends, idat, header = 8, 0, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        (crc,) = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"CRC of {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ends += 1
        position += 12 + length
    assert position == len(data), "no bytes after the last chunk"
    width, height, depth, colour = header[:4]
    assert (depth, colour) == (8, 6), "8-bit RGBA"
    raw = zlib.decompress(idat)
    assert len(raw) == height * (1 + width * 4), "image data matches the header"
    return width, height, ends, raw


def without(found, top):
    """The tree without the entry top and everything below it."""
    return {k: v for k, v in found.items() if k.split(os.sep)[0] != top}


PAGE = 4096


def pages(size):
    return (size + PAGE - 1) // PAGE


# A mount namespace of its own; an ordinary user gets one inside a user namespace, where it is root
# for the mount only: AS_CALLER then runs the installer under the caller's own ids again.
if os.geteuid() == 0:
    IN_MOUNT_NAMESPACE, AS_CALLER = ("unshare", "--mount", "--propagation", "private"), ""
else:
    IN_MOUNT_NAMESPACE = ("unshare", "--user", "--map-root-user", "--mount")
    AS_CALLER = f"unshare --user --map-user={os.geteuid()} --map-group={os.getegid()}"


def mounting_works():
    if not shutil.which("unshare"):
        return False
    return subprocess.run([*IN_MOUNT_NAMESPACE, "mount", "-t", "tmpfs", "tmpfs", "/mnt"],
                          capture_output=True).returncode == 0


# Inside a mount namespace of its own: a tmpfs of the given size as the output folder, the run, and
# a copy of whatever the run left there, links and all, into the given folder. With a fifth
# argument, an earlier verdict with that text lies at its name first, hard-linked from .earlier/, so
# that deleting the name frees no room.
IN_SMALL_TMPFS = """
mount -t tmpfs -o "size=$1,mode=0755" tmpfs "$2" || exit 99
if [ -n "$5" ]; then
    mkdir "$2/.earlier" && printf %s "$5" >"$2/.earlier/verdict" || exit 97
    ln "$2/.earlier/verdict" "$2/installer-ui-validation.json" || exit 97
fi
$AS_CALLER "$4" "--snapshots=$2"
status=$?
cp -a "$2/." "$3/" || exit 98
exit $status
"""


class Snapshots(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.close()

    def snapshot(self, folder, *extra, prefix=(), bare=False, variables=None):
        """The exit status of a snapshot run into folder; with bare, prefix is the whole command."""
        environment = dict(self.box.environment(), AS_CALLER=AS_CALLER, **(variables or {}))
        # An X display on Linux; macOS has its own window server.
        for name in ("DISPLAY", "XAUTHORITY"):
            if name in os.environ:
                environment[name] = os.environ[name]
        command = list(prefix) if bare else [*prefix, self.box.installer(), *extra, "--snapshots=" + folder]
        done = subprocess.run(command, env=environment,
                              capture_output=True, timeout=120)
        self.assertEqual((done.stdout, done.stderr), (b"", b""), "prints nothing")
        return done.returncode

    def assert_complete(self, folder):
        self.assertEqual(sorted(os.listdir(folder)), sorted(IMAGES + [VERDICT]))
        for name in IMAGES:
            width, height, ends, _ = decode_png(os.path.join(folder, name))
            self.assertEqual((width, height, ends), (750, 488, 1), name)
        with open(os.path.join(folder, VERDICT), "rb") as f:
            self.assertEqual(f.read(), PASSED)

    def test_fresh_folder_with_missing_parents_gets_ten_files_and_installs_nothing(self):
        folder = self.box.path("out/deeper/shots")
        before = tree(self.box.home)
        self.assertEqual(self.snapshot(folder), 0)
        self.assert_complete(folder)
        # The whole home folder, ~/.cache included: nothing but the previews.
        self.assertEqual(without(tree(self.box.home), "out"), before)
        self.assertEqual(os.listdir(self.box.tmp), [])

    def test_rerun_replaces_every_file_whole(self):
        folder = self.box.path("shots")
        os.makedirs(folder)
        # Larger stale files: a rerun that only overwrites would leave their tails behind.
        for name in IMAGES + [VERDICT]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"stale" * 400000)
        self.assertEqual(self.snapshot(folder), 0)
        self.assert_complete(folder)
        self.assertEqual(self.snapshot(folder), 0)
        self.assert_complete(folder)

    def test_update_mode_changes_the_folder_hint_and_the_result_page_only(self):
        normal, update = self.box.path("normal"), self.box.path("update")
        self.assertEqual(self.snapshot(normal), 0)
        self.assertEqual(self.snapshot(update, "/UPDATE"), 0)
        for name in IMAGES:
            same = decode_png(os.path.join(normal, name))[3] == decode_png(os.path.join(update, name))[3]
            # The licence page has no update wording; the folder page's hint and the result page do.
            self.assertEqual(same, "license" in name, name)

    def test_folders_that_cannot_be_made(self):
        plain = self.box.path("plain")
        with open(plain, "w") as f:
            f.write("x")
        for value in ("", plain):
            with self.subTest(value=value):
                before = tree(self.box.home)
                self.assertEqual(self.snapshot(value), 1)
                self.assertEqual(tree(self.box.home), before)
                self.assertEqual(os.listdir(self.box.tmp), [])

    def test_links_and_other_files_at_the_output_names_are_replaced_not_followed(self):
        folder, outside = self.box.path("shots"), self.box.path("outside")
        os.makedirs(folder)
        os.makedirs(outside)
        names = IMAGES + [VERDICT]
        for i, name in enumerate(names):
            if i == 4:
                os.mkfifo(os.path.join(folder, name))
                continue
            # Every other link is stale; the rest lead to a file that must stay as it is.
            if i % 2 == 0:
                with open(os.path.join(outside, name), "wb") as f:
                    f.write(b"not the installer's")
            os.symlink(os.path.join(outside, name), os.path.join(folder, name))
        before = tree(outside)
        self.assertEqual(self.snapshot(folder), 0)
        self.assert_complete(folder)
        for name in names:
            self.assertFalse(os.path.islink(os.path.join(folder, name)), name)
        self.assertEqual(tree(outside), before)

    def test_a_full_disk_at_each_file_in_turn_ends_1_with_no_broken_file_and_no_true_verdict(self):
        if not mounting_works():
            self.skipTest("SKIPPED: cannot mount a tmpfs in a mount namespace here")
        reference = self.box.path("reference")
        self.assertEqual(self.snapshot(reference), 0)
        sizes = [os.path.getsize(os.path.join(reference, name)) for name in IMAGES + [VERDICT]]
        for failing, name in enumerate(IMAGES + [VERDICT]):
            with self.subTest(full_at=name):
                # Room for every file before this one and all but the last page of this one.
                room = (sum(pages(size) for size in sizes[:failing]) + pages(sizes[failing]) - 1) * PAGE
                mount_point, kept = self.box.path(f"mount{failing}"), self.box.path(f"kept{failing}")
                os.makedirs(mount_point)
                os.makedirs(kept)
                in_tmpfs = (*IN_MOUNT_NAMESPACE, "sh", "-c",
                            IN_SMALL_TMPFS, "sh", str(room), mount_point, kept, self.box.installer())
                status = self.snapshot(mount_point, prefix=in_tmpfs, bare=True)
                self.assertEqual(status, 1)
                self.assertEqual(os.listdir(mount_point), [], "the tmpfs was the namespace's alone")
                left = sorted(os.listdir(kept))
                self.assertNotIn(name, left)
                self.assertEqual([n for n in left if n not in IMAGES + [VERDICT]], [], "no temporary files")
                for present in left:
                    if present == VERDICT:
                        with open(os.path.join(kept, VERDICT), "rb") as f:
                            self.assertTrue(f.read().startswith(b'{"ui_checks_passed":false,'))
                    else:
                        self.assertEqual(decode_png(os.path.join(kept, present))[:3], (750, 488, 1), present)
                # The files before it had room and are whole.
                self.assertLessEqual(set(IMAGES[:failing]), set(left))

    def test_an_earlier_true_verdict_goes_when_the_new_one_cannot_be_written(self):
        if not mounting_works():
            self.skipTest("SKIPPED: cannot mount a tmpfs in a mount namespace here")
        reference = self.box.path("reference")
        self.assertEqual(self.snapshot(reference), 0)
        # Room for the images and the earlier verdict, none for the new one.
        images = sum(pages(os.path.getsize(os.path.join(reference, name))) for name in IMAGES)
        room = (images + pages(len(PASSED))) * PAGE
        mount_point, kept = self.box.path("mount"), self.box.path("kept")
        os.makedirs(mount_point)
        os.makedirs(kept)
        in_tmpfs = (*IN_MOUNT_NAMESPACE, "sh", "-c", IN_SMALL_TMPFS, "sh",
                    str(room), mount_point, kept, self.box.installer(), PASSED.decode())
        self.assertEqual(self.snapshot(mount_point, prefix=in_tmpfs, bare=True), 1)
        self.assertEqual(sorted(os.listdir(kept)), sorted(IMAGES + [".earlier"]), "the earlier verdict is gone")

    @unittest.skipUnless(SHIM, "needs the fault shim (Linux)")
    def test_each_file_is_flushed_before_its_rename_and_the_folder_after(self):
        # The shim only counts and logs here: the calls on the output folder, in order.
        folder, log = self.box.path("shots"), os.path.join(self.box.root, "calls.log")
        self.assertEqual(self.snapshot(folder, variables=testlib.shim_environment(
            SHIM, FAULT_PREFIX=folder, FAULT_LOG=log)), 0)
        with open(log) as f:
            calls = [line.rstrip("\n").split(" ", 2)[1:] for line in f]
        renames = [(index, path.split(" -> ")) for index, (name, path) in enumerate(calls)
                   if name.startswith("rename")]
        self.assertEqual(sorted(os.path.basename(to) for _, (_, to) in renames), sorted(IMAGES + [VERDICT]))

        def flushed(path, after, before):
            return any(name in ("fsync", "fdatasync") and flushed_path == path
                       for name, flushed_path in calls[after + 1:before])

        for index, (temporary, name) in renames:
            last_write = max(i for i, (call, path) in enumerate(calls[:index]) if call.startswith("write")
                             and path == temporary)
            self.assertTrue(flushed(temporary, last_write, index), f"{name} renamed unflushed")
        verdict_rename = renames[-1][0]
        self.assertEqual(os.path.basename(renames[-1][1][1]), VERDICT, "the verdict comes last")
        self.assertTrue(flushed(folder, renames[-2][0], verdict_rename),
                        "the images' names unflushed before the verdict")
        self.assertTrue(flushed(folder, verdict_rename, len(calls)), "the verdict's name unflushed")

    def test_unwritable_folder_ends_1_without_a_verdict(self):
        obstacle = unprivileged_obstacle()
        if obstacle:
            self.skipTest(obstacle)
        as_user = self.box.as_ordinary_user()
        folder = self.box.path("locked")
        os.makedirs(folder)
        os.chmod(folder, 0o555)
        xauthority = os.environ.get("XAUTHORITY")
        if xauthority and as_user:
            os.chmod(xauthority, 0o644)
        # Otherwise the run would fail on the way to the folder, and test nothing.
        self.assertEqual(subprocess.run([*as_user, "test", "-x", folder]).returncode, 0,
                         "the unprivileged user cannot reach the folder")
        self.assertEqual(self.snapshot(folder, prefix=as_user), 1)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
