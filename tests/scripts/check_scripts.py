"""Checks the scripts that this machine cannot run: every shell script with shellcheck, and the
GitHub workflows parsed as YAML and held to what makes a run repeatable (a pinned runner, a
pinned Xcode, versioned actions, the universal build and its artifacts).

environment: SOURCE_DIR
"""

import glob
import os
import subprocess
import unittest

import yaml

SOURCE = os.environ.get("SOURCE_DIR", "")


def shell_scripts():
    found = []
    for path in glob.glob(os.path.join(SOURCE, "tools", "*")) + glob.glob(os.path.join(SOURCE, ".ci", "*")):
        with open(path, "rb") as f:
            if f.readline().startswith(b"#!/usr/bin/env bash"):
                found.append(path)
    return sorted(found)


class Scripts(unittest.TestCase):
    def test_shell_scripts_pass_shellcheck(self):
        scripts = shell_scripts()
        self.assertIn(os.path.join(SOURCE, "tools", "sign-and-notarize"), scripts)
        done = subprocess.run(["shellcheck", "--shell=bash", *scripts], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_macos_workflow(self):
        with open(os.path.join(SOURCE, ".github", "workflows", "macos.yml"), encoding="utf-8") as f:
            workflow = yaml.safe_load(f)
        self.assertTrue(workflow["jobs"])
        for name, job in workflow["jobs"].items():
            with self.subTest(job=name):
                self.assertRegex(job["runs-on"], r"^macos-1[45]$")
                self.assertRegex(job["env"]["DEVELOPER_DIR"], r"^/Applications/Xcode_[0-9.]+\.app/Contents/Developer$")
                steps = job["steps"]
                for step in steps:
                    if "uses" in step:
                        self.assertRegex(step["uses"], r"@v[0-9]+$|@[0-9a-f]{40}$")
                script = "\n".join(step.get("run", "") for step in steps)
                self.assertIn("ctest", script)
                self.assertIn("--snapshots=", script)
                self.assertIn("lipo -archs", script)
                uploads = [s["with"]["path"] for s in steps if s.get("uses", "").startswith("actions/upload-artifact")]
                self.assertTrue(any("snapshots" in p for p in uploads), uploads)


if __name__ == "__main__":
    unittest.main()
