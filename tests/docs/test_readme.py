"""Runs what the README (and docs/tvhinfo.md) shows, so that it cannot drift
from what the programs do.

Each document is run on its own. Every code block whose first line is a comment naming a file (`/* read_theme.c`,
`// list_theme.cpp`, `# CMakeLists.txt`, `# read_theme.py`) is written under that
name into a scratch directory holding a copy of examples/. Then every command of
every console block (a line starting with "$ ") runs there, in order, in one shell
(so `export` and files carry over from one to the next), and what it writes to
standard output and standard error must be the lines that follow it in the block.
A line "..." in a block stands for any number of lines; carriage returns are
dropped (tvhmake starts its messages with "\\n\\r", which a terminal shows as a new
line).

In the commands, ./build/release stands for the build tree under test and
/opt/tvhmaker for a scratch prefix that the README's own `cmake --install` fills.

Environment: TVH_BUILD_DIR, the build tree (its app/ holds the programs);
TVHMAKER_LIBRARY and PYTHONPATH for the Python examples.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(ROOT, "README.md")
TVHINFO_DOC = os.path.join(ROOT, "docs", "tvhinfo.md")
BUILD = os.environ.get("TVH_BUILD_DIR", "")
FENCE = re.compile(r"^```(\S*)\s*$")
NAMED_FILE = re.compile(r"^(?:/\*|//|#)\s*([\w.-]+\.(?:c|cpp|py|txt))\b")


def fenced_blocks(text):
    """(language, line number of the first line, lines) of each fenced block."""
    blocks = []
    lines = text.split("\n")
    at = 0
    while at < len(lines):
        opening = FENCE.match(lines[at])
        if not opening:
            at += 1
            continue
        end = at + 1
        while end < len(lines) and lines[end].rstrip() != "```":
            end += 1
        blocks.append((opening.group(1), at + 2, lines[at + 1:end]))
        at = end + 1
    return blocks


def console_steps(block_lines, first_line):
    """(line number, command, expected lines) for each command of a console block."""
    steps = []
    for offset, line in enumerate(block_lines):
        if line.startswith("$ "):
            steps.append((first_line + offset, line[2:], []))
        elif steps:
            steps[-1][2].append(line)
        else:
            raise ValueError("line %d: output before any command" % (first_line + offset))
    return steps


def matches(expected, got):
    """True when `got` is `expected` with each "..." standing for any lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[skip:]) for skip in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def output_lines(data):
    text = data.replace(b"\r", b"").decode("utf-8", "replace")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        if not BUILD:
            self.skipTest("TVH_BUILD_DIR names no build tree")
        self.work = tempfile.mkdtemp(prefix="tvh-readme-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.prefix = os.path.join(self.work, "prefix")
        self.dir = os.path.join(self.work, "theme")
        os.mkdir(self.dir)
        shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(self.dir, "examples"),
                        ignore=shutil.ignore_patterns("*.tvh"))

    def command(self, text):
        text = text.replace("./build/release", BUILD).replace("build/release", BUILD)
        return text.replace("/opt/tvhmaker", self.prefix)

    def run_document(self, document):
        """Writes the document's named files, runs its console blocks and
        compares; the number of files it names."""
        with open(document, encoding="utf-8") as f:
            blocks = fenced_blocks(f.read())
        shown = os.path.relpath(document, ROOT)
        named = 0
        for language, first_line, lines in blocks:
            found = NAMED_FILE.match(lines[0]) if lines and language != "console" else None
            if found:
                with open(os.path.join(self.dir, found.group(1)), "w", encoding="utf-8") as f:
                    f.write("\n".join(lines) + "\n")
                named += 1

        steps = []
        for language, first_line, lines in blocks:
            if language == "console":
                steps += console_steps(lines, first_line)
        self.assertTrue(steps, "%s shows no console block" % shown)

        # One shell runs every command, each one's output into a file of its own.
        outputs = os.path.join(self.work, "outputs")
        os.mkdir(outputs)
        script = ["cd %s || exit 1" % shlex.quote(self.dir)]
        for number, (_, command, _) in enumerate(steps):
            script.append("{ %s\n} > %s/%d 2>&1 < /dev/null" % (self.command(command), outputs, number))
        env = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")
        env.pop("CDPATH", None)
        subprocess.run(["bash", "-c", "\n".join(script)], env=env, timeout=900)

        for number, (line, command, expected) in enumerate(steps):
            with self.subTest(line=line, command=command):
                path = os.path.join(outputs, str(number))
                self.assertTrue(os.path.exists(path), "the command did not run")
                with open(path, "rb") as f:
                    got = output_lines(f.read())
                if not matches(expected, got):
                    self.fail("%s line %d: $ %s\nshown:\n%s\nwritten:\n%s" % (
                        shown, line, command, "\n".join(expected), "\n".join(got)))
        return named

    def test_every_console_block(self):
        self.assertGreater(self.run_document(README), 0, "no code block names its file")

    def test_the_tvhinfo_reference(self):
        self.run_document(TVHINFO_DOC)


class MatchTest(unittest.TestCase):
    """The matcher itself: a README that shows wrong output must fail."""

    def test_table(self):
        cases = [
            (["a", "b"], ["a", "b"], True),
            (["a", "b"], ["a", "c"], False),
            (["a"], ["a", "b"], False),
            (["a", "...", "d"], ["a", "b", "c", "d"], True),
            (["a", "...", "d"], ["a", "d"], True),
            (["a", "...", "d"], ["a", "b"], False),
            (["..."], [], True),
            ([], ["x"], False),
        ]
        for expected, got, result in cases:
            with self.subTest(expected=expected, got=got):
                self.assertEqual(matches(expected, got), result)


if __name__ == "__main__":
    unittest.main(verbosity=2)
