#!/usr/bin/env python3
"""The Windows tool as users get it, under Wine.

    run_windows_build_wine.py WINE_RUN TARN_EXE PLANTED_DLL PE_PROBE SOURCE_DIR

One prefix reporting Windows 10 and one reporting Windows 7. WINE_DIFFERS:
Wine 8 cannot write catalogs, so the catalog step fails in both; what differs
is whether the tool sees Windows 10, where that failure is an error.
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "e2e"), os.path.join(HERE, "..")]
import prepare_checks as pc  # noqa: E402
from wine_case import WinePrefixCase, windows_path  # noqa: E402

WINE_RUN = TARN = PLANTED = PROBE = SOURCE_DIR = None
DEVICE = ["-x", "-v", "0x1234", "-p", "0x5678"]
CAT_MISSING = -18 & 0xFF


def text(data):
    return data.decode("utf-8").replace("\r\n", "\n")


def prepared(pkg):
    return ("Extracting driver files...\n"
            f"libtarn:info [extract_binaries] Successfully extracted driver files to '{windows_path(pkg)}'\n"
            f"libtarn:info [tarn_prepare_driver] Successfully created '{windows_path(pkg)}\\usb_device.inf'\n"
            "libtarn:info [tarn_prepare_driver] Creating and self-signing a .cat file...\n"
            "libtarn:info [tarn_prepare_driver] Test signing is: Disabled\n")


STAND_IN_WARNING = ("libtarn:warning [main] This tool carries generated stand-ins in place of the driver files: "
                    "its package cannot install WinUSB, libusb-win32 or libusbK\n")


class ToolCase(WinePrefixCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env["LANG"] = "C.UTF-8"  # Unix arguments and file names in UTF-8

    def run_program(self, program, *args, env=None):
        return subprocess.run([WINE_RUN, program, *args], env=dict(self.env, **(env or {})), cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


class Windows10(ToolCase):
    scratch_prefix = "tarn-wine-win10-"
    winver = "win10"

    def test_the_tool_sees_windows_10(self):
        # Without a manifest it would see 6.2, where a catalog that could not
        # be made is only a warning and the run a "Success".
        pkg = os.path.join(self.dir, "pkg")
        r = self.run_program(TARN, *DEVICE, "-n", "Test Gadget", "-l", "1", "-d", windows_path(pkg))
        self.assertEqual(text(r.stdout), prepared(pkg) + "  Unable to locate cat file\n")
        self.assertTrue(text(r.stderr).endswith("libtarn:error [tarn_prepare_driver] Could not create cat file\n"),
                        text(r.stderr))
        self.assertEqual(r.returncode, CAT_MISSING)

    def test_non_ascii_arguments_arrive_whole(self):
        # "ä" is in Wine's ANSI code page (1252) and "Ω" is not: the ANSI argv
        # would give the first as a byte that is no UTF-8 and the second as "?".
        name = "Gerät Ωmega"
        pkg = os.path.join(self.dir, "Gerät")
        r = self.run_program(TARN, *DEVICE, "-s", "-n", name, "-d", windows_path(pkg))
        self.assertEqual((r.returncode, r.stdout), (CAT_MISSING, b""))
        with open(os.path.join(pkg, "usb_device.inf"), "rb") as f:
            inf = pc.decode_inf(f.read())
        self.assertEqual(pc.inf_value(inf, "DeviceName"), f'"{name}"')
        self.assertEqual(pc.inf_value(inf, "SourceName"), f'"{name} Install Disk"')

    def test_a_library_beside_the_tool_is_not_loaded(self):
        # The catalog step loads wintrust.dll by name at run time: one planted
        # in the tool's folder must stay unused. (WINE_DIFFERS: Wine's own
        # user32 imports version.dll, so a planted version.dll is loaded by
        # Wine itself, which Windows' user32 does not do.)
        folder = os.path.join(self.dir, "Downloads")
        os.makedirs(folder)
        tool = os.path.join(folder, "tarn.exe")
        shutil.copyfile(TARN, tool)
        shutil.copyfile(PLANTED, os.path.join(folder, "wintrust.dll"))
        pkg = os.path.join(self.dir, "planted")
        # WINE_DIFFERS: Wine prefers its builtin wintrust.dll to one found
        # on the search path; the override makes it take the first one found,
        # as Windows does.
        r = self.run_program(tool, *DEVICE, "-n", "Test Gadget", "-l", "1", "-d", windows_path(pkg),
                             env={"WINEDLLOVERRIDES": "wintrust=n,b"})
        self.assertEqual(text(r.stdout), prepared(pkg) + "  Unable to locate cat file\n")
        self.assertNotIn("Unable to locate", text(r.stderr))
        self.assertEqual(r.returncode, CAT_MISSING)

    def test_manifests_and_version_resources(self):
        # The installer programs as the tool carries them: extracted into a package.
        pkg = os.path.join(self.dir, "carried")
        self.run_program(TARN, *DEVICE, "-s", "-d", windows_path(pkg))
        files = [TARN, os.path.join(pkg, "installer_x64.exe"), os.path.join(pkg, "installer_x86.exe")]
        r = self.run_program(PROBE, *map(windows_path, files))
        self.assertEqual(r.returncode, 0, text(r.stderr))

        def manifest(rel):
            with open(os.path.join(SOURCE_DIR, rel), encoding="utf-8") as f:
                return f.read()

        def strings(description, name):
            return (f"FileDescription={description}\nFileVersion=0.1.0.0\nInternalName={name}\n"
                    f"OriginalFilename={name}.exe\nProductName=libtarn\nProductVersion=0.1.0.0\n")

        expected = "".join(
            f"== {windows_path(path)}\nmanifest:\n{manifest(rel)}{strings(description, name)}"
            for path, rel, description, name in [
                (files[0], "cli/tarn.manifest", "libtarn USB driver installation tool", "tarn"),
                (files[1], "installer/installer.manifest", "libtarn installer program", "installer_x64"),
                (files[2], "installer/installer.manifest", "libtarn installer program", "installer_x86"),
            ])
        self.assertEqual(text(r.stdout), expected)


class Windows7(ToolCase):
    scratch_prefix = "tarn-wine-win7-"
    winver = "win7"

    def test_the_tool_sees_windows_7(self):
        # Before Windows 10 a catalog that could not be made is a warning.
        pkg = os.path.join(self.dir, "pkg")
        r = self.run_program(TARN, *DEVICE, "-n", "Test Gadget", "-l", "1", "-d", windows_path(pkg))
        self.assertEqual(text(r.stdout), prepared(pkg) + "  Success\n")
        self.assertTrue(text(r.stderr).endswith("libtarn:warning [tarn_prepare_driver] Could not create cat file\n"
                        + STAND_IN_WARNING),
                        text(r.stderr))
        self.assertEqual(r.returncode, 0)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    WINE_RUN, TARN, PLANTED, PROBE, SOURCE_DIR = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
