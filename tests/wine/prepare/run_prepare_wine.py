#!/usr/bin/env python3
"""tarn.exe -x under Wine, one prefix for all cases.

    run_prepare_wine.py WINE_RUN TARN_EXE RESOURCE_SOURCES

The INF of every case must equal the text the host build's e2e test holds it
to (tests/e2e/expected/prepare), the generated GUID and the date set aside.
WINE_DIFFERS: Wine 8's wintrust cannot write catalogs: the catalog step fails, which before
Windows 10 (what Wine reports to a program without a compatibility manifest)
is a warning, and the file Wine's CryptCATOpen created is removed.
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "e2e"), os.path.join(HERE, "..")]
import prepare_checks as pc  # noqa: E402
from wine_case import WinePrefixCase, windows_path  # noqa: E402

WINE_RUN = TARN = SOURCES = None
BASE_ARGS = ["-x", "-v", "0x1234", "-p", "0x5678", "-n", "Test Gadget"]


STAND_IN_WARNING = ("libtarn:warning [main] This tool carries generated stand-ins in place of the driver files: "
                    "its package cannot install WinUSB, libusb-win32 or libusbK\n")


class PrepareUnderWine(WinePrefixCase):
    scratch_prefix = "tarn-wine-prepare-"

    def run_tarn(self, pkg, *args):
        return subprocess.run([WINE_RUN, TARN, *args, "-d", windows_path(pkg)], env=self.env, cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)

    def inf_text(self, pkg):
        with open(os.path.join(pkg, "usb_device.inf"), "rb") as f:
            return pc.decode_inf(f.read())

    def test_winusb_package(self):
        pkg = os.path.join(self.dir, "winusb")
        r = self.run_tarn(pkg, *BASE_ARGS, "-l", "1")
        out = r.stdout.decode().replace("\r\n", "\n")
        err = r.stderr.decode().replace("\r\n", "\n")
        wpkg = windows_path(pkg)
        self.assertEqual(r.returncode, 0, err)
        self.assertEqual(out,
                         "Extracting driver files...\n"
                         f"libtarn:info [extract_binaries] Successfully extracted driver files to '{wpkg}'\n"
                         f"libtarn:info [tarn_prepare_driver] Successfully created '{wpkg}\\usb_device.inf'\n"
                         "libtarn:info [tarn_prepare_driver] Creating and self-signing a .cat file...\n"
                         "libtarn:info [tarn_prepare_driver] Test signing is: Disabled\n"
                         "  Success\n")
        self.assertTrue(err.endswith("libtarn:warning [tarn_prepare_driver] Could not create cat file\n"
                        + STAND_IN_WARNING), err)

        for rel, source in pc.embedded_payload(SOURCES):
            with open(os.path.join(pkg, rel), "rb") as got, open(source, "rb") as want:
                self.assertEqual(got.read(), want.read(), rel)

        text = self.inf_text(pkg)
        self.assertEqual(pc.mask(text), pc.expected_inf("winusb"))
        self.assertEqual(pc.inf_value(text, "DriverVer"), pc.local_inf_date(pc.WINUSB_FILE_DATE) + ", 6.1.7600.16385")
        self.assertRegex(pc.inf_value(text, "DeviceGUID"), r'^"' + pc.GUID.pattern + '"$')
        # WINE_DIFFERS: Wine's CryptCATOpen creates the file and the catalog then fails:
        # the unfinished file must not stay in the package.
        self.assertFalse(os.path.exists(os.path.join(pkg, "usb_device.cat")))

    def test_each_driver_type_composite_and_wcid(self):
        for case, args in [("libusb0", ["-t", "1"]), ("libusbk", ["-t", "2"]), ("usbser", ["-t", "3"]),
                           ("winusb_composite", ["-i", "2"]), ("winusb_wcid", ["-w"]),
                           ("libusb0_wcid", ["-w", "-t", "1"])]:
            with self.subTest(case):
                pkg = os.path.join(self.dir, case)
                r = self.run_tarn(pkg, *BASE_ARGS, "-s", *args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(pc.mask(self.inf_text(pkg)), pc.expected_inf(case))

    def test_without_extract_only_the_installer_program_is_started(self):
        # Wine lists no USB devices: the fallback installation starts the
        # package's installer program, which cannot stage the INF without its
        # catalog (WINE_DIFFERS: the whole run is checked in tests/wine/installer).
        pkg = os.path.join(self.dir, "full")
        r = self.run_tarn(pkg, *BASE_ARGS[1:], "-s")
        self.assertEqual((r.returncode, r.stdout, r.stderr.decode().replace("\r\n", "\n")),
                         (-5 & 0xFF, b"", ""))


def main(argv):
    global WINE_RUN, TARN, SOURCES
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    WINE_RUN, TARN, SOURCES = (os.path.abspath(a) for a in argv[1:4])
    unittest.main(argv=[argv[0], *argv[4:]], verbosity=2)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
