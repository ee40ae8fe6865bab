"""What can be checked of deploy/container/Containerfile without a container engine:
its stages, the build step (the same `make install` as everywhere), a non-root user,
tulvar-run as the entry point, and a runtime stage whose packages bring every shared
library that the built tulvar-run needs (by ldd, owned by a Debian package through
dpkg -S, reached through the named packages' dependencies or the slim base image).

    check_container.py CONTAINERFILE TULVAR_RUN
"""
import re
import shlex
import subprocess
import sys
import unittest

CONTAINERFILE, TULVAR_RUN = sys.argv[1], sys.argv[2]


def instructions(text):
    """(stage name, instruction, arguments) with continuation lines joined."""
    text = re.sub(r"\\\n", " ", text)
    stage, out = None, []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        if word.upper() == "FROM":
            stage = rest.split()[-1] if " AS " in rest.upper() else rest
        out.append((stage, word.upper(), rest.strip()))
    return out


def apt_packages(run_args):
    words = shlex.split(run_args.replace("&&", " && "))
    if "install" not in words:
        return set()
    listed = words[words.index("install") + 1:]
    return {w for w in listed[:listed.index("&&")] if not w.startswith("-")} if "&&" in listed else {
        w for w in listed if not w.startswith("-")}


def closure(packages):
    proc = subprocess.run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
                           "--no-breaks", "--no-replaces", "--no-enhances", "--no-pre-depends", *sorted(packages)],
                          capture_output=True, text=True, check=True)
    found = set()
    for line in proc.stdout.splitlines():
        line = line.strip()
        if line and not line.startswith("<"):
            name = line.split(":", 1)[-1].strip() if ":" in line else line
            found.add(name.split(":")[0].strip("<>"))
    return found


def base_image_packages():
    # A slim Debian image is its required packages (whose dependencies are required too) and apt.
    proc = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Priority} ${Essential}\n"],
                          capture_output=True, text=True, check=True)
    required = {p for p, prio, ess in (l.split(" ") for l in proc.stdout.splitlines()) if prio == "required" or ess == "yes"}
    return required | closure({"apt"})


class Containerfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CONTAINERFILE, encoding="utf-8") as f:
            cls.steps = instructions(f.read())
        cls.stages = [args for _, word, args in cls.steps if word == "FROM"]
        cls.runtime = cls.steps[-1][0]

    def of_stage(self, stage, word):
        return [args for s, w, args in self.steps if s == stage and w == word]

    def test_a_build_stage_then_a_slim_runtime(self):
        self.assertEqual(len(self.stages), 2, self.stages)
        self.assertRegex(self.stages[0], r"^debian:12 AS build$")
        self.assertRegex(self.stages[1], r"^debian:12-slim AS runtime$")
        build = " ".join(self.of_stage("build", "RUN"))
        self.assertRegex(build, r"make install .*DESTDIR=")
        # Only what was installed is taken over, never the build tree.
        for copy in self.of_stage("runtime", "COPY"):
            self.assertRegex(copy, r"^--from=build /staging/")

    def test_it_runs_tulvar_run_as_a_user_who_is_not_root(self):
        users = self.of_stage(self.runtime, "USER")
        self.assertTrue(users)
        self.assertNotIn(users[-1].split(":")[0], ("root", "0"))
        self.assertEqual(self.of_stage(self.runtime, "ENTRYPOINT"), ['["tulvar-run"]'])

    def test_the_runtime_packages_bring_every_library_tulvar_run_needs(self):
        named = set()
        for run in self.of_stage(self.runtime, "RUN"):
            named |= apt_packages(run)
        self.assertIn("python3", named)
        self.assertFalse({p for p in named if p.endswith("-dev")}, "no development packages at run time")
        available = closure(named) | base_image_packages()
        ldd = subprocess.run(["ldd", TULVAR_RUN], capture_output=True, text=True, check=True).stdout
        libraries = re.findall(r"=> (/\S+)", ldd)
        self.assertTrue(libraries)
        # With a merged /usr, ldd and dpkg may name a library by its /lib or its /usr/lib path:
        # one dpkg -S for every spelling at once.
        spellings = {name: library for library in libraries
                     for name in (library, re.sub(r"^/usr", "", library), "/usr" + library)}
        found = subprocess.run(["dpkg", "-S", *spellings], capture_output=True, text=True).stdout
        owners = {}
        for line in found.splitlines():
            package, _, path = line.partition(": ")
            if path in spellings:
                owners[spellings[path]] = package.split(":")[0]
        self.assertEqual(set(libraries) - set(owners), set(), "libraries no package owns")
        missing = {library: package for library, package in owners.items() if package not in available}
        self.assertEqual(missing, {})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
