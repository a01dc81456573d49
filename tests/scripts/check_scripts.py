"""Checks the scripts that this machine cannot run: every shell script, and every step of the
workflow, with shellcheck, and the GitHub workflow parsed as YAML and held to what makes a run
repeatable (a pinned runner, a pinned Xcode, versioned actions, the universal build and its
artifacts, each slice's minimum macOS, the Intel slice's tests) and to a release job that runs
only for a release: its condition evaluated for each kind of run, and the Linux gate job's script
run against a git repository made here, with and without the secrets and the vendor's downloads.

environment: SOURCE_DIR
"""

import glob
import os
import re
import shutil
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
        self.assertEqual(workflow.get("permissions"), {"contents": "read"})
        self.assertFalse([name for name, job in jobs.items() if "permissions" in job])
        self.assertEqual(set(jobs), {"build-and-test", "signing", "release"})
        # The gate reads only secrets and variables: a Linux runner, not a scarce macOS one.
        self.assertEqual(jobs["signing"]["runs-on"], "ubuntu-latest")
        for name, job in jobs.items():
            with self.subTest(job=name):
                if name != "signing":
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
                      "-DINSTALLER_DOCUMENTS=", "tools/sign-and-notarize", "security delete-keychain",
                      "INSTALLER_PACKAGE_IDENTITY=", "Developer ID Installer"):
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

    def test_only_a_release_run_is_signed(self):
        condition = load_workflow()["jobs"]["release"]["if"]
        # (what, event, ref, the gate's answer, runs)
        cases = (
            ("a version tag", "push", "refs/tags/v1.0.10", "true", True),
            ("a manual run of the default branch", "workflow_dispatch", "refs/heads/main", "true", True),
            ("a push to the default branch", "push", "refs/heads/main", "true", False),
            ("a push to another branch", "push", "refs/heads/feature", "true", False),
            ("a pull request", "pull_request", "refs/pull/7/merge", "true", False),
            ("a manual run of another branch", "workflow_dispatch", "refs/heads/feature", "true", False),
            ("a tag that is no version", "push", "refs/tags/nightly", "true", False),
            ("a version tag the gate refused", "push", "refs/tags/v1.0.10", "", False),
        )
        for what, event, ref, available, runs in cases:
            with self.subTest(what):
                context = {"needs": {"signing": {"outputs": {"available": available}}},
                           "github": {"event_name": event, "ref": ref,
                                      "event": {"repository": {"default_branch": "main"}}}}
                self.assertIs(evaluate(condition, context), runs)

    @unittest.skipUnless(shutil.which("git"), "needs git")
    def test_the_gate_refuses_a_release_it_cannot_make_whole(self):
        step = next(s for s in load_workflow()["jobs"]["signing"]["steps"] if s.get("id") == "check")
        complete = {"CERTIFICATE": "p12", "INSTALLER_CERTIFICATE": "p12", "NOTARY_PASSWORD": "secret",
                    "PLUGINS_URL": "https://example.com/p.zip",
                    "DOCUMENTS_URL": "https://example.com/d.zip", "DEFAULT_BRANCH": "main"}
        self.assertEqual(set(complete) | {"EVENT", "REF"}, set(step["env"]), "the cases cover the step's settings")
        with tempfile.TemporaryDirectory() as work:
            git = ["git", "-c", "user.name=test", "-c", "user.email=test@example.com", "-C", work]
            shutil.copyfile(os.path.join(SOURCE, "CMakeLists.txt"), os.path.join(work, "CMakeLists.txt"))
            for command in (["init", "-q", "-b", "main"], ["add", "CMakeLists.txt"], ["commit", "-q", "-m", "main"],
                            ["update-ref", "refs/remotes/origin/main", "HEAD"], ["checkout", "-q", "-b", "side"],
                            ["commit", "-q", "--allow-empty", "-m", "side"]):
                subprocess.run(git + command, check=True, capture_output=True)
            commits = {name: subprocess.run(git + ["rev-parse", name], check=True, capture_output=True,
                                            text=True).stdout.strip() for name in ("main", "side")}
            # (what, event, ref, commit, settings left out, exit status, released, words printed)
            cases = (
                ("a manual run of the default branch", "workflow_dispatch", "refs/heads/main", "main", (), 0, True, ""),
                ("a version tag on the default branch", "push", "refs/tags/v1.0.10", "main", (), 0, True, ""),
                ("a push to a branch", "push", "refs/heads/side", "side", (), 0, False, "Not a release run"),
                ("a pull request", "pull_request", "refs/pull/7/merge", "side", (), 0, False, "Not a release run"),
                ("a tag that is no version", "push", "refs/tags/nightly", "main", (), 0, False, "Not a release run"),
                ("a version tag on another branch", "push", "refs/tags/v1.0.10", "side", (), 1, False,
                 "tag v1.0.10 is not on main"),
                ("a tag of another version", "push", "refs/tags/v1.0.9", "main", (), 1, False,
                 "does not match the version 1.0.10"),
                ("no vendor's documents", "workflow_dispatch", "refs/heads/main", "main", ("DOCUMENTS_URL",), 1, False,
                 "variable INSTALLER_DOCUMENTS_URL (the vendor's documents)"),
                ("no plug-ins", "push", "refs/tags/v1.0.10", "main", ("PLUGINS_URL",), 1, False,
                 "variable INSTALLER_PLUGINS_URL"),
                ("no secrets", "workflow_dispatch", "refs/heads/main", "main", ("CERTIFICATE", "NOTARY_PASSWORD"), 1,
                 False, "secret INSTALLER_DEVELOPER_ID_P12, secret INSTALLER_NOTARY_PASSWORD"),
                ("no identity to sign the package with", "push", "refs/tags/v1.0.10", "main",
                 ("INSTALLER_CERTIFICATE",), 1, False, "secret INSTALLER_DEVELOPER_ID_INSTALLER_P12 (for the package)"),
            )
            for what, event, ref, commit, left_out, status, released, words in cases:
                with self.subTest(what):
                    output = os.path.join(work, "output")
                    open(output, "w").close()
                    environment = {"PATH": os.environ["PATH"], "HOME": work, "GITHUB_OUTPUT": output,
                                   "GITHUB_SHA": commits[commit], "EVENT": event, "REF": ref,
                                   **{k: ("" if k in left_out else v) for k, v in complete.items()}}
                    done = subprocess.run(["bash", "-e", "-c", step["run"]], cwd=work, env=environment,
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertIn(words, done.stdout + done.stderr)
                    with open(output) as f:
                        self.assertEqual("available=true" in f.read(), released)


def evaluate(expression, context):
    """A GitHub Actions expression of the kinds the workflow uses: context paths, 'strings', ==, !=,
    !, &&, ||, parentheses, startsWith and format. Strings compare ignoring case, as GitHub's do."""
    tokens = re.findall(r"'(?:[^']|'')*'|==|!=|&&|\|\||[!(),]|[A-Za-z_][\w.-]*", expression)
    at = [0]

    def peek():
        return tokens[at[0]] if at[0] < len(tokens) else None

    def take(expected=None):
        token = tokens[at[0]]
        if expected is not None and token != expected:
            raise ValueError("expected %s, found %s" % (expected, token))
        at[0] += 1
        return token

    def text(value):
        return "" if value is None else str(value).lower() if not isinstance(value, bool) else str(value).lower()

    def primary():
        token = take()
        if token == "(":
            value = either()
            take(")")
            return value
        if token == "!":
            return not truthy(primary())
        if token.startswith("'"):
            return token[1:-1].replace("''", "'")
        if peek() == "(":
            take("(")
            arguments = [either()]
            while peek() == ",":
                take(",")
                arguments.append(either())
            take(")")
            if token == "startsWith":
                return text(arguments[0]).startswith(text(arguments[1]))
            if token == "format":
                return re.sub(r"\{(\d+)\}", lambda m: str(arguments[1 + int(m.group(1))]), arguments[0])
            raise ValueError("function " + token)
        value = context
        for part in token.split("."):
            value = value.get(part) if isinstance(value, dict) else None
        return value

    def comparison():
        value = primary()
        while peek() in ("==", "!="):
            operator, other = take(), primary()
            value = (text(value) == text(other)) == (operator == "==")
        return value

    def both():
        value = comparison()
        while peek() == "&&":
            take()
            other = comparison()
            value = other if truthy(value) else value
        return value

    def either():
        value = both()
        while peek() == "||":
            take()
            other = both()
            value = value if truthy(value) else other
        return value

    def truthy(value):
        return value not in (None, "", False, 0)

    result = either()
    if peek() is not None:
        raise ValueError("left over: %s" % tokens[at[0]:])
    return truthy(result)


def load_workflow():
    with open(os.path.join(SOURCE, ".github", "workflows", "macos.yml"), encoding="utf-8") as f:
        return yaml.safe_load(f)


def uploads(job):
    return [s["with"]["path"] for s in job["steps"] if s.get("uses", "").startswith("actions/upload-artifact")]


if __name__ == "__main__":
    unittest.main()
