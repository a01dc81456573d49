"""What the tests know of the product: the executable and payload under test, and where the four
items go."""

import os
import zipfile

INSTALLER = os.environ.get("INSTALLER_EXECUTABLE", "")
PAYLOAD = os.environ.get("INSTALLER_PAYLOAD", "")

VST3_BUNDLE = "Torvel Quenix Lite.vst3"
AU_BUNDLE = "Torvel Quenix Lite.component"
COMPONENTS = "Library/Audio/Plug-Ins/Components"
SUPPORT = "Library/Application Support/SENVAR/TORVEL QUENIX Lite"
DEFAULT_VST3 = "Library/Audio/Plug-Ins/VST3"
EXECUTABLES = ("VST3/Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite",
               "AU/Torvel Quenix Lite.component/Contents/MacOS/Torvel Quenix Lite")


def payload_files():
    """{archive path: content} of every payload file except the manifest."""
    with zipfile.ZipFile(PAYLOAD) as archive:
        return {n: archive.read(n) for n in archive.namelist() if n != "manifest.json"}


def installed_location(path, home, vst3_folder):
    if path.startswith("VST3/"):
        return os.path.join(vst3_folder, path[5:])
    if path.startswith("AU/"):
        return os.path.join(home, COMPONENTS, path[3:])
    return os.path.join(home, SUPPORT, path[len("Documents/"):])
