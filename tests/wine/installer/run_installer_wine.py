#!/usr/bin/env python3
"""The installer program under Wine, and whole runs of the Windows tool that
start it over the real pipe: one 64-bit prefix, and for an x86 tool also a
32-bit one, each made once for its cases.

    run_installer_wine.py WINE_RUN TARN_EXE INSTALLER_EXE OBJDUMP PLANTED_DLL LOAD_BY_NAME TEMPLATE_DIR

Both prefixes report Windows 7: from Windows 10 on, a catalog that could not
be made ends the run before the installation. WINE_DIFFERS: Wine has no USB
devices and no setup log, registers no group policy object, and its wintrust
cannot make the catalog: the tool's run without options falls back to an
installation without a device, which the installer program answers by
staging the INF, and Wine refuses to stage an INF whose catalog is missing
(Windows refuses it too, with its own error); an INF without a catalog, which
Windows refuses, Wine stages.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..")]
from wine_case import WinePrefixCase, pe_machine, windows_path  # noqa: E402

WINE_RUN = TARN = INSTALLER = OBJDUMP = PLANTED_DLL = LOAD_BY_NAME = SOURCE_TEMPLATES = None

# The libraries Windows always takes from the system directory (its known
# DLLs). The installer program runs elevated from a directory the user can
# write, so it imports no other library: a copy planted beside it would be
# loaded instead. It loads the others itself, by their full system path.
KNOWN_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "setupapi.dll"}


def text(data):
    return data.decode("latin-1").replace("\r\n", "\n")


# Wine's trace of every module a process loads, the programs among them:
# which installer program the tool started, and that it ran.
TRACE_LOADS = "-all,trace+loaddll"
TRACE = re.compile(r"^[0-9a-f]{4}:trace:loaddll:")
LOADED = re.compile(r'^([0-9a-f]{4}):trace:loaddll:build_module Loaded L"(.*)" at [0-9A-F]+: (?:native|builtin)$')
STAND_INS = ("libtarn:debug [tarn_prepare_driver] The payload is made of generated stand-ins: this package "
             "cannot install WinUSB, libusb-win32 or libusbK on a real Windows")
STAND_IN_WARNING = ("libtarn:warning [main] This tool carries generated stand-ins in place of the driver files: "
                    "its package cannot install WinUSB, libusb-win32 or libusbK")
SID = re.compile(r"^libtarn:debug \[installer process\] got user_sid: 'S-1-5-[0-9-]+'$")


def prepared(inf_name):
    return ("Extracting driver files...\n"
            "libtarn:info [extract_binaries] Successfully extracted driver files to 'usb_driver'\n"
            f"libtarn:info [tarn_prepare_driver] Successfully created 'usb_driver\\{inf_name}'\n"
            "libtarn:info [tarn_prepare_driver] Creating and self-signing a .cat file...\n"
            "libtarn:info [tarn_prepare_driver] Test signing is: Disabled\n"
            "  Success\n"
            "Installing driver(s)...\n")


def exchange(inf_name):
    """The tool's log up to the staging: the catalog that Wine cannot make,
    the identifiers of no device, and what the installer program finds."""
    return [
        # WINE_DIFFERS: no catalog creation.
        "libtarn:warning [CreateCat] Failed to set HWID1 cat attribute: [0x00000078] Call not implemented.",
        "libtarn:warning [tarn_prepare_driver] Could not create cat file",
        "libtarn:debug [tarn_install_driver] Using standard mode",
        f"libtarn:debug [installer process] got parameter {inf_name}",
        # WINE_DIFFERS: no USB devices, so no identifiers.
        "libtarn:debug [process_message] Got request for device_id",
        "libtarn:debug [process_message] No device_id - sending empty string",
        "libtarn:debug [installer process] got device_id: ''",
        "libtarn:debug [process_message] Got request for hardware_id",
        "libtarn:debug [process_message] No hardware_id - sending empty string",
        "libtarn:debug [installer process] got hardware_id: ''",
        "(user SID)",
        # WINE_DIFFERS: no setup log, and no group policy object.
        "libtarn:debug [installer process] Could not open any syslog",
        "libtarn:debug [installer process] syslog reader thread terminating",
        "libtarn:debug [installer process] Unable to create syslog reader thread",
        "libtarn:debug [installer process] CoCreateInstance failed; hr = 80040154",
        "libtarn:debug [process_message] Switching timeout to infinite",
        "libtarn:debug [installer process] Copying inf file (for the next time device is plugged) - please wait...",
    ]


class WholeRuns:
    """The tool's whole run at -l 0 in the package directory "usb_driver" of
    a fresh folder: prepare, list, install through the installer program of
    the prefix's architecture."""

    installer = None

    def whole_run(self, folder, *args, env=None):
        """Runs the tool; returns its exit status, its standard output, its
        log lines and the modules that the installer program loaded."""
        work = os.path.join(self.dir, folder)
        os.makedirs(work, exist_ok=True)
        r = subprocess.run([WINE_RUN, TARN, "-l", "0", *args],
                           env=dict(self.env, WINEDEBUG=TRACE_LOADS, **(env or {})),
                           cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        lines, loaded = [], []
        for line in text(r.stderr).split("\n")[:-1]:
            m = LOADED.match(line)
            if m:
                loaded.append((m.group(1), m.group(2).replace("\\\\", "\\")))
            elif not TRACE.match(line) and line not in (STAND_INS, STAND_IN_WARNING):
                lines.append("(user SID)" if SID.match(line) else line)
        # The installer program of the host ran, from the package, once.
        program = windows_path(os.path.join(work, "usb_driver", self.installer))
        started = [(tid, path) for tid, path in loaded
                   if os.path.basename(path.replace("\\", "/")).startswith("installer_")]
        self.assertEqual([path for _, path in started], [program], loaded)
        modules = [path.lower() for tid, path in loaded if tid == started[0][0]]
        return r.returncode, text(r.stdout), lines, modules

    def test_whole_run(self):
        # A newdev.dll planted in the package directory, where the installer
        # program runs: a load by name would take it.
        pkg = os.path.join(self.dir, "whole", "usb_driver")
        os.makedirs(pkg)
        planted = os.path.join(pkg, "newdev.dll")
        shutil.copy(PLANTED_DLL, planted)
        marker = os.path.join(pkg, "planted_dll_loaded")
        # Wine prefers its own builtin libraries; Windows takes a library
        # found beside the program first (WINE_DIFFERS), as this makes Wine.
        env = {"WINEDLLOVERRIDES": "newdev=n,b"}
        status, out, lines, modules = self.whole_run("whole", env=env)
        inf = windows_path(os.path.join(pkg, "usb_device.inf"))
        self.assertEqual((status, out), (-5 & 0xFF, prepared("usb_device.inf") + "  Requested resource not found\n"))
        self.assertEqual(lines, exchange("usb_device.inf") + [
            # WINE_DIFFERS: Windows refuses the INF without its catalog with
            # ERROR_NO_CATALOG_FOR_OEM_INF.
            f"libtarn:debug [installer process] The system can not find the file or path specified ({inf}).",
            "libtarn:debug [process_message] Switching timeout back to finite",
            "libtarn:debug [process_message] Installer process completed",
        ])

        # The installer program took the system's newdev; a load by name
        # from the package directory would have taken the planted one.
        self.assertIn("c:\\windows\\system32\\newdev.dll", modules)
        self.assertNotIn(windows_path(planted).lower(), modules)
        self.assertFalse(os.path.exists(marker))
        if pe_machine(PLANTED_DLL) == pe_machine(os.path.join(pkg, self.installer)):
            shutil.copy(LOAD_BY_NAME, os.path.join(pkg, "load_by_name.exe"))
            r = subprocess.run([WINE_RUN, os.path.join(pkg, "load_by_name.exe"), "newdev"],
                               env=dict(self.env, **env), cwd=pkg,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(marker))

    def test_staging_checks_nothing(self):
        # An external INF without a CatalogFile line: Wine stages it.
        # WINE_DIFFERS: Windows refuses it (ERROR_NO_CATALOG_FOR_OEM_INF), so
        # the "Success" here proves nothing about Windows.
        work = os.path.join(self.dir, "uncatalogued")
        os.makedirs(work)
        with open(os.path.join(SOURCE_TEMPLATES, "winusb.inf.in"), encoding="utf-8") as f:
            template = f.read()
        self.assertIn("\nCatalogFile = ", template)
        with open(os.path.join(work, "gadget.inf"), "w", encoding="utf-8", newline="") as f:
            f.write(re.sub(r"(?m)^CatalogFile = .*\n", "", template))
        status, out, lines, _ = self.whole_run(os.path.join("uncatalogued", "run"), "-e", "..\\gadget.inf")
        pkg = os.path.join(work, "run", "usb_driver")
        self.assertEqual((status, out), (0, prepared("gadget.inf") + "  No device VID_045E&PID_0289 is plugged in: "
                                                                      "the driver is staged for when it is\n  Success\n"))
        self.assertEqual(lines, exchange("gadget.inf") + [
            # WINE_DIFFERS: Wine keeps the INF's own name (Windows: oemN.inf).
            "libtarn:debug [installer process] copied inf to C:\\windows\\inf\\gadget.inf",
            # WINE_DIFFERS: Wine's configuration manager is a stub.
            "libtarn:debug [installer process] re-enumerating driver node <root>...",
            "libtarn:debug [installer process] failed to locate device_id <root>: 13",
            "",
            "libtarn:debug [process_message] Switching timeout back to finite",
            "libtarn:debug [process_message] Installer process completed",
        ])
        staged = os.path.join(self.env["TARN_WINE_PREFIX"], "drive_c", "windows", "inf", "gadget.inf")
        with open(staged, "rb") as got, open(os.path.join(pkg, "gadget.inf"), "rb") as want:
            self.assertEqual(got.read(), want.read())


class RestoreRuns:
    """--restore under Wine: the installer program runs in its restore mode
    and finds nothing of the tool's, however Wine answered the staging."""

    def test_a_restore_finds_nothing_of_the_tools(self):
        status, out, lines, _ = self.whole_run("restore", "--restore", "-v", "0x045E", "-p", "0x0289")
        self.assertEqual((status, out), (-5 & 0xFF, "Restoring the driver of 045E:0289...\n"
                                                    "  Requested resource not found\n"
                                                    "  Nothing of this tool's was found for the device\n"))
        # WINE_DIFFERS: Wine publishes no oemN.inf (its staging keeps the
        # INF's own name), so there is never a package of the tool's to take
        # a stub's success for; the installer program says so itself.
        for line in ("libtarn:debug [installer process] got parameter --restore",
                     "libtarn:debug [installer process] got hardware_id: 'USB\\VID_045E&PID_0289'",
                     "libtarn:debug [installer process] no package of this tool's for USB\\VID_045E&PID_0289",
                     "libtarn:debug [process_message] Installer process completed"):
            self.assertIn(line, lines)


class InstallerUnderWine(WholeRuns, RestoreRuns, WinePrefixCase):
    scratch_prefix = "tarn-wine-installer-"
    winver = "win7"
    # The tool of either architecture picks the installer program of the
    # host: x64 in a 64-bit prefix.
    installer = "installer_x64.exe"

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


class InstallerUnderWine32(WholeRuns, WinePrefixCase):
    """A 32-bit prefix, for an x86 tool: it picks the x86 installer program."""

    scratch_prefix = "tarn-wine-installer32-"
    arch = "win32"
    winver = "win7"
    installer = "installer_x86.exe"

    @classmethod
    def setUpClass(cls):
        if pe_machine(TARN) != 0x14C:
            raise unittest.SkipTest("an x64 tool does not run in a 32-bit prefix")
        super().setUpClass()


if __name__ == "__main__":
    WINE_RUN, TARN, INSTALLER, OBJDUMP, PLANTED_DLL, LOAD_BY_NAME, SOURCE_TEMPLATES = sys.argv[1:8]
    del sys.argv[1:8]
    unittest.main(verbosity=2)
