#!/usr/bin/env python3
"""libtarn as another program uses it, from the installed package only.

    run_sdk_checks.py --build DIR --examples DIR --generator G --cc CC
                      [--nm NM]                                       (host)
                      [--toolchain F --wine-run R --objdump O --arch A
                       --msvc-probe C]                                (Windows, under Wine)

`cmake --install` of the build into a scratch prefix, then: the shared
library exports exactly the entries that the installed header declares; the
example builds against the CMake package and against the pkg-config file;
the example runs (on the host on a fresh emulated machine, where it installs;
under Wine, which has no USB devices, it stages); on Windows a program linked
by lld-link against libtarn.lib alone calls into the DLL.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "wine")]
from wine_case import WinePrefixCase  # noqa: E402

ARGS = None

EXPECTED_FILES_HOST = ["include/libtarn.h", "lib/libtarn.so", "lib/cmake/libtarn/libtarnConfig.cmake",
                       "lib/cmake/libtarn/libtarnConfigVersion.cmake", "lib/cmake/libtarn/libtarnTargets.cmake",
                       "lib/pkgconfig/libtarn.pc"]
EXPECTED_FILES_WINDOWS = ["bin/libtarn.dll", "include/libtarn.h", "lib/libtarn.dll.a", "lib/libtarn.lib",
                          "lib/cmake/libtarn/libtarnConfig.cmake", "lib/cmake/libtarn/libtarnConfigVersion.cmake",
                          "lib/cmake/libtarn/libtarnTargets.cmake", "lib/pkgconfig/libtarn.pc"]

HOST_DEVICES = ("Listing devices: Success\n"
                "  05E3:0610        USBHUB3    USB2.1 Hub\n"
                "  046D:C52B        usbccgp    USB Receiver (Composite Parent)\n"
                "  046D:C52B MI_00  HidUsb     USB Receiver (Interface 0)\n"
                "  046D:C52B MI_01  (none)     USB Receiver (Interface 1)\n"
                "  045E:0289        %-10s XBOX Controller S\n"
                "  0403:6001        FTDIBUS    FT232R USB UART\n")
HOST_INSTALL = ("Preparing WinUSB for 045E:0289 in usb_driver...\n"
                "  Success\n"
                "Installing for USB\\VID_045E&PID_0289&REV_0121...\n"
                "  Success\n")
# WINE_DIFFERS: no USB devices, so the example stages the package; Wine's
# wintrust makes no catalog and Wine refuses to stage an INF without one.
WINE_RUN_OUTPUT = ("Listing devices: No such device\n"
                   "Preparing WinUSB for 045E:0289 in usb_driver...\n"
                   "  Success\n"
                   "No such device plugged in: staging the package...\n"
                   "  Requested resource not found\n")


def run(cmd, **kw):
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=600, **kw)
    if r.returncode:
        raise AssertionError("%s failed (%d):\n%s%s" % (cmd, r.returncode, r.stdout.decode(errors="replace"),
                                                        r.stderr.decode(errors="replace")))
    return r.stdout.decode(errors="replace")


def header_entries(header):
    with open(header) as f:
        return sorted(re.findall(r"\bTARN_CALL\s+(tarn_\w+)\s*\(", f.read()))


def exported_names(library):
    if ARGS.nm:
        out = run([ARGS.nm, "-D", "--defined-only", library])
        return sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    out = run([ARGS.objdump, "-p", library])
    table = out.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return sorted(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", table, re.M))


class InstalledPackage(WinePrefixCase):
    scratch_prefix = "tarn-sdk-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = os.path.join(cls.dir, "sdk")
        run(["cmake", "--install", ARGS.build, "--prefix", cls.prefix, "--component", "sdk"])

    def windows(self):
        return ARGS.wine_run is not None

    def test_layout(self):
        expected = EXPECTED_FILES_WINDOWS if self.windows() else EXPECTED_FILES_HOST
        for rel in expected:
            self.assertTrue(os.path.exists(os.path.join(self.prefix, rel)), rel)

    def test_exports_are_the_header_entries(self):
        library = os.path.join(self.prefix, "bin/libtarn.dll" if self.windows() else "lib/libtarn.so")
        entries = header_entries(os.path.join(self.prefix, "include", "libtarn.h"))
        self.assertEqual(len(entries), 11, entries)
        self.assertEqual(exported_names(library), entries)

    def build_example_with_cmake(self):
        build = os.path.join(self.dir, "example-cmake")
        cmd = ["cmake", "-S", ARGS.examples, "-B", build, "-G", ARGS.generator,
               "-Dlibtarn_DIR=" + os.path.join(self.prefix, "lib", "cmake", "libtarn")]
        if ARGS.toolchain:
            cmd.append("-DCMAKE_TOOLCHAIN_FILE=" + ARGS.toolchain)
        run(cmd)
        run(["cmake", "--build", build])
        exe = os.path.join(build, "install_device" + (".exe" if self.windows() else ""))
        if self.windows():
            shutil.copy(os.path.join(self.prefix, "bin", "libtarn.dll"), build)
        return exe

    def run_example(self, exe, cwd, machine=None):
        if self.windows():
            env = self.env
            cmd = [ARGS.wine_run, exe]
        else:
            env = dict(os.environ, TARN_EMU_ROOT=machine)
            cmd = [exe]
        r = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        return r.returncode, r.stdout.decode(errors="replace").replace("\r\n", "\n")

    def test_example_from_the_cmake_package(self):
        exe = self.build_example_with_cmake()
        work = tempfile.mkdtemp(dir=self.dir)
        if self.windows():
            self.assertEqual(self.run_example(exe, work), (1, WINE_RUN_OUTPUT))
            return
        machine = os.path.join(work, "machine")
        self.assertEqual(self.run_example(exe, work, machine), (0, HOST_DEVICES % "(none)" + HOST_INSTALL))
        # The machine keeps what the example installed.
        self.assertEqual(self.run_example(exe, work, machine), (0, HOST_DEVICES % "WinUSB" + HOST_INSTALL))

    def test_example_from_pkg_config(self):
        pc_dir = os.path.join(self.prefix, "lib", "pkgconfig")
        env = dict(os.environ, PKG_CONFIG_LIBDIR=pc_dir, PKG_CONFIG_PATH=pc_dir)
        flags = run(["pkg-config", "--cflags", "--libs", "libtarn"], env=env).split()
        exe = os.path.join(self.dir, "install_device_pc" + (".exe" if self.windows() else ""))
        run([ARGS.cc, os.path.join(ARGS.examples, "install_device.c"), "-o", exe, *flags])
        self.assertTrue(os.path.isfile(exe))

    def test_python_snippet_of_the_reference(self):
        if self.windows():
            self.skipTest("ctypes runs the snippet against the host's libtarn.so")
        with open(os.path.join(ARGS.examples, "..", "docs", "api.md"), encoding="utf-8") as f:
            snippet = f.read().split("```python\n", 1)[1].split("```", 1)[0]
        work = tempfile.mkdtemp(dir=self.dir)
        script = os.path.join(work, "snippet.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write(snippet)
        env = dict(os.environ, TARN_EMU_ROOT=os.path.join(work, "machine"))
        out = run([sys.executable, script, os.path.join(self.prefix, "lib", "libtarn.so")], cwd=work, env=env)
        self.assertEqual(out, "Listing devices: Success\n"
                              "  05E3:0610 USBHUB3    USB2.1 Hub\n"
                              "  046D:C52B usbccgp    USB Receiver (Composite Parent)\n"
                              "  046D:C52B HidUsb     USB Receiver (Interface 0)\n"
                              "  046D:C52B (none)     USB Receiver (Interface 1)\n"
                              "  045E:0289 (none)     XBOX Controller S\n"
                              "  0403:6001 FTDIBUS    FT232R USB UART\n")

    def test_msvc_import_library(self):
        if not self.windows():
            self.skipTest("the Microsoft toolchain's import library is made for Windows only")
        work = tempfile.mkdtemp(dir=self.dir)
        target = "x86_64-pc-windows-msvc" if ARGS.arch == "x64" else "i686-pc-windows-msvc"
        obj = os.path.join(work, "probe.obj")
        exe = os.path.join(work, "probe.exe")
        run(["clang", "--target=" + target, "-ffreestanding", "-I" + os.path.join(self.prefix, "include"),
             "-c", ARGS.msvc_probe, "-o", obj])
        run(["lld-link", "/nologo", "/entry:probe_start", "/subsystem:console", "/nodefaultlib",
             "/out:" + exe, obj, os.path.join(self.prefix, "lib", "libtarn.lib")])
        shutil.copy(os.path.join(self.prefix, "bin", "libtarn.dll"), work)
        r = subprocess.run([ARGS.wine_run, exe], cwd=work, env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=600)
        self.assertEqual(r.returncode, 42, r.stderr.decode(errors="replace"))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ("build", "examples", "generator", "cc", "nm", "toolchain", "wine-run", "objdump", "arch",
                 "msvc-probe"):
        p.add_argument("--" + name)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
