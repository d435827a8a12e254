"""What the Wine tests of Windows programs share: one throw-away prefix per
test class, kept for its tests (a new prefix costs seconds), and Linux paths
as the Windows programs see them."""

import os
import shutil
import subprocess
import tempfile
import unittest


def windows_path(path):
    """A Linux path on Wine's drive Z:."""
    return "Z:" + path.replace("/", "\\")


class WinePrefixCase(unittest.TestCase):
    """A scratch directory `dir` holding the class's Wine prefix, and `env`
    for tools/wine-run: that prefix, Wine's defaults otherwise."""

    scratch_prefix = "tarn-wine-"
    unset = ("TARN_WINE_WINVER", "WINEDEBUG", "POSIXLY_CORRECT")

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.scratch_prefix)
        cls.env = dict(os.environ, TARN_WINE_PREFIX=os.path.join(cls.dir, "prefix"))
        for name in cls.unset:
            cls.env.pop(name, None)

    @classmethod
    def tearDownClass(cls):
        prefix = cls.env["TARN_WINE_PREFIX"]
        if os.path.isdir(prefix):
            for step in ("-k", "-w"):
                subprocess.run(["wineserver", step], env=dict(os.environ, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir, ignore_errors=True)
