"""The Debian package as a user gets it: `make package`'s cpack run builds it, it is
unpacked with dpkg-deb -x into a temporary root, and the programs and an example flow
run from there; lintian, desktop-file-validate and appstreamcli find no errors.

    check_package.py BUILD_DIR VERSION
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

BUILD, VERSION = sys.argv[1], sys.argv[2]
APP_ID = "com.mervale.Tulvar"


def run(*args, env=None, check=True, timeout=600):
    proc = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)
    if check and proc.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {proc.returncode}\n{proc.stdout}\n{proc.stderr}")
    return proc


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tulvar-package-")
        out = os.path.join(cls.tmp.name, "out")
        started = time.monotonic()
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
        cls.seconds = time.monotonic() - started
        debs = glob.glob(os.path.join(out, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package in {out}, found {debs}")
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp.name, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        print(f"package {os.path.basename(cls.deb)}: {os.path.getsize(cls.deb) / 1e6:.2f} MB, "
              f"cpack took {cls.seconds:.1f} s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, "usr", *parts)

    def home(self):
        home = tempfile.mkdtemp(dir=self.tmp.name, prefix="home-")
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = home
        return env

    def test_name_and_control_fields(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"tulvar_{VERSION}_{arch}.deb")
        fields = {}
        for name in ("Package", "Version", "Depends", "Recommends", "Section"):
            fields[name] = run("dpkg-deb", "-f", self.deb, name).stdout.strip()
        self.assertEqual(fields["Package"], "tulvar")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Recommends"], "python3")
        # Worked out from the binaries by dpkg-shlibdeps, with versions.
        depends = [d.strip().split(" ")[0] for d in fields["Depends"].split(",")]
        for library in ("libc6", "libcurl4", "libssl3", "libwebkit2gtk-4.1-0", "libgtk-3-0"):
            self.assertIn(library, depends, fields["Depends"])
        self.assertIn("(>=", fields["Depends"])

    def test_every_program_says_the_one_version(self):
        for program in ("tulvar", "tulvar-serve", "tulvar-run"):
            with self.subTest(program=program):
                out = run(self.path("bin", program), "--version", env=self.home()).stdout
                self.assertEqual(out, f"{program} {VERSION}\n")

    def test_an_example_flow_runs_from_the_unpacked_package(self):
        example = self.path("share", "doc", "tulvar", "examples", "hello.json")
        proc = run(self.path("bin", "tulvar-run"), "--quiet", example, env=self.home())
        self.assertEqual(proc.stdout.strip(),
                         '{"welcome":{"name":"Ana","role":"admin","roles":["admin","dev"]}}')

    def test_files_a_desktop_and_a_terminal_look_for(self):
        expected = [
            ("share", "applications", f"{APP_ID}.desktop"),
            ("share", "metainfo", f"{APP_ID}.metainfo.xml"),
            ("share", "icons", "hicolor", "scalable", "apps", f"{APP_ID}.svg"),
            ("share", "bash-completion", "completions", "tulvar-run"),
            ("share", "doc", "tulvar", "copyright"),
            ("share", "doc", "tulvar", "changelog.gz"),
        ]
        expected += [("share", "icons", "hicolor", f"{s}x{s}", "apps", f"{APP_ID}.png") for s in (16, 24, 32, 48, 64, 128, 256, 512)]
        expected += [("share", "man", "man1", f"{p}.1.gz") for p in ("tulvar", "tulvar-serve", "tulvar-run")]
        expected += [("share", "doc", "tulvar", "examples", f) for f in
                     ("hello.json", "chaining.json", "routing.json", "parallel.json", "bulk-test.json", "python.json", "server.py")]
        for parts in expected:
            with self.subTest(file="/".join(parts)):
                self.assertTrue(os.path.isfile(self.path(*parts)))
        # Nothing lands outside /usr (no /usr/local, no build paths).
        self.assertEqual(sorted(os.listdir(self.root)), ["usr"])

    def test_lintian_finds_no_errors(self):
        proc = run("lintian", "--no-tag-display-limit", self.deb, check=False)
        errors = [line for line in proc.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], proc.stdout)

    def test_desktop_entry_and_metadata_validate(self):
        run("desktop-file-validate", self.path("share", "applications", f"{APP_ID}.desktop"))
        metainfo = self.path("share", "metainfo", f"{APP_ID}.metainfo.xml")
        run("appstreamcli", "validate", "--no-net", metainfo)
        # The newest release named is this version: a version bump comes with its release entry.
        releases = ET.parse(metainfo).getroot().find("releases")
        self.assertEqual(releases[0].get("version"), VERSION)
        # The man pages carry the version too.
        page = run("zcat", self.path("share", "man", "man1", "tulvar-run.1.gz")).stdout
        self.assertRegex(page.splitlines()[0], re.escape(f'"tulvar {VERSION}"'))


class StagedInstall(unittest.TestCase):
    """The install step of `make install DESTDIR=...`: everything lands under the staging
    root and the prefix, so a user needs rights to nothing else."""

    def test_every_file_lands_under_the_staging_root_and_prefix(self):
        with tempfile.TemporaryDirectory(prefix="tulvar-stage-") as stage:
            prefix = "/opt/tulvar-test"
            proc = run("cmake", "--install", BUILD, "--prefix", prefix, env={**os.environ, "DESTDIR": stage})
            installed = re.findall(r"^-- Installing: (.+)$", proc.stdout, re.M)
            self.assertGreater(len(installed), 20, proc.stdout)
            outside = [p for p in installed if not p.startswith(stage + prefix + "/")]
            self.assertEqual(outside, [])
            for program in ("tulvar-run", "tulvar-serve"):
                self.assertTrue(os.access(os.path.join(stage + prefix, "bin", program), os.X_OK))
            out = run(os.path.join(stage + prefix, "bin", "tulvar-run"), "--version").stdout
            self.assertEqual(out, f"tulvar-run {VERSION}\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
