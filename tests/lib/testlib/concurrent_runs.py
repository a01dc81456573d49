"""Two real installers started together over the same targets, round after round: the shared
part of the concurrency test and of its stress script.

Each round starts from an earlier version that differs from the payload in every item, so that an
item of mixed versions, an old item left behind or a lost one all show. After the round both runs
must have ended 0, every item must be exactly the new one, and no staging folder or .new-/.old-
sibling may be left anywhere."""

import os
import shutil
import subprocess
import tempfile


from .product import AU_BUNDLE, COMPONENTS, DEFAULT_VST3, SUPPORT, VST3_BUNDLE
from .trees import leftovers, tree

# Round kinds: how the two runs' HOME, TMPDIR and VST3 folder relate.
SAME_HOME = "same home and TMPDIR"
OWN_TMPDIR = "same home, own TMPDIR each"
SHARED_VST3 = "own homes, one VST3 folder"
FIRST_INSTALL = "first install, same home"
KINDS = (SAME_HOME, OWN_TMPDIR, SHARED_VST3, FIRST_INSTALL)


def items(home, vst3):
    return {"vst3": os.path.join(vst3, VST3_BUNDLE),
            "au": os.path.join(home, COMPONENTS, AU_BUNDLE),
            "instructions": os.path.join(home, SUPPORT, "Instructions"),
            "notices": os.path.join(home, SUPPORT, "THIRD_PARTY_NOTICES.txt")}


def item_state(path):
    """A whole item as data: its tree for a folder, its own entry for a file, None when absent."""
    if not os.path.lexists(path):
        return None
    if os.path.isdir(path) and not os.path.islink(path):
        return ("dir", tree(path))
    return ("file", tree(os.path.dirname(path)).get(os.path.basename(path)))


def age(home, vst3):
    """Turns the new install at home into an earlier version: every item changed, one file more."""
    for name, path in items(home, vst3).items():
        if os.path.isdir(path):
            with open(os.path.join(path, "from-the-earlier-version.txt"), "w") as f:
                f.write("earlier " + name + "\n")
            for folder, _, files in os.walk(path):
                for file_name in files[:1]:
                    with open(os.path.join(folder, file_name), "ab") as f:
                        f.write(b"earlier\n")
        else:
            with open(path, "ab") as f:
                f.write(b"earlier\n")


class Rounds:
    """A scratch folder with the new items of one clean install as the reference."""

    def __init__(self, exe, base=None):
        self.exe = exe
        self.root = tempfile.mkdtemp(prefix="concurrent-runs-", dir=base)
        reference_home = self.folder("reference/home")
        self.run_pair([self.environment(reference_home, self.folder("reference/tmp"))],
                      [os.path.join(reference_home, DEFAULT_VST3)])
        reference = items(reference_home, os.path.join(reference_home, DEFAULT_VST3))
        self.new = {k: item_state(v) for k, v in reference.items()}
        if None in self.new.values():
            raise RuntimeError("the reference install did not place every item")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def folder(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    @staticmethod
    def environment(home, tmp):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp}

    def run_pair(self, environments, vst3_folders):
        """Starts one installer per environment, all at once; returns their (status, output) pairs."""
        processes = [subprocess.Popen([self.exe, "/S", "/ACCEPTLICENSE", "/VST3DIR=" + vst3], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for env, vst3 in zip(environments, vst3_folders)]
        results = []
        for process in processes:
            out, err = process.communicate(timeout=120)
            results.append((process.returncode, out + err))
        return results

    def round(self, kind, number):
        """Runs one round; returns its problems (empty when it passed)."""
        box = self.folder("round-%s-%d" % (KINDS.index(kind), number))
        homes = [os.path.join(box, "home")] * 2
        tmps = [os.path.join(box, "tmp")] * 2
        if kind in (OWN_TMPDIR, SHARED_VST3):
            tmps = [os.path.join(box, "tmp1"), os.path.join(box, "tmp2")]
        if kind == SHARED_VST3:
            homes = [os.path.join(box, "home1"), os.path.join(box, "home2")]
            vst3s = [os.path.join(box, "shared/VST3")] * 2
        else:
            vst3s = [os.path.join(home, DEFAULT_VST3) for home in homes]
        for folder in homes + tmps:
            os.makedirs(folder, exist_ok=True)
        environments = [self.environment(h, t) for h, t in zip(homes, tmps)]

        if kind != FIRST_INSTALL:
            # One install per home, one after the other, each then made into the earlier version.
            distinct = [i for i in range(2) if i == 0 or homes[1] != homes[0]]
            for i in distinct:
                if self.run_pair([environments[i]], [vst3s[i]])[0][0] != 0:
                    return ["the earlier install into %s failed" % os.path.relpath(homes[i], box)]
            for i in distinct:
                age(homes[i], vst3s[i])

        problems = []
        for index, (status, output) in enumerate(self.run_pair(environments, vst3s)):
            if status != 0:
                problems.append("run %d ended %s" % (index + 1, status))
            if output:
                problems.append("run %d printed %r" % (index + 1, output[:200]))
        for home, vst3 in sorted(set(zip(homes, vst3s))):
            for name, path in items(home, vst3).items():
                state = item_state(path)
                if state != self.new[name]:
                    problems.append("%s is %s" % (os.path.relpath(path, box),
                                                  "missing" if state is None else "not the new item"))
        left = leftovers(box) + [os.path.join(t, n) for t in set(tmps) for n in os.listdir(t)]
        if left:
            problems.append("left behind: " + ", ".join(os.path.relpath(p, box) for p in sorted(set(left))[:4]))
        if not problems:
            shutil.rmtree(box, ignore_errors=True)
        return problems
