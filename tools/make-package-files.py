#!/usr/bin/env python3
"""Writes the files that turn the signed installer app into a flat package for device management:
the Distribution that productbuild reads, the component property list that pkgbuild reads, and
the postinstall script that runs the installer for the user at the screen.

usage: tools/make-package-files.py --version <x.y.z> <output folder>
       tools/make-package-files.py --print identifier|install-location

The output folder receives Distribution.xml, component.plist and scripts/postinstall. One place
makes all three so that the identifier, the version, the app's fixed place and the log's name
cannot disagree between them; tools/make-package uses them on a Mac, the tests read them here.
"""

import argparse
import os
import plistlib
import sys
from xml.sax.saxutils import escape, quoteattr

APP_NAME = "TORVEL QUENIX LITE Installer"
# The app's fixed place: Installer never moves it to where a copy of the same identifier lies.
INSTALL_LOCATION = "/Applications"
IDENTIFIER = "com.senvar.torvelquenixlite.installer.pkg"
TITLE = "TORVEL QUENIX LITE"
MINIMUM_MACOS = "10.13"
LOG = "/Library/Logs/TORVEL QUENIX LITE Installer.log"

POSTINSTALL = r"""#!/bin/sh
# Runs the installer just placed for the account logged in at the screen, as a silent install
# with the licence accepted by the administrator who deploys the package, and passes its status
# on: a package whose install did not happen is reported as failed by the deployment tool.
#
# Installer calls it as root with: $1 the package, $2 the install location, $3 the target volume.
volume="${3%/}"
installer="$volume@INSTALL_LOCATION@/@APP_NAME@.app/Contents/MacOS/@APP_NAME@"
log="$volume@LOG@"

note() {
    printf '%s postinstall: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >>"$log"
}

mkdir -p "$(dirname "$log")"
# The account at the screen owns the console. Root, Setup Assistant's account or nobody there
# means no one is logged in: nothing is installed and the package reports the failure, which a
# deployment tool retries at its next check-in.
console="$(/usr/bin/stat -f %Su /dev/console 2>/dev/null || true)"
case "$console" in
    "" | root | _mbsetupuser | loginwindow)
        note "no one is logged in at the screen (the console belongs to '${console:-nobody}'):" \
            "nothing installed, status 3"
        exit 3
        ;;
esac

note "installing for $console"
status=0
"$installer" /USER=console /S /ACCEPTLICENSE "/VST3DIR=~/Library/Audio/Plug-Ins/VST3" "/LOG=$log" || status=$?
note "the installer ended with status $status"
exit "$status"
"""


def distribution(version):
    pkg = quoteattr(IDENTIFIER)
    return f"""<?xml version="1.0" encoding="utf-8"?>
<installer-gui-script minSpecVersion="2">
    <title>{escape(TITLE)}</title>
    <options customize="never" require-scripts="false" hostArchitectures="arm64,x86_64"/>
    <domains enable_anywhere="false" enable_currentUserHome="false" enable_localSystem="true"/>
    <volume-check>
        <allowed-os-versions>
            <os-version min={quoteattr(MINIMUM_MACOS)}/>
        </allowed-os-versions>
    </volume-check>
    <choices-outline>
        <line choice="default">
            <line choice={pkg}/>
        </line>
    </choices-outline>
    <choice id="default"/>
    <choice id={pkg} visible="false">
        <pkg-ref id={pkg}/>
    </choice>
    <pkg-ref id={pkg} version={quoteattr(version)} onConclusion="none">component.pkg</pkg-ref>
</installer-gui-script>
"""


def component_plist():
    return plistlib.dumps([{
        "RootRelativeBundlePath": f"{APP_NAME}.app",
        "BundleIsRelocatable": False,
        "BundleIsVersionChecked": False,
        "BundleHasStrictIdentifier": True,
        "BundleOverwriteAction": "upgrade",
    }])


def postinstall():
    return (POSTINSTALL.replace("@INSTALL_LOCATION@", INSTALL_LOCATION)
            .replace("@APP_NAME@", APP_NAME)
            .replace("@LOG@", LOG))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--print", choices=("identifier", "install-location"))
    parser.add_argument("--version")
    parser.add_argument("output", nargs="?")
    arguments = parser.parse_args()
    if arguments.print is not None:
        print(IDENTIFIER if arguments.print == "identifier" else INSTALL_LOCATION)
        return
    if arguments.version is None or arguments.output is None:
        parser.error("--version and the output folder are required")
    parts = arguments.version.split(".")
    if not 1 <= len(parts) <= 3 or not all(p.isdigit() for p in parts):
        sys.exit(f"make-package-files: {arguments.version!r} is not a version such as 1.0.10")

    scripts = os.path.join(arguments.output, "scripts")
    os.makedirs(scripts, exist_ok=True)
    with open(os.path.join(arguments.output, "Distribution.xml"), "w", encoding="utf-8") as f:
        f.write(distribution(arguments.version))
    with open(os.path.join(arguments.output, "component.plist"), "wb") as f:
        f.write(component_plist())
    script = os.path.join(scripts, "postinstall")
    with open(script, "w", encoding="utf-8") as f:
        f.write(postinstall())
    os.chmod(script, 0o755)


if __name__ == "__main__":
    main()
