#!/usr/bin/env python3
"""The calls docs/emulated-machine.md lists under `faults` are the calls of
the emulation that honour it.

    faults_documented.py SOURCE_DIR

A call honours `faults` when its source asks `injected_fault` (or a file's
own `fault`) with its name, directly or through a helper of its file that is
given the name.
"""

import glob
import os
import re
import sys


def honoured(source_dir):
    names = set()
    for path in glob.glob(os.path.join(source_dir, "platform", "emu", "**", "*.cpp"), recursive=True):
        with open(path, encoding="utf-8") as f:
            src = f.read()
        names |= set(re.findall(r'\b(?:injected_fault|fault)\("([^"]+)"\)', src))
        # A helper asks with the name it is given: each call of the file
        # that hands it its own name.
        if re.search(r'\binjected_fault\((?!")', src):
            defined = set(re.findall(r"WINAPI\s+(\w+)\s*\(", src))
            names |= {n for n in defined if re.search(r'[(,]\s*"%s"' % re.escape(n), src)}
    return names


def documented(source_dir):
    with open(os.path.join(source_dir, "docs", "emulated-machine.md"), encoding="utf-8") as f:
        doc = f.read()
    start = doc.index("### faults")
    section = doc[start:doc.index("\n### ", start + 1)]
    names = set()
    # One item per library ("- kernel32: ..."); what stands in parentheses
    # says how a call fails, it names no call.
    for item in re.findall(r"^- \w+: (.*?)(?=^- |^\n|\Z)", section, re.M | re.S):
        names |= set(re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", item)))
    return names


def main():
    source_dir = sys.argv[1]
    code, docs = honoured(source_dir), documented(source_dir)
    ok = True
    if not code:
        print("no call honours faults: the search is broken")
        ok = False
    for name in sorted(code - docs):
        print(f"honours faults, not listed: {name}")
        ok = False
    for name in sorted(docs - code):
        print(f"listed, does not honour faults: {name}")
        ok = False
    print(f"{len(code)} calls honour faults")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
