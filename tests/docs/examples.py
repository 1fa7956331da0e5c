#!/usr/bin/env python3
"""Runs every example of README.md, docs/*.md and the man pages as written and compares what it
prints.

An example is a terminal session: a line "$ COMMAND" is run, and the lines after it, up to the
next "$ " line or the end of the example, are what the command must print (standard output and
standard error together, trailing blanks ignored); a last line "[N]" means the command exits
with N, otherwise it must exit with 0. In README.md and docs/*.md an example is a fenced block
holding "$ " lines; in a man page, a .nf/.fi block of its EXAMPLES section. Each example runs
in a fresh directory that holds the repository's samples/, with the built programs first on
PATH, so it states its inputs (made there, or copied from samples/) along with its results.

A command of the suite written anywhere else in those places (a fenced block, an EXAMPLES
section, inline code) is an example that nothing checks, and fails the run; synopses (with
<...>, [...] or |) are no examples.

Usage: examples.py BIN_DIR SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ("reelkit", "reelvault", "rawpack", "reelcopy", "unreel", "unvault", "lineswap",
            "reelinfo", "reeldisk")
STARTS_WITH_PROGRAM = re.compile(r"^(%s)\s+\S" % "|".join(PROGRAMS))
SYNOPSIS = re.compile(r"[<\[|]")


class Example:
    def __init__(self, where):
        self.where = where  # "FILE:LINE" of its first line
        self.steps = []     # [command, expected lines]


def unchecked(text):
    """Whether a line outside any example reads as a command of the suite that is no synopsis."""
    return bool(STARTS_WITH_PROGRAM.match(text)) and not SYNOPSIS.search(text)


def add_line(example, text):
    if text.startswith("$ "):
        example.steps.append([text[2:], []])
    elif example.steps:
        example.steps[-1][1].append(text)
    elif text.strip():
        raise ValueError("%s: output before the first command: %r" % (example.where, text))


def markdown_examples(path, problems):
    examples = []
    block = None  # the lines of the open fenced block, with their numbers
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if line.startswith("```"):
            if block is None:
                block = []
                continue
            if any(text.startswith("$ ") for _, text in block):
                example = Example("%s:%d" % (path, block[0][0]))
                for _, text in block:
                    add_line(example, text)
                examples.append(example)
            else:
                problems += ["%s:%d: %s" % (path, n, t) for n, t in block if unchecked(t)]
            block = None
        elif block is not None:
            block.append((number, line))
        else:
            for span in re.findall(r"`([^`]+)`", line):
                if unchecked(span):
                    problems.append("%s:%d: %s" % (path, number, span))
    return examples


ROFF_ESCAPES = {"\\-": "-", "\\e": "\\", "\\\\": "\\", "\\&": "", "\\(aq": "'", "\\(dq": '"'}


def unroff(text, where):
    out = ""
    i = 0
    while i < len(text):
        if text[i] != "\\":
            out += text[i]
            i += 1
            continue
        for escape, plain in ROFF_ESCAPES.items():
            if text.startswith(escape, i):
                out += plain
                i += len(escape)
                break
        else:
            raise ValueError("%s: a roff escape the examples do not use: %r" % (where, text))
    return out


def man_examples(path, problems):
    examples = []
    in_section = False
    example = None
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        where = "%s:%d" % (path, number)
        if line.startswith(".SH"):
            in_section = line.split(None, 1)[1].strip('"') == "EXAMPLES"
            continue
        if not in_section:
            continue
        if line == ".nf":
            example = Example(where)
        elif line == ".fi":
            if example is None or not example.steps:
                raise ValueError("%s: a .nf block without a command" % where)
            examples.append(example)
            example = None
        elif example is not None:
            if line.startswith((".", "'")):
                raise ValueError("%s: a request inside an example: %r" % (where, line))
            add_line(example, unroff(line, where))
        elif unchecked(re.sub(r"^\.[A-Z]+\s+", "", unroff(line, where))):
            problems.append("%s: %s" % (where, line))
    if not examples:
        problems.append("%s: no example in an EXAMPLES section" % path)
    return examples


def run(example, bin_dir, source_dir):
    """The differences between what the example says and what its commands do."""
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], LC_ALL="C")
    failures = []
    with tempfile.TemporaryDirectory(prefix="reel-example-") as work:
        # A copy, so that no example can change the repository's own files.
        shutil.copytree(os.path.join(source_dir, "samples"), os.path.join(work, "samples"))
        for command, expected in example.steps:
            code = 0
            if expected and re.fullmatch(r"\[\d+\]", expected[-1]):
                code = int(expected[-1][1:-1])
                expected = expected[:-1]
            done = subprocess.run(command, shell=True, cwd=work, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
            got = [line.rstrip() for line in done.stdout.decode("utf-8").splitlines()]
            want = [line.rstrip() for line in expected]
            if got != want or done.returncode != code:
                failures.append("%s: $ %s\n  expected (exit %d):\n%s\n  got (exit %d):\n%s" % (
                    example.where, command, code, "".join("    %s\n" % l for l in want),
                    done.returncode, "".join("    %s\n" % l for l in got)))
                break  # the commands after it build on it
    return failures


def main():
    bin_dir, source_dir = (os.path.abspath(arg) for arg in sys.argv[1:3])
    problems = []
    examples = markdown_examples(os.path.join(source_dir, "README.md"), problems)
    docs_dir = os.path.join(source_dir, "docs")
    for name in sorted(os.listdir(docs_dir)):
        if name.endswith(".md"):
            examples += markdown_examples(os.path.join(docs_dir, name), problems)
    man_dir = os.path.join(source_dir, "man")
    for name in sorted(os.listdir(man_dir)):
        if name.endswith(".1"):
            examples += man_examples(os.path.join(man_dir, name), problems)
    for problem in problems:
        print("an example that states no result: " + problem)
    failures = [f for example in examples for f in run(example, bin_dir, source_dir)]
    for failure in failures:
        print(failure)
    print("%d passed, %d failed" % (len(examples) - len(failures),
                                   len(failures) + len(problems)))
    return 1 if failures or problems else 0


if __name__ == "__main__":
    sys.exit(main())
