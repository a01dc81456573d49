"""The layers hold: each layer's sources, compiled with the exact command of one of its real
sources (compile_commands.json), reach the headers of their own layer and of those below it, and
an include against the layers finds no file. No source includes through "..", the repository
root is on no include path, and the engine's internal headers (installer/internal/) are included
by its own sources alone."""

import json
import os
import re
import shlex
import shutil
import subprocess
import unittest

from testlib import scratch_folder

SOURCE_DIR = os.path.realpath(os.environ["SOURCE_DIR"])
COMPILE_COMMANDS = os.environ["COMPILE_COMMANDS"]

# Each layer by its target and folder, with what it may and may not include.
LAYERS = {
    "installer_engine": ("installer", ["installer/Backend.h", "juce_core/juce_core.h"],
                         ["wizard/Panel.h", "app/CommandLine.h", "tests/unit/Sandbox.h",
                          "juce_events/juce_events.h", "juce_gui_basics/juce_gui_basics.h"]),
    "installer_wizard": ("wizard", ["installer/Backend.h", "wizard/Panel.h"],
                         ["app/Window.h", "app/CommandLine.h", "tests/gui/PanelProbe.h"]),
    "installer_app": ("app", ["installer/Backend.h", "wizard/Panel.h", "app/Window.h"],
                      ["tests/unit/Sandbox.h"]),
}

# What a missing header makes GCC and Clang say.
NOT_FOUND = re.compile(r"No such file or directory|file not found")

# Apple's headers as stand-ins for the simulated macOS checks, with Apple's own include layout.
NOT_OURS = [os.path.join("tests", "macos", "sdk-stubs")]

UPWARD_INCLUDE = re.compile(r'^\s*#\s*(include|import)\s*[<"][^>"]*\.\.[/\\]', re.MULTILINE)
# The engine's internal headers, which only its own sources include.
INTERNAL_INCLUDE = re.compile(r'^\s*#\s*(include|import)\s*[<"]installer/internal/', re.MULTILINE)


def load_commands():
    with open(COMPILE_COMMANDS) as f:
        return json.load(f)


def command_of(entries, target, folder):
    """The compile command of one .cpp in folder built for target, as an argument list."""
    for entry in entries:
        source = os.path.realpath(entry["file"])
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        if (os.path.dirname(source) == os.path.join(SOURCE_DIR, folder) and source.endswith(".cpp")
                and any(f"/{target}.dir/" in a for a in arguments)):
            return entry["directory"], arguments, source
    raise AssertionError(f"no compile command of a {folder}/ source for {target}")


def syntax_only(arguments, source, probe):
    """arguments with the source swapped for probe, checked only, writing no object or deps."""
    result, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
        elif argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif argument in ("-c", "-MD", "-MMD") or os.path.realpath(argument) == source:
            pass
        else:
            result.append(argument)
    return result + ["-fsyntax-only", probe]


def include_paths(arguments):
    paths, take = [], False
    for argument in arguments:
        if take:
            paths.append(argument)
            take = False
        elif argument in ("-I", "-isystem", "-iquote", "-idirafter"):
            take = True
        elif argument.startswith("-I") and len(argument) > 2:
            paths.append(argument[2:])
    return paths


def sources_matching(tops, pattern):
    """The C and C++ sources below the folders tops (but not Apple's stand-in headers) in which
    pattern is found, relative to the source tree."""
    found = []
    for top in tops:
        for folder, names, files in os.walk(os.path.join(SOURCE_DIR, top)):
            relative = os.path.relpath(folder, SOURCE_DIR)
            if any(relative == n or relative.startswith(n + os.sep) for n in NOT_OURS):
                names[:] = []
                continue
            for name in files:
                if name.endswith((".cpp", ".h", ".c", ".mm")):
                    with open(os.path.join(folder, name), errors="replace") as f:
                        if pattern.search(f.read()):
                            found.append(os.path.join(relative, name))
    return found


class Layers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.entries = load_commands()
        cls.scratch = scratch_folder("installer-layers-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def compile(self, target, folder, header):
        directory, arguments, source = command_of(self.entries, target, folder)
        probe = os.path.join(self.scratch, re.sub(r"\W", "_", f"{target}_{header}") + ".cpp")
        with open(probe, "w") as f:
            f.write(f'#include "{header}"\n')
        return subprocess.run(syntax_only(arguments, source, probe), cwd=directory,
                              capture_output=True, text=True, timeout=120)

    def test_each_layer_compiles_its_own_and_lower_headers(self):
        for target, (folder, allowed, _) in LAYERS.items():
            for header in allowed:
                with self.subTest(target=target, header=header):
                    result = self.compile(target, folder, header)
                    self.assertEqual(result.returncode, 0, result.stderr[-2000:])

    def test_an_include_against_the_layers_finds_no_file(self):
        for target, (folder, _, refused) in LAYERS.items():
            for header in refused:
                with self.subTest(target=target, header=header):
                    result = self.compile(target, folder, header)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertRegex(result.stderr, NOT_FOUND)
                    self.assertIn(header, result.stderr)

    def test_the_repository_root_is_on_no_include_path(self):
        for entry in self.entries:
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            for path in include_paths(arguments):
                resolved = os.path.realpath(os.path.join(entry["directory"], path))
                self.assertNotEqual(resolved, SOURCE_DIR, entry["file"])

    def test_no_source_includes_through_a_parent_folder(self):
        self.assertEqual(sources_matching(("installer", "wizard", "app", "tests", "bench"), UPWARD_INCLUDE), [])

    def test_only_the_engine_includes_its_internal_headers(self):
        self.assertEqual(sources_matching(("wizard", "app", "tests", "bench"), INTERNAL_INCLUDE), [])


if __name__ == "__main__":
    unittest.main()
