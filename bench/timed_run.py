#!/usr/bin/env python3
"""Runs a command and prints its wall time in nanoseconds, from its start to
its end, and the time from the first line of its standard error that holds
MARKER to its end (0 when none does). Its standard output is thrown away.

    timed_run.py MARKER COMMAND [ARG ...]
"""
import os
import subprocess
import sys
import time

marker = sys.argv[1].encode()
start = time.monotonic_ns()
child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
seen = None
for line in child.stderr:
    if seen is None and marker in line:
        seen = time.monotonic_ns()
child.wait()
end = time.monotonic_ns()
print(end - start, end - seen if seen is not None else 0, child.returncode)
