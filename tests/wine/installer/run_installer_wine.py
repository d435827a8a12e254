#!/usr/bin/env python3
"""The installer program under Wine, one prefix for all cases.

    run_installer_wine.py WINE_RUN TARN_EXE INSTALLER_EXE OBJDUMP PLANTED_DLL LOAD_BY_NAME

Wine has no USB devices and no setup log, registers no group policy object,
and its wintrust cannot make the catalog: the tool's run without options
falls back to an installation without a device, which the installer program
answers by staging the INF, and Wine refuses to stage an INF whose catalog
is missing (WINE_DIFFERS: Windows refuses it too, with its own error).
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..")]
from wine_case import WinePrefixCase, windows_path  # noqa: E402

WINE_RUN = TARN = INSTALLER = OBJDUMP = PLANTED_DLL = LOAD_BY_NAME = None

# The libraries Windows always takes from the system directory (its known
# DLLs). The installer program runs elevated from a directory the user can
# write, so it imports no other library: a copy planted beside it would be
# loaded instead. It loads the others itself, by their full system path.
KNOWN_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "setupapi.dll"}


def text(data):
    return data.decode("latin-1").replace("\r\n", "\n")


class InstallerUnderWine(WinePrefixCase):
    scratch_prefix = "tarn-wine-installer-"

    def test_it_imports_known_dlls_only(self):
        r = subprocess.run([OBJDUMP, "-p", INSTALLER], capture_output=True, timeout=60, check=True)
        imported = {line.split(":", 1)[1].strip().lower()
                    for line in r.stdout.decode().splitlines() if "DLL Name:" in line}
        self.assertTrue(imported, r.stdout)
        self.assertLessEqual(imported, KNOWN_DLLS)

    def test_started_by_hand_it_says_so_and_exits_with_minus_12(self):
        r = subprocess.run([WINE_RUN, INSTALLER, "usb_device.inf"], env=self.env, cwd=self.dir,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual((r.returncode, text(r.stdout), text(r.stderr)),
                         (-12 & 0xFF,
                          "This application can not be run from the command line.\n"
                          "Please use your initial installer application if you want to install the driver.\n",
                          ""))

    def test_the_tool_starts_it_over_the_pipe(self):
        work = os.path.join(self.dir, "run")
        # A newdev.dll planted in the package directory, where the installer
        # program runs: a load by name would take it.
        pkg = os.path.join(work, "usb_driver")
        os.makedirs(pkg, exist_ok=True)
        shutil.copy(PLANTED_DLL, os.path.join(pkg, "newdev.dll"))
        marker = os.path.join(pkg, "planted_dll_loaded")
        # Wine prefers its own builtin libraries; Windows takes a library
        # found beside the program first (WINE_DIFFERS), as this makes Wine.
        env = dict(self.env, WINEDLLOVERRIDES="newdev=n,b")
        r = subprocess.run([WINE_RUN, TARN, "-l", "0"], env=env, cwd=work,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        out, err = text(r.stdout), text(r.stderr)
        self.assertEqual(r.returncode, -5 & 0xFF, err)
        self.assertTrue(out.endswith("Installing driver(s)...\n  Requested resource not found\n"), out)
        inf = windows_path(os.path.join(work, "usb_driver", "usb_device.inf"))
        installer_lines = [line for line in err.splitlines()
                           if "[installer process]" in line or "[process_message] Switching" in line
                           or "[process_message] Installer process completed" in line]
        sid_line = [line for line in installer_lines if "got user_sid" in line]
        self.assertEqual(len(sid_line), 1, err)
        self.assertRegex(sid_line[0], r"got user_sid: 'S-1-5-[0-9-]+'$")
        self.assertEqual([line for line in installer_lines if "got user_sid" not in line], [
            "libtarn:debug [installer process] got parameter usb_device.inf",
            "libtarn:debug [installer process] got device_id: ''",
            "libtarn:debug [installer process] got hardware_id: ''",
            # WINE_DIFFERS: no setup log, and no group policy object.
            "libtarn:debug [installer process] Could not open any syslog",
            "libtarn:debug [installer process] syslog reader thread terminating",
            "libtarn:debug [installer process] Unable to create syslog reader thread",
            "libtarn:debug [installer process] CoCreateInstance failed; hr = 80040154",
            "libtarn:debug [process_message] Switching timeout to infinite",
            "libtarn:debug [installer process] Copying inf file (for the next time device is plugged) - please wait...",
            f"libtarn:debug [installer process] The system can not find the file or path specified ({inf}).",
            "libtarn:debug [process_message] Switching timeout back to finite",
            "libtarn:debug [process_message] Installer process completed",
        ])

        # The installer program took the system's newdev; a load by name
        # from the package directory would have taken the planted one.
        self.assertFalse(os.path.exists(marker))
        shutil.copy(LOAD_BY_NAME, os.path.join(pkg, "load_by_name.exe"))
        r = subprocess.run([WINE_RUN, os.path.join(pkg, "load_by_name.exe"), "newdev"], env=env, cwd=pkg,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(marker))


if __name__ == "__main__":
    WINE_RUN, TARN, INSTALLER, OBJDUMP, PLANTED_DLL, LOAD_BY_NAME = sys.argv[1:7]
    del sys.argv[1:7]
    unittest.main(verbosity=2)
