#!/usr/bin/env python3
"""Checks that every link of README.md and docs/*.md to a file of the repository names a file
that is there, and that its #anchor (or a bare #anchor within the page) names a heading of that
page, so that moving a section or a document cannot leave a link to nothing.

Anchors are made from headings as GitHub makes them: lower case, punctuation other than "-" and
"_" dropped, spaces turned into "-".

Usage: links.py SOURCE_DIR
"""

import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchors(path):
    found = set()
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            heading = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", heading).replace(" ", "-"))
    return found


def links(path):
    in_code = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code:
            # Inline code shows text, not links.
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                yield number, target


def main():
    source_dir = os.path.abspath(sys.argv[1])
    docs = os.path.join(source_dir, "docs")
    pages = [os.path.join(source_dir, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    failures = []
    for page in pages:
        for number, target in links(page):
            if re.match(r"[a-z]+:", target):
                continue  # a web address or mail, which nothing here can check
            where = "%s:%d: %s" % (os.path.relpath(page, source_dir), number, target)
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(linked):
                failures.append("%s: no such file" % where)
            elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                failures.append("%s: no such heading" % where)
    for failure in failures:
        print(failure)
    print("%d pages, %d broken links" % (len(pages), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
