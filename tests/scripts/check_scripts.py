"""Checks the scripts that this machine cannot run: every shell script, and every step of the
workflow, with shellcheck, and the GitHub workflow parsed as YAML and held to what makes a run
repeatable (a pinned runner, a pinned Xcode, versioned actions, the universal build and its
artifacts, each slice's minimum macOS, the Intel slice's tests) and to a release job that runs
only with the signing secrets.

environment: SOURCE_DIR
"""

import glob
import os
import re
import subprocess
import tempfile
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
        self.assertIn(os.path.join(SOURCE, "tools", "verify-plugins"), scripts)
        done = subprocess.run(["shellcheck", "--shell=bash", *scripts], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_macos_workflow(self):
        workflow = load_workflow()
        jobs = workflow["jobs"]
        self.assertEqual(set(jobs), {"build-and-test", "signing", "release"})
        for name, job in jobs.items():
            with self.subTest(job=name):
                self.assertRegex(job["runs-on"], r"^macos-1[45]$")
                for step in job["steps"]:
                    if "uses" in step:
                        self.assertRegex(step["uses"], r"@v[0-9]+$|@[0-9a-f]{40}$")
        for name in ("build-and-test", "release"):
            self.assertRegex(jobs[name]["env"]["DEVELOPER_DIR"],
                             r"^/Applications/Xcode_[0-9.]+\.app/Contents/Developer$")

        build = jobs["build-and-test"]
        script = "\n".join(step.get("run", "") for step in build["steps"])
        for words in ("ctest", "--snapshots=", "lipo -archs", "vtool -arch", "otool -arch", "arch -x86_64",
                      "ditto --arch x86_64", "test_silent"):
            self.assertIn(words, script)
        self.assertTrue(any("snapshots" in p for p in uploads(build)), uploads(build))

        # The release runs only when the secrets are there, and signs from a keychain of its own.
        release = jobs["release"]
        self.assertIn("needs.signing.outputs.available == 'true'", release["if"])
        self.assertIn("secrets.", str(jobs["signing"]["steps"]))
        self.assertNotIn("secrets.", str(release.get("if", "")))
        script = "\n".join(step.get("run", "") for step in release["steps"])
        for words in ("security create-keychain", "tools/verify-plugins", "-DINSTALLER_RELEASE_PAYLOAD=ON",
                      "tools/sign-and-notarize", "security delete-keychain"):
            self.assertIn(words, script)
        last = release["steps"][-1]
        self.assertEqual((last.get("if"), "security delete-keychain" in last["run"]), ("always()", True))
        self.assertTrue(any("release" in p for p in uploads(release)), uploads(release))

    def test_workflow_steps_pass_shellcheck(self):
        # GitHub runs each step with bash -e; its ${{ }} expressions become a plain word here.
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for name, job in load_workflow()["jobs"].items():
                for i, step in enumerate(job["steps"]):
                    if "run" in step:
                        path = os.path.join(work, "%s-%d.sh" % (name, i))
                        with open(path, "w", encoding="utf-8") as f:
                            f.write("#!/usr/bin/env bash\nset -e\n" + re.sub(r"\$\{\{[^}]*\}\}", "value", step["run"]))
                        paths.append(path)
            self.assertTrue(paths)
            done = subprocess.run(["shellcheck", "--shell=bash", *paths], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


def load_workflow():
    with open(os.path.join(SOURCE, ".github", "workflows", "macos.yml"), encoding="utf-8") as f:
        return yaml.safe_load(f)


def uploads(job):
    return [s["with"]["path"] for s in job["steps"] if s.get("uses", "").startswith("actions/upload-artifact")]


if __name__ == "__main__":
    unittest.main()
