#!/usr/bin/env python3
"""Runs the tool once per case of a case table and compares its output.

    run_cli_cases.py [--windows] CASES.json PROGRAM [PROGRAM-ARGS...]

PROGRAM and its arguments are the command prefix that runs the tool; each
case's arguments are appended. For the Windows build the prefix is
"tools/wine-run tarn.exe" and --windows is given: then all cases share one
Wine prefix (removed at the end), and CR LF in the output reads as LF.
A case with "merged" sends both streams into one file, its "stdout".
"""

import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# argv[0] as the C runtime gives it: a host path, or a Windows path under Wine.
PROGRAM_NAME = re.compile(r"^\S*[/\\]tarn(?:\.exe)?(?=: )", re.MULTILINE)


def normalize(text, windows):
    if windows:
        text = text.replace("\r\n", "\n")
    return PROGRAM_NAME.sub("PROG", text)


def show(label, want, got):
    if isinstance(want, str) and (want.count("\n") > 1 or got.count("\n") > 1):
        diff = difflib.unified_diff(want.splitlines(True), got.splitlines(True), "expected", "got")
        return f"  {label}:\n" + "".join(f"    {line!r}\n" for line in diff)
    return f"  {label}:\n    expected {want!r}\n    got      {got!r}\n"


def run_case(case, base_dir, prefix, env, windows, cwd):
    # WINE_DIFFERS: what the Windows build does differently under Wine (a
    # case's "windows" part) overrides the case.
    if windows and "windows" in case:
        override = case["windows"]
        case = dict(case, **override)
        if "stdout" in override:
            case.pop("stdout_file", None)
    case_env = dict(env)
    case_env.update(case.get("env", {}))
    try:
        # "merged": both streams into one, as "> all.txt 2>&1" does.
        merged = case.get("merged", False)
        proc = subprocess.run(prefix + case["args"], env=case_env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                              timeout=300, cwd=cwd)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"  could not run {prefix + case['args']}: {e}\n"
    out = normalize(proc.stdout.decode("latin-1"), windows)
    err = normalize((proc.stderr or b"").decode("latin-1"), windows)

    if "stdout_file" in case:
        with open(os.path.join(base_dir, case["stdout_file"]), "rb") as f:
            want_out = f.read().decode("latin-1")
    else:
        want_out = case["stdout"]

    problems = ""
    if out != want_out:
        problems += show("stdout", want_out, out)
    if err != case["stderr"]:
        problems += show("stderr", case["stderr"], err)
    if proc.returncode & 0xFF != case["exit"] & 0xFF:
        problems += show("exit code (low 8 bits)", case["exit"] & 0xFF, proc.returncode & 0xFF)
    return problems


def main(argv):
    windows = False
    if argv and argv[0] == "--windows":
        windows = True
        argv = argv[1:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cases_file, prefix = argv[0], argv[1:]
    with open(cases_file, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    base_dir = os.path.dirname(os.path.abspath(cases_file))

    scratch = tempfile.mkdtemp(prefix="tarn-e2e-")
    env = dict(os.environ)
    env.pop("POSIXLY_CORRECT", None)
    # A machine of its own for the host build; one Wine prefix for all cases.
    env["TARN_EMU_ROOT"] = os.path.join(scratch, "machine")
    wine_prefix = os.path.join(scratch, "wine")
    if windows:
        env["TARN_WINE_PREFIX"] = wine_prefix

    # The working directory of every case: a run without -d writes its
    # package into "usb_driver" there.
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    prefix = [os.path.abspath(p) if os.path.exists(p) else p for p in prefix]

    failed = 0
    try:
        for case in cases:
            problems = run_case(case, base_dir, prefix, env, windows, work)
            if problems:
                failed += 1
                print(f"FAIL {case['name']} (args {case['args']})\n{problems}", end="")
            else:
                print(f"ok   {case['name']}")
    finally:
        if windows and os.path.isdir(wine_prefix):
            stop_env = dict(env, WINEPREFIX=wine_prefix)
            subprocess.run(["wineserver", "-k"], env=stop_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=stop_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"{len(cases) - failed} of {len(cases)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
