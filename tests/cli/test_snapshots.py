"""The snapshot self-check of the real executable, under an X server (run through xvfb-run)."""

import os
import shutil
import struct
import subprocess
import unittest
import zlib

import support
from support import Sandbox, tree

IMAGES = [f"{language}_{page}.png" for language in (0, 1, 2) for page in ("license", "folder", "finish_preview")]
VERDICT = "installer-ui-validation.json"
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


def without_desktop_cache(found, *also):
    """The tree without the settings cache that gsettings writes: JUCE's Linux backend runs it at
    start-up to ask for the dark-mode theme. It is the platform's, not the installer's."""
    skipped = (".cache",) + also
    return {k: v for k, v in found.items() if k.split(os.sep)[0] not in skipped}


class Snapshots(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.close()

    def snapshot(self, folder, *extra, prefix=()):
        environment = self.box.environment()
        # An X display on Linux; macOS has its own window server.
        for name in ("DISPLAY", "XAUTHORITY"):
            if name in os.environ:
                environment[name] = os.environ[name]
        done = subprocess.run([*prefix, support.INSTALLER, *extra, "--snapshots=" + folder], env=environment,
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
        self.assertEqual(without_desktop_cache(tree(self.box.home), "out"), before)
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

    def test_update_mode_changes_only_the_finish_previews(self):
        normal, update = self.box.path("normal"), self.box.path("update")
        self.assertEqual(self.snapshot(normal), 0)
        self.assertEqual(self.snapshot(update, "/UPDATE"), 0)
        for name in IMAGES:
            same = decode_png(os.path.join(normal, name))[3] == decode_png(os.path.join(update, name))[3]
            if "finish" in name:
                self.assertFalse(same, name)
            elif "license" in name:
                self.assertTrue(same, name)

    def test_folders_that_cannot_be_made(self):
        plain = self.box.path("plain")
        with open(plain, "w") as f:
            f.write("x")
        for value in ("", plain):
            with self.subTest(value=value):
                before = without_desktop_cache(tree(self.box.home))
                self.assertEqual(self.snapshot(value), 1)
                self.assertEqual(without_desktop_cache(tree(self.box.home)), before)
                self.assertEqual(os.listdir(self.box.tmp), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to run as another user")
    def test_unwritable_folder_ends_1_without_a_verdict(self):
        os.chmod(self.box.root, 0o755)
        for folder in (self.box.home, self.box.tmp):
            os.chown(folder, 65534, 65534)
        folder = self.box.path("locked")
        os.makedirs(folder)
        os.chmod(folder, 0o555)
        xauthority = os.environ.get("XAUTHORITY")
        if xauthority:
            os.chmod(xauthority, 0o644)
        as_nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--")
        self.assertEqual(self.snapshot(folder, prefix=as_nobody), 1)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
