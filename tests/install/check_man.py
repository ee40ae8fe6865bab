"""The man pages and the bash completion say what the programs' --help says: every
option on both sides, and for tulvar-run every exit status.

    check_man.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import unittest

BUILD, SOURCE = sys.argv[1], sys.argv[2]
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z-]*")


def helpText(program, *args):
    proc = subprocess.run([os.path.join(BUILD, program), *args, "--help"], capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(f"{program} --help exited {proc.returncode}: {proc.stderr}")
    return proc.stdout


def manText(program):
    with open(os.path.join(BUILD, "man", program + ".1"), encoding="utf-8") as f:
        return f.read().replace("\\-", "-")


def section(page, name):
    match = re.search(r"^\.SH " + re.escape(name) + r"\n(.*?)(?=^\.SH |\Z)", page, re.S | re.M)
    if not match:
        raise AssertionError(f"no {name} section")
    return match.group(1)


def optionsIn(text):
    return set(OPTION.findall(text))


class ManPages(unittest.TestCase):
    def test_every_option_of_each_program_is_in_its_page_and_no_other(self):
        cases = [
            ("tulvar-run", helpText("tulvar-run") + helpText("tulvar-run", "merge")),
            ("tulvar-serve", helpText("tulvar-serve")),
        ]
        if os.path.exists(os.path.join(BUILD, "tulvar")):
            cases.append(("tulvar", helpText("tulvar")))
        for program, help in cases:
            with self.subTest(program=program):
                documented = optionsIn(section(manText(program), "OPTIONS"))
                self.assertEqual(documented, optionsIn(help) | {"--help"})

    def test_every_exit_status_of_tulvar_run_is_documented(self):
        help = helpText("tulvar-run")
        said = re.search(r"Exit status: (.*?)\.\n(?=\S)", help, re.S)
        self.assertIsNotNone(said, help)
        fromHelp = set(re.findall(r"(?:^|, )(\d+) ", said.group(1).replace("\n", " ")))
        fromPage = set(re.findall(r"^\.TP\n\.B (\d+)$", section(manText("tulvar-run"), "EXIT STATUS"), re.M))
        self.assertEqual(fromPage, fromHelp)
        self.assertEqual(fromHelp, {"0", "1", "2", "3", "130"})

    def test_the_pages_render_without_warnings(self):
        for program in ("tulvar", "tulvar-serve", "tulvar-run"):
            with self.subTest(program=program):
                proc = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", os.path.join(BUILD, "man", program + ".1")],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))


class Completion(unittest.TestCase):
    """Completes as bash would, through bash-completion's own loader."""

    LOADER = "/usr/share/bash-completion/bash_completion"

    def complete(self, line):
        if not os.path.exists(self.LOADER):
            self.skipTest("bash-completion is not installed")
        words = line.split(" ")
        script = (
            f"source {self.LOADER}\n"
            f"source {os.path.join(SOURCE, 'data', 'completion', 'tulvar-run')}\n"
            f"COMP_WORDS=({' '.join(repr(w) for w in words)})\n"
            f"COMP_CWORD={len(words) - 1}\n"
            f"COMP_LINE={line!r}\nCOMP_POINT=${{#COMP_LINE}}\n"
            "_tulvar_run tulvar-run \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        )
        proc = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60, cwd=BUILD)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return set(filter(None, proc.stdout.splitlines()))

    def test_it_offers_exactly_the_options_of_help(self):
        self.assertEqual(self.complete("tulvar-run --"), optionsIn(helpText("tulvar-run")) | {"--help"})
        self.assertEqual(self.complete("tulvar-run merge a.json --"), optionsIn(helpText("tulvar-run", "merge")) | {"--help"})

    def test_it_offers_the_merge_command_first(self):
        self.assertIn("merge", self.complete("tulvar-run me"))
        self.assertNotIn("merge", self.complete("tulvar-run flow.json me"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
