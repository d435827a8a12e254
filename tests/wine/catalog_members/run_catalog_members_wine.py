#!/usr/bin/env python3
"""Catalogs made by the host tool, opened with Wine's own wintrust.

    run_catalog_members_wine.py WINE_RUN CATALOG_MEMBERS_EXE [HOST_BUILD_DIR]

The tool of the host build in HOST_BUILD_DIR (default: build/host in the
source tree), first brought up to date, prepares each
package on a fresh emulated machine, the default one (an elevated Windows 10),
so that the package carries a signed catalog. CATALOG_MEMBERS_EXE then reads
the catalog with CryptCATOpen and CryptCATEnumerateMember under Wine and must
see one member per file the catalog lists: the INF as a flat file with its
SHA-1, each PE file with its Authenticode SHA-1 as osslsigncode computes it.
"""

import fcntl
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "e2e")
sys.path[:0] = [E2E, os.path.join(HERE, "..")]
import prepare_checks as pc  # noqa: E402
from wine_case import WinePrefixCase, windows_path  # noqa: E402

SOURCE_DIR = os.path.normpath(os.path.join(E2E, "..", ".."))
WINE_RUN = PROGRAM = TARN = TARN_ERROR = None
BASE_ARGS = ["-x", "-v", "0x1234", "-p", "0x5678", "-n", "Test Gadget"]
INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
SHA1 = "1.3.14.3.2.26"


def authenticode_sha1(path, scratch):
    """The SHA-1 Authenticode digest of a PE file, from the indirect data
    osslsigncode would sign."""
    out = os.path.join(scratch, "indirect-data.der")
    r = subprocess.run(["osslsigncode", "extract-data", "-h", "sha1", "-in", path, "-out", out],
                       capture_output=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"osslsigncode extract-data {path}: {r.stdout.decode()}{r.stderr.decode()}")
    with open(out, "rb") as f:
        signed = pc.parse(f.read())[0][1][0]
    os.remove(out)
    content_type, indirect = signed[2].children
    data, digest_info = indirect[0].children
    if (pc.oid(content_type), pc.oid(data[0]), pc.oid(digest_info[0][0])) != (INDIRECT_DATA, PE_IMAGE_DATA, SHA1):
        raise AssertionError(f"osslsigncode gave no SHA-1 PE image digest for {path}")
    return digest_info[1].data


def expected_members(pkg, driver_type, scratch):
    """(tag, subject GUID, SHA-1 hex) of each file the catalog lists."""
    members = []
    for path in pc.package_files(pkg, pc.CAT_FILES[driver_type] + ["usb_device.inf"]):
        if path.endswith(".inf"):
            guid, digest = pc.FLAT_GUID, pc.sha1(path)
        else:
            guid, digest = pc.PE_GUID, authenticode_sha1(path, scratch)
        members.append((digest.hex().upper(), guid, digest.hex()))
    return members


class CatalogMembersUnderWine(WinePrefixCase):
    scratch_prefix = "tarn-wine-catalog-"
    unset = WinePrefixCase.unset + ("TARN_EMU_ELEVATED",)

    def setUp(self):
        if TARN_ERROR:
            self.fail(TARN_ERROR)

    def prepare(self, case, args):
        """The package of one case, made on a machine of its own."""
        pkg = os.path.join(self.dir, case, "pkg")
        env = dict(self.env, TARN_EMU_ROOT=os.path.join(self.dir, case, "machine"))
        r = subprocess.run([TARN, *BASE_ARGS, *args, "-d", pkg], env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()),
                         (0, "Extracting driver files...\n  Success\n", ""))
        self.assertTrue(os.path.isfile(os.path.join(pkg, "usb_device.cat")), "the package has a catalog")
        return pkg

    def test_wintrust_sees_the_members_of_the_files(self):
        for case, args, driver_type in [("winusb", [], 0), ("libusbk", ["-t", "2"], 2)]:
            with self.subTest(case):
                pkg = self.prepare(case, args)
                members = expected_members(pkg, driver_type, self.dir)
                self.assertTrue(any(guid == pc.PE_GUID for _, guid, _ in members), "the case has PE members")
                cat = windows_path(os.path.join(pkg, "usb_device.cat"))
                r = subprocess.run([WINE_RUN, PROGRAM, cat, *(x for m in members for x in m)], env=self.env,
                                   cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
                out = r.stdout.decode().replace("\r\n", "\n")
                self.assertEqual(r.returncode, 0, out + r.stderr.decode())
                self.assertEqual(out, f"{len(members)} members enumerated, 0 mismatches\n")


def current_host_tool(build_dir):
    """The host build's tool, built from the sources as they are now; or
    (None, why not and how to get it)."""
    how = "configure the host build first: cmake --preset host (or tools/test host)"
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        return None, f"the host build {build_dir} is not configured: {how}"
    # One build at a time, however many Windows presets test at once.
    with open(os.path.join(build_dir, ".wine-tests-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        r = subprocess.run(["cmake", "--build", build_dir, "--target", "tarn"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=1800)
    if r.returncode != 0:
        return None, (f"building the host tool in {build_dir} failed:\n" + r.stdout.decode(errors="replace") +
                      r.stderr.decode(errors="replace"))
    tool = os.path.join(build_dir, "bin", "tarn")
    if not os.access(tool, os.X_OK):
        return None, f"the host build {build_dir} made no {tool}: {how}"
    return tool, None


def main(argv):
    global WINE_RUN, PROGRAM, TARN, TARN_ERROR
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    WINE_RUN, PROGRAM = (os.path.abspath(a) for a in argv[1:3])
    build_dir = os.path.abspath(argv[3]) if len(argv) > 3 else os.path.join(SOURCE_DIR, "build", "host")
    TARN, TARN_ERROR = current_host_tool(build_dir)
    unittest.main(argv=[argv[0], *argv[4:]], verbosity=2)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
