#!/usr/bin/env python3
"""Checks tools/wine-run with the Windows build's wine_probe program.

usage: wine_run_tests.py <wine_probe.exe> <tools/wine-run>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = None
RUNNER = None


def run(*args, env=None, timeout=240, **kw):
    e = dict(os.environ)
    for name in ("TARN_WINE_PREFIX", "TARN_WINE_TIMEOUT", "TARN_WINE_WINVER", "TARN_WINE_ARCH", "WINEARCH",
                 "WINEDEBUG"):
        e.pop(name, None)
    e.update(env or {})
    return subprocess.run([RUNNER, PROBE, *args], env=e, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, **kw)


class KeptPrefix(unittest.TestCase):
    """Runs in one prefix named by TARN_WINE_PREFIX, set up by the first run."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="wine-run-test.")
        cls.prefix = os.path.join(cls.dir, "missing", "prefix")
        cls.env = {"TARN_WINE_PREFIX": cls.prefix}

    @classmethod
    def tearDownClass(cls):
        if os.path.isdir(cls.prefix):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=cls.prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_1_missing_prefix_is_created_and_kept(self):
        r = run("exit", "7", "first", env=self.env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (7, b"first\n", b"first (stderr)\n"))
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, "drive_c")))
        r = run("exit", "0", "second", env=self.env)
        self.assertEqual((r.returncode, r.stdout), (0, b"second\n"))
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, "drive_c")))

    def test_2_exit_codes_read_back_as_8_bits(self):
        for code, expected in (("0", 0), ("3", 3), ("-12", 244), ("255", 255), ("-1", 255),
                               # Wine keeps a failure a failure: a nonzero code with a zero low byte reads as 1.
                               ("256", 1), ("-256", 1)):
            with self.subTest(code=code):
                r = run("exit", code, "line", env=self.env)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (expected, b"line\n", b"line (stderr)\n"))

    def test_2_output_bytes_pass_untouched(self):
        text = "two  spaces \"quoted\" back\\slash \\\" end"
        r = run("exit", "0", text, env=self.env)
        self.assertEqual(r.stdout, text.encode("utf-8") + b"\n")

    def test_2_environment_of_the_program(self):
        r = run("env", "WINEDEBUG", "DISPLAY", "WINEPREFIX", env=dict(self.env, DISPLAY=":99"))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode().splitlines(),
                         ["WINEDEBUG=-all", "DISPLAY unset", "WINEPREFIX=" + os.path.abspath(self.prefix)])
        r = run("env", "WINEDEBUG", env=dict(self.env, WINEDEBUG="err-all"))
        self.assertEqual(r.stdout, b"WINEDEBUG=err-all\n")

    def test_2_stdin_is_empty(self):
        e = dict(os.environ, **self.env)
        r = subprocess.run([RUNNER, PROBE, "stdin"], env=e, input=b"typed\n", capture_output=True, timeout=240)
        self.assertEqual((r.returncode, r.stdout), (0, b"stdin: eof\n"))

    def test_2_windows_can_be_created(self):
        r = run("window", env=self.env)
        self.assertEqual((r.returncode, r.stdout), (0, b"window: created\n"))

    def test_2_a_crash_ends_the_run(self):
        # No debugger dialog waits for a click, and no debugger decides the
        # exit status (winedbg's report would come on stdout): the access
        # violation's code 0xC0000005, as 8 bits.
        r = run("crash", env=self.env, timeout=120)
        self.assertEqual((r.returncode, r.stdout), (0xC0000005 & 0xFF, b""))

    def test_2_a_kept_prefix_keeps_its_architecture(self):
        # The prefix is a 64-bit one: asking for a 32-bit one must not run
        # the program in it as if it were.
        for arch, message in (("win32", b"is win64, not win32"), ("win16", b"must be win64 or win32")):
            with self.subTest(arch=arch):
                r = run("exit", "0", "ran", env=dict(self.env, TARN_WINE_ARCH=arch))
                self.assertEqual((r.returncode, r.stdout), (125, b""))
                self.assertIn(message, r.stderr)
        r = run("exit", "0", "ran", env=dict(self.env, TARN_WINE_ARCH="win64", WINEARCH="win32"))
        self.assertEqual((r.returncode, r.stdout), (0, b"ran\n"))

    def test_2_time_limit(self):
        start = time.monotonic()
        r = run("wait", env=dict(self.env, TARN_WINE_TIMEOUT="2"))
        self.assertEqual(r.returncode, 124)
        self.assertIn(b"did not finish within 2 s", r.stderr)
        self.assertLess(time.monotonic() - start, 60)


class ThrowAwayPrefix(unittest.TestCase):
    """Without TARN_WINE_PREFIX each run gets its own prefix, removed afterwards."""

    def test_prefix_removed_after_the_run(self):
        r = run("env", "WINEPREFIX")
        self.assertEqual(r.returncode, 0)
        line = r.stdout.decode()
        self.assertTrue(line.startswith("WINEPREFIX=/") and line.endswith("\n"), line)
        prefix = line[len("WINEPREFIX="):-1]
        self.assertFalse(os.path.exists(prefix), prefix)

    def test_exit_code_and_output(self):
        r = run("exit", "-12", "throw-away")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (244, b"throw-away\n", b"throw-away (stderr)\n"))

    def test_prefixes_of_killed_runs_are_swept(self):
        tmp = tempfile.mkdtemp(prefix="wine-run-sweep.")
        try:
            scratch = os.path.join(tmp, "tarn-wine-%d" % os.getuid())
            dead = subprocess.Popen(["true"])
            dead.wait()
            stale = os.path.join(scratch, "prefix.stale")
            os.makedirs(os.path.join(stale, "drive_c"))
            with open(os.path.join(stale, ".owner"), "w") as f:
                f.write("%d\n" % dead.pid)
            starting = os.path.join(scratch, "prefix.starting")  # no owner yet, but new
            os.makedirs(starting)
            live = os.path.join(scratch, "prefix.live")
            os.makedirs(live)
            with open(os.path.join(live, ".owner"), "w") as f:
                f.write("%d\n" % os.getpid())
            r = run("exit", "0", "swept", env={"TMPDIR": tmp})
            self.assertEqual((r.returncode, r.stdout), (0, b"swept\n"))
            self.assertEqual(sorted(os.listdir(scratch)), ["prefix.live", "prefix.starting"])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_prefix_removed_when_stopped_by_a_signal(self):
        e = {k: v for k, v in os.environ.items() if k not in ("TARN_WINE_PREFIX", "TARN_WINE_TIMEOUT")}
        p = subprocess.Popen([RUNNER, PROBE, "wait"], env=e, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            prefix = p.stdout.readline().decode().rstrip("\n")
            self.assertTrue(os.path.isdir(prefix), prefix)
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(timeout=60), 128 + signal.SIGTERM)
            self.assertFalse(os.path.exists(prefix), prefix)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PROBE, RUNNER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
