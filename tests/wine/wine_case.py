"""What the Wine tests of Windows programs share: one throw-away prefix per
test class, kept for its tests (a new prefix costs seconds), Linux paths as
the Windows programs see them, and the machine type of a program."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest


def windows_path(path):
    """A Linux path on Wine's drive Z:."""
    return "Z:" + path.replace("/", "\\")


def pe_machine(path):
    """The machine field of a PE file's header: 0x14C x86, 0x8664 x64."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(path + " is no PE file")
    return struct.unpack_from("<H", data, pe + 4)[0]


class WinePrefixCase(unittest.TestCase):
    """A scratch directory `dir` holding the class's Wine prefix, and `env`
    for tools/wine-run: that prefix, Wine's defaults otherwise."""

    scratch_prefix = "tarn-wine-"
    arch = None    # TARN_WINE_ARCH of the prefix (win64 or win32); None: win64
    winver = None  # TARN_WINE_WINVER of the prefix; None: Wine's default
    unset = ("TARN_WINE_WINVER", "TARN_WINE_ARCH", "WINEDEBUG", "POSIXLY_CORRECT")

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.scratch_prefix)
        cls.env = dict(os.environ, TARN_WINE_PREFIX=os.path.join(cls.dir, "prefix"))
        for name in cls.unset:
            cls.env.pop(name, None)
        for name, value in (("TARN_WINE_ARCH", cls.arch), ("TARN_WINE_WINVER", cls.winver)):
            if value:
                cls.env[name] = value

    @classmethod
    def tearDownClass(cls):
        prefix = cls.env["TARN_WINE_PREFIX"]
        if os.path.isdir(prefix):
            for step in ("-k", "-w"):
                subprocess.run(["wineserver", step], env=dict(os.environ, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir, ignore_errors=True)
