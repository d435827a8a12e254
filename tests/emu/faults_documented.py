#!/usr/bin/env python3
"""The calls docs/emulated-machine.md lists under `faults` are the calls of
the emulation that honour it.

    faults_documented.py SOURCE_DIR LIST_PROGRAM

LIST_PROGRAM (tests/emu/list_faulting_calls.cpp) prints the calls that honour
`faults`, one a line, as the emulation records them: every call asks for its
fault by its name through core/machine/fault.h, which keeps the names.
"""

import os
import re
import subprocess
import sys


def honoured(list_program):
    out = subprocess.run([list_program], check=True, capture_output=True, text=True).stdout
    return {line for line in out.splitlines() if line}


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
    code, docs = honoured(sys.argv[2]), documented(source_dir)
    ok = True
    if not code:
        print("no call honours faults: the list is broken")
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
