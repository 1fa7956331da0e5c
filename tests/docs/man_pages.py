#!/usr/bin/env python3
"""Checks that every manual page tells what every program of the suite takes: --help, --version,
-V, -q (or why the program has none), the "-" conventions, and in SEE ALSO every other program.

Usage: man_pages.py SOURCE_DIR
"""

import os
import re
import sys

PROGRAMS = ("reelkit", "reelvault", "rawpack", "reelcopy", "unreel", "unvault", "lineswap",
            "reelinfo", "reeldisk")
# Each as roff writes it: a minus sign is \-.
NAMED = (r"\-\-help", r"\-\-version", r"\-V", r"\-q")


def main():
    failures = []
    man = os.path.join(sys.argv[1], "man")
    for program in PROGRAMS:
        with open(os.path.join(man, program + ".1"), encoding="utf-8") as page:
            text = page.read()
        for option in NAMED:
            if option not in text:
                failures.append("%s.1 does not name %s" % (program, option.replace("\\", "")))
        # "-" as a file: named as the standard stream, or (lineswap) said to be no convention.
        if not re.search(r"^\.(B|BR|RB \() \\-( \.|\n)", text, re.MULTILINE):
            failures.append("%s.1 does not say what - as a file is" % program)
        see_also = text.split('.SH "SEE ALSO"')[-1]
        for other in PROGRAMS:
            if other != program and (".BR %s (1)" % other) not in see_also:
                failures.append("%s.1 does not list %s in SEE ALSO" % (program, other))
    for failure in failures:
        print(failure)
    print("%d pages, %d faults" % (len(PROGRAMS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
