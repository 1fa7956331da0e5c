#!/usr/bin/env python3
"""Checks that every program lists the same exit codes in its --help, its manual page and its
section of the README, so that the three cannot drift apart.

Usage: exit_codes.py BIN_DIR SOURCE_DIR
"""

import os
import re
import subprocess
import sys

PROGRAMS = ("reelkit", "reelvault", "rawpack", "reelcopy", "unreel", "unvault", "lineswap",
            "reelinfo", "reeldisk")
# rawpack's help is its own fixed text, which has no exit codes.
NO_HELP_TABLE = ("rawpack",)
# The README gives reelvault reelkit's table.
README_SECTION = {"reelvault": "reelkit"}


def help_codes(bin_dir, program):
    text = subprocess.run([os.path.join(bin_dir, program), "--help"], capture_output=True,
                          text=True, check=True).stdout
    match = re.search(r"^Exit status:(.*?)(?:\n\n|\Z)", text, re.MULTILINE | re.DOTALL)
    if not match:
        return None
    return set(re.findall(r"(?<![\w-])(\d) (?=[a-z])", match.group(1)))


def man_codes(source_dir, program):
    with open(os.path.join(source_dir, "man", program + ".1"), encoding="utf-8") as page:
        text = page.read()
    match = re.search(r'^\.SH "?EXIT STATUS"?\n(.*?)(?=^\.SH|\Z)', text, re.MULTILINE | re.DOTALL)
    if not match:
        return None
    return set(re.findall(r"^\.TP\n(?:\.B )?(\d)\n", match.group(1), re.MULTILINE))


def readme_codes(source_dir, program):
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    name = README_SECTION.get(program, program)
    match = re.search(r"^### %s\n(.*?)(?=^##|\Z)" % name, text, re.MULTILINE | re.DOTALL)
    if not match:
        return None
    table = re.search(r"^\| Exit \| When \|\n\|---\|---\|\n((?:\|.*\n)+)", match.group(1),
                      re.MULTILINE)
    if not table:
        return None
    return set(re.findall(r"^\| (\d) \|", table.group(1), re.MULTILINE))


def main():
    bin_dir, source_dir = sys.argv[1], sys.argv[2]
    failures = []
    for program in PROGRAMS:
        tables = {"the manual page": man_codes(source_dir, program),
                  "the README": readme_codes(source_dir, program)}
        if program not in NO_HELP_TABLE:
            tables["--help"] = help_codes(bin_dir, program)
        for where, codes in tables.items():
            if not codes:
                failures.append("%s: %s lists no exit codes" % (program, where))
        listed = {where: codes for where, codes in tables.items() if codes}
        if len(set(frozenset(codes) for codes in listed.values())) > 1:
            failures.append("%s: the exit codes differ: %s" % (program, "; ".join(
                "%s %s" % (where, " ".join(sorted(codes))) for where, codes in listed.items())))
    for failure in failures:
        print(failure)
    print("%d programs, %d faults" % (len(PROGRAMS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
