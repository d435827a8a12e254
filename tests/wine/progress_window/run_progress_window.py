#!/usr/bin/env python3
"""The progress window of the Windows tool as a person sees it: the tool run
with -b from a console window (wineconsole) under Wine's X11 driver on a
virtual display (Xvfb, 1024x768, no window manager), the screen taken every
few tens of milliseconds (ImageMagick's import) with the list of windows
(xwininfo).

    run_progress_window.py TARN_EXE OUTPUT_DIR

Checked from the screenshots: the dialog's text and bar are painted, the
bar moves while the installer runs and never stands still while the dialog
is shown, and no dialog is left when the tool has printed its result (its
standard output is a file: what the tool prints reaches it when the tool
flushes it). A screenshot of the dialog is kept as
OUTPUT_DIR/progress_dialog.png. A display without a window manager is the
hard case: Wine's X11 driver then waits two seconds in vain whenever it
takes a window off the screen.

WINE_DIFFERS: Wine's installation calls are stubs (and here the package has
no catalog), so the run's result is not looked at: only the window.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TARN = OUTPUT = None
WIDTH, HEIGHT = 1024, 768
TITLE = '"Installing Driver..."'
# Where the dialog's controls lie in its client area (x, y, width, height).
TEXT_AREA = (12, 12, 250, 16)
BAR_AREA = (10, 35, 250, 12)
# The longest the bar may stand still while the dialog is shown: it moves
# every few tens of milliseconds, so this leaves room for a busy machine; a
# dialog left on the screen while Wine waits for a window manager stands
# still for two seconds.
LONGEST_STILL_S = 1.5
# Frames further apart than this cannot tell a still bar from a busy
# machine's slow screenshots: the check is skipped then.
LONGEST_FRAME_GAP_S = 0.5
# How often the output file is looked at for the result.
RESULT_POLL_S = 0.01


class Screen:
    """One screenshot of the whole display (`import -window root`), as raw
    RGB bytes."""

    def __init__(self, rgb):
        if len(rgb) != WIDTH * HEIGHT * 3:
            raise ValueError(f"a screenshot of {len(rgb)} bytes")
        self.rgb = rgb

    def pixel(self, x, y):
        o = 3 * (y * WIDTH + x)
        return tuple(self.rgb[o:o + 3])

    def area(self, x, y, width, height):
        """The pixels of a rectangle, row by row, as bytes (comparable)."""
        return b"".join(self.rgb[3 * ((y + r) * WIDTH + x):3 * ((y + r) * WIDTH + x + width)] for r in range(height))

    def pixels(self, x, y, width, height):
        return [[self.pixel(x + c, y + r) for c in range(width)] for r in range(height)]

    def save_png(self, path):
        r = subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "-depth", "8", "rgb:-", path], input=self.rgb,
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"convert: {r.stderr.decode()}")


def dialog_geometry(tree):
    """(x, y, width, height) of the dialog's X window in `xwininfo -tree`
    output, or None when it is not there."""
    for line in tree.splitlines():
        if TITLE in line:
            # ...  279x75+185+160  +185+160: the size and the place on the screen
            size, x, y = line.split()[-2].split("+")
            width, height = size.split("x")
            return int(x), int(y), int(width), int(height)
    return None


def die_with_parent():
    """Linux: the display goes with the test, even when the test is killed
    (PR_SET_PDEATHSIG)."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="latin-1") as f:
        return f.read()


def light(rgb):
    return min(rgb) >= 160


def dark(rgb):
    return max(rgb) < 110


class ProgressWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("Xvfb", "import", "xwininfo", "convert", "wine", "wineconsole", "wineserver"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is not installed (run tools/deps)")
        cls.dir = tempfile.mkdtemp(prefix="tarn-progress-window-")
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "TARN_", "POSIXLY"))}
        cls.env.update(WINEPREFIX=os.path.join(cls.dir, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d")
        cls.xvfb = None
        try:
            cls.xvfb = cls.start_display()
            # A prefix made with a display uses the X11 driver.
            subprocess.run(["wine", "wineboot.exe", "-i"], env=cls.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
            cls.frames, cls.result_tree, cls.out = cls.watch_a_run()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if os.path.isdir(cls.env["WINEPREFIX"]):
            for step in ("-k", "-w"):
                subprocess.run(["wineserver", step], env=cls.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
        if cls.xvfb:
            cls.xvfb.kill()
            cls.xvfb.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def start_display(cls):
        read, write = os.pipe()
        # A free display of its own, black around the windows.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                                 "-nolisten", "tcp", "-br"],
                                pass_fds=(write,), preexec_fn=die_with_parent, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            xvfb.kill()
            xvfb.wait()
            raise AssertionError("Xvfb did not start")
        cls.env["DISPLAY"] = ":" + number
        return xvfb

    @classmethod
    def x(cls, *command):
        return subprocess.run(command, env=cls.env, capture_output=True, timeout=30).stdout

    @classmethod
    def watch_a_run(cls):
        """Runs the tool with -b in a console window and takes the screen
        until it has ended: the frames (time, dialog geometry, screen), the
        window list taken in the poll that first saw its result printed, and
        its output."""
        work = os.path.join(cls.dir, "work")
        os.makedirs(work)
        out = os.path.join(work, "out.txt")
        # cmd's own redirections: a console program's output otherwise goes
        # to its console window.
        shutil.copy(TARN, os.path.join(work, "tarn.exe"))
        tool = subprocess.Popen(["wineconsole", "cmd", "/c", "tarn.exe -b > out.txt 2> err.txt"], env=cls.env,
                                cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        # The output file alone, polled often: a dialog that goes away just
        # after the print is still seen.
        result_tree, stop = [], threading.Event()

        def watch_output():
            while not stop.is_set():
                if "Installing driver(s)...\n  " in read_text(out):
                    result_tree.append(cls.x("xwininfo", "-root", "-tree").decode("latin-1"))
                    return
                time.sleep(RESULT_POLL_S)

        watcher = threading.Thread(target=watch_output)
        watcher.start()
        frames = []
        start = time.monotonic()
        deadline = start + 40
        try:
            while time.monotonic() < deadline:
                if tool.poll() is not None:
                    break
                tree = cls.x("xwininfo", "-root", "-tree").decode("latin-1")
                geometry = dialog_geometry(tree)
                t = time.monotonic() - start
                screen = Screen(cls.x("import", "-window", "root", "-depth", "8", "rgb:-")) if geometry else None
                frames.append((t, geometry, screen))
            else:
                tool.kill()
                tool.wait()
                raise AssertionError("the tool did not end within 40 s")
            # What the tool printed last is in the file once it has ended.
            watcher.join(timeout=5)
        finally:
            stop.set()
            watcher.join()
        return frames, result_tree[0] if result_tree else None, read_text(out)

    def shown(self):
        """The frames that show the dialog: (time, screen, x, y of its client
        area). Without a window manager Wine's X window of a dialog on the
        screen is its client area; the window is listed before it is put
        where it shows, and an empty region shows nothing."""
        return [(t, screen, g[0], g[1]) for t, g, screen in self.frames
                if screen and light(screen.pixel(g[0] + 2, g[1] + 2))]

    def test_the_dialog_is_painted_and_kept(self):
        shown = self.shown()
        self.assertTrue(shown, "no frame shows the dialog")
        painted = None
        for t, screen, cx, cy in shown:
            text = screen.pixels(cx + TEXT_AREA[0], cy + TEXT_AREA[1], *TEXT_AREA[2:])
            columns = [c for c in range(TEXT_AREA[2]) if any(dark(row[c]) for row in text)]
            bar = screen.pixels(cx + BAR_AREA[0], cy + BAR_AREA[1], *BAR_AREA[2:])
            face = screen.pixel(cx + 2, cy + 2)
            unlike_face = sum(p != face for row in bar for p in row)
            # "Installing Driver..." is about a hundred pixels wide; the bar
            # (its frame, its field and the moving block) is not the face.
            if columns and columns[-1] - columns[0] >= 60 and unlike_face >= len(bar) * len(bar[0]) // 2:
                painted = (t, screen)
                break
        self.assertIsNotNone(painted, "no frame shows the dialog's text and bar painted")
        painted[1].save_png(os.path.join(OUTPUT, "progress_dialog.png"))

    def test_the_bar_moves_as_long_as_the_dialog_is_shown(self):
        shown = self.shown()
        bars = [(t, screen.area(cx + BAR_AREA[0], cy + BAR_AREA[1], *BAR_AREA[2:])) for t, screen, cx, cy in shown]
        self.assertGreaterEqual(len({b for _, b in bars}), 3, "the bar hardly moves")
        gap = max(t1 - t0 for (t0, _), (t1, _) in zip(bars, bars[1:]))
        if gap > LONGEST_FRAME_GAP_S:
            self.skipTest(f"screenshots came up to {gap:.2f} s apart (a busy machine): a still bar cannot be told")
        still_since, longest = bars[0][0], (0.0, bars[0][0])
        for (t0, b0), (t1, b1) in zip(bars, bars[1:]):
            if b1 != b0:
                still_since = t1
            elif t1 - still_since > longest[0]:
                longest = (t1 - still_since, still_since)
        self.assertLess(longest[0], LONGEST_STILL_S,
                        f"the bar stood still for {longest[0]:.2f} s from {longest[1]:.2f} s into the run")

    def test_no_dialog_is_left_once_the_result_is_printed(self):
        self.assertTrue(self.out.startswith("Extracting driver files...\n"), self.out)
        self.assertIsNotNone(self.result_tree, "no result was printed")
        self.assertNotIn(TITLE, self.result_tree)


def main(argv):
    global TARN, OUTPUT
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    TARN, OUTPUT = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    os.makedirs(OUTPUT, exist_ok=True)
    return 0 if unittest.main(argv=argv[:1], exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
