#!/usr/bin/env python3
"""The release zip as a user unpacks it, its tools under Wine.

    run_release_wine.py ZIP WINE_RUN

The zip that tools/build-windows leaves in dist/: its name, its members and
their SHA256SUMS, the architecture of each tool and of the installer programs
it carries, and each tool's usage text and package (-x) under Wine, in one
64-bit prefix that reports Windows 7 (WINE_DIFFERS: Wine cannot make the
catalog, which from Windows 10 on fails the package). A release whose tools
carry stand-ins says so in its name, in its README's first lines and in the
tools' warning.
"""

import hashlib
import os
import re
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "e2e"), os.path.join(HERE, "..")]
import prepare_checks as pc  # noqa: E402
from wine_case import WinePrefixCase, pe_machine, windows_path  # noqa: E402

ZIP = WINE_RUN = None
MACHINES = {"x86": 0x14C, "x64": 0x8664}
SDK_FILES = ["bin/libtarn.dll", "include/libtarn.h", "lib/cmake/libtarn/libtarnConfig.cmake",
             "lib/cmake/libtarn/libtarnConfigVersion.cmake", "lib/cmake/libtarn/libtarnTargets-release.cmake",
             "lib/cmake/libtarn/libtarnTargets.cmake", "lib/libtarn.dll.a", "lib/libtarn.lib",
             "lib/pkgconfig/libtarn.pc"]
SDK = sorted(["sdk/api.md", "sdk/examples/CMakeLists.txt", "sdk/examples/install_device.c"] +
             ["sdk/%s/%s" % (arch, f) for arch in MACHINES for f in SDK_FILES])
DEVICE = ["-x", "-v", "0x1234", "-p", "0x5678", "-n", "Test Gadget"]
STANDIN_WARNING = (b"libtarn:warning [main] This tool carries generated stand-ins in place of the driver files: "
                   b"its package cannot install WinUSB, libusb-win32 or libusbK\n")
STANDIN_README = "> **Stand-in build: not for use.** The tools of this release carry generated\n"


def project_version():
    with open(os.path.join(HERE, "..", "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(libtarn VERSION ([0-9.]+)", f.read()).group(1)


class ReleaseUnderWine(WinePrefixCase):
    scratch_prefix = "tarn-wine-release-"
    winver = "win7"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with zipfile.ZipFile(ZIP) as z:
            cls.names = z.namelist()
            z.extractall(os.path.join(cls.dir, "unpacked"))
        cls.top = os.path.join(cls.dir, "unpacked", os.path.basename(ZIP)[:-len(".zip")])

    def run_program(self, program, *args):
        return subprocess.run([WINE_RUN, program, *args], env=self.env, cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)

    def test_members_and_their_sums(self):
        top = os.path.basename(self.top)
        self.assertTrue(all(name.startswith(top + "/") for name in self.names), self.names)
        members = sorted(name[len(top) + 1:] for name in self.names)
        self.assertEqual([m for m in members if not m.startswith(("licenses/", "sdk/"))],
                         ["LICENSE", "README.md", "SHA256SUMS", "x64/tarn.exe", "x86/tarn.exe"])
        self.assertEqual([m for m in members if m.startswith("sdk/")], SDK)
        self.assertIn("licenses/libusb0/installer_license.txt", members)
        with open(os.path.join(self.top, "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(f.readline(), "MIT License\n")
        with open(os.path.join(self.top, "SHA256SUMS"), encoding="utf-8") as f:
            sums = [line.split("  ", 1) for line in f.read().splitlines()]
        self.assertEqual([name for _, name in sums], [m for m in members if m != "SHA256SUMS"])
        for digest, name in sums:
            with open(os.path.join(self.top, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)

    def test_a_release_of_stand_ins_says_so(self):
        """The tools' own warning tells which release this is; its name and
        README's first lines must say the same."""
        pkg = os.path.join(self.dir, "pkg-kind")
        r = self.run_program(os.path.join(self.top, "x64", "tarn.exe"), *DEVICE, "-d", windows_path(pkg))
        self.assertEqual(r.returncode, 0, r.stderr)
        standin = STANDIN_WARNING in r.stderr.replace(b"\r\n", b"\n")
        version = project_version()
        self.assertEqual(os.path.basename(ZIP),
                         f"tarn-{version}-standin-windows.zip" if standin else f"tarn-{version}-windows.zip")
        with open(os.path.join(self.top, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertEqual(readme.startswith(STANDIN_README), standin, readme[:200])
        if not standin:
            self.assertTrue(readme.startswith("# libtarn\n"), readme[:200])

    def test_sdk_libraries_match_their_folders(self):
        for arch, machine in MACHINES.items():
            self.assertEqual(pe_machine(os.path.join(self.top, "sdk", arch, "bin", "libtarn.dll")), machine, arch)

    def test_each_tool_shows_its_usage(self):
        with open(os.path.join(HERE, "..", "..", "e2e", "expected", "usage.txt"), "rb") as f:
            usage = f.read()
        for arch in MACHINES:
            with self.subTest(arch):
                r = self.run_program(os.path.join(self.top, arch, "tarn.exe"), "-h")
                self.assertEqual((r.returncode, r.stdout.replace(b"\r\n", b"\n"), r.stderr), (0, usage, b""))

    def test_each_tool_prepares_a_package(self):
        carried = {}
        for arch, machine in MACHINES.items():
            with self.subTest(arch):
                tool = os.path.join(self.top, arch, "tarn.exe")
                self.assertEqual(pe_machine(tool), machine)
                pkg = os.path.join(self.dir, "pkg-" + arch)
                r = self.run_program(tool, *DEVICE, "-s", "-d", windows_path(pkg))
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                with open(os.path.join(pkg, "usb_device.inf"), "rb") as f:
                    self.assertEqual(pc.mask(pc.decode_inf(f.read())), pc.expected_inf("winusb"))
                for name, want in MACHINES.items():
                    installer = os.path.join(pkg, "installer_%s.exe" % name)
                    self.assertEqual(pe_machine(installer), want, installer)
                    with open(installer, "rb") as f:
                        carried.setdefault(name, set()).add(hashlib.sha256(f.read()).hexdigest())
        # Both tools carry the same installer programs.
        self.assertEqual({name: len(digests) for name, digests in carried.items()}, {"x86": 1, "x64": 1})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ZIP, WINE_RUN = (os.path.abspath(a) for a in sys.argv[1:])
    unittest.main(argv=sys.argv[:1], verbosity=2)
