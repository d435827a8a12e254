#!/usr/bin/env python3
"""Installations by the host tool and its installer program, each on an
emulated machine of its own.

    run_installer_cases.py TARN

The machine is looked at through the tool itself (its device list at debug
level) and through the files of the machine root: the driver store, the
setup log and the live device tree (docs/emulated-machine.md).
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TARN = None
DEFAULT_HWID = "USB\\VID_045E&PID_0289&REV_0121"
DEFAULT_ID = "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1"


def device(instance_id, hardware_ids, present=True, **extra):
    d = {"instance_id": instance_id, "hardware_ids": hardware_ids, "present": present,
         "device_desc": "Test device", "compatible_ids": ["USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF"]}
    d.update(extra)
    return d


class Machine:
    """A scratch directory holding a machine root; the tool runs in it."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="tarn-installer-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "machine")
        self.env = {k: v for k, v in os.environ.items() if k not in ("POSIXLY_CORRECT", "TARN_EMU_ELEVATED")}
        self.env["TARN_EMU_ROOT"] = self.root

    def run(self, *args, **env):
        r = subprocess.run([TARN, *args], env=dict(self.env, **env), cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def config(self):
        path = os.path.join(self.root, "machine.json")
        if not os.path.exists(path):
            self.run("-x", "-s", "-d", os.path.join(self.dir, "setup"))
        with open(path) as f:
            return json.load(f)

    def configure(self, **patch):
        """The default machine with `patch`'s keys put over its own."""
        config = self.config()
        config.update(patch)
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump(config, f, indent=2)

    def windows_file(self, *parts):
        return os.path.join(self.root, "drive_c", "Windows", *parts)

    def live_devices(self):
        with open(os.path.join(self.root, "state", "live", "devices.json")) as f:
            return json.load(f)

    def listed(self, *args):
        """The tool's device list after a run with `args`: instance ID to
        (driver, version)."""
        code, out, err = self.run(*args, "-l", "0")
        drivers = {}
        current = None
        for line in err.splitlines():
            m = re.match(r"libtarn:debug \[tarn_create_list\] (\S+) USB device \(\d+\): (.*)$", line)
            if m:
                current = m.group(2)
                drivers[current] = [m.group(1), None]
            m = re.match(r"libtarn:debug \[tarn_create_list\] Driver version: (.*)$", line)
            if m and current:
                drivers[current][1] = m.group(1)
        return {k: tuple(v) for k, v in drivers.items()}


class DefaultRun(unittest.TestCase):
    def test_a_run_without_options_installs_winusb_on_the_default_device(self):
        m = Machine(self)
        code, out, err = m.run()
        self.assertEqual((code, out), (0, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                                          f"  {DEFAULT_HWID}: Success\n"), err)

        # The next run lists the device with its new driver (and installs again).
        code, out, err = m.run("-l", "0")
        self.assertEqual(code, 0, err)
        self.assertIn(f"libtarn:debug [tarn_create_list] WinUSB USB device", err)
        self.assertIn("libtarn:debug [tarn_create_list] Driver version: 6.1.7600.16385", err)
        for line in (f"libtarn:debug [installer process] Installing driver for {DEFAULT_HWID} - please wait...",
                     "libtarn:debug [installer process] driver update completed",
                     f"libtarn:debug [installer process] re-enumerating driver node {DEFAULT_ID}...",
                     "libtarn:debug [installer process] re-enumeration succeeded...",
                     "libtarn:debug [installer process] successfully disabled the system restore point creation setting",
                     "libtarn:debug [installer process] successfully restored the system restore point creation setting"):
            self.assertIn(line, err.splitlines())

        # The store holds each run's package (a new catalog and signer each
        # time) with its catalog, published as oemN.inf.
        published = glob.glob(m.windows_file("INF", "oem*.inf"))
        packages = glob.glob(m.windows_file("System32", "DriverStore", "FileRepository", "usb_device.inf_*"))
        self.assertEqual(len(published), 2, published)
        self.assertEqual(len(packages), 2, packages)
        for package in packages:
            self.assertTrue(os.path.isfile(os.path.join(package, "usb_device.cat")), package)


class DriverTypes(unittest.TestCase):
    def test_each_driver_type_on_its_device(self):
        m = Machine(self)
        types = [("0", "WinUSB"), ("1", "libusb0"), ("2", "libusbK"), ("3", "usbser")]
        m.configure(devices=[device(f"USB\\VID_1234&PID_000{n}\\5&1&0&{n}", [f"USB\\VID_1234&PID_000{n}&REV_0100",
                                                                       f"USB\\VID_1234&PID_000{n}"])
                             for n, _ in types])
        for n, service in types:
            with self.subTest(service):
                code, out, err = m.run("-v", "0x1234", "-p", f"0x000{n}", "-t", n)
                self.assertEqual((code, out.splitlines()[-1]), (0, f"  USB\\VID_1234&PID_000{n}&REV_0100: Success"),
                                 err)
        drivers = m.listed("-v", "0xFFFF", "-p", "0xFFFF", "-s")
        for n, service in types:
            self.assertEqual(drivers[f"USB\\VID_1234&PID_000{n}\\5&1&0&{n}"][0], service)

    def test_an_interface_of_a_composite_device_alone(self):
        m = Machine(self)
        parent = "USB\\VID_1234&PID_5678\\5&1&0&1"
        m.configure(devices=[
            device(parent, ["USB\\VID_1234&PID_5678&REV_0100", "USB\\VID_1234&PID_5678"], service="usbccgp",
                   compatible_ids=["USB\\COMPOSITE"]),
            device("USB\\VID_1234&PID_5678&MI_00\\6&2&0&0000",
                   ["USB\\VID_1234&PID_5678&REV_0100&MI_00", "USB\\VID_1234&PID_5678&MI_00"]),
            device("USB\\VID_1234&PID_5678&MI_01\\6&2&0&0001",
                   ["USB\\VID_1234&PID_5678&REV_0100&MI_01", "USB\\VID_1234&PID_5678&MI_01"]),
        ])
        code, out, err = m.run("-v", "0x1234", "-p", "0x5678", "-i", "1")
        self.assertEqual((code, out.splitlines()[-1]), (0, "  USB\\VID_1234&PID_5678&REV_0100&MI_01: Success"), err)
        drivers = m.listed("-v", "0xFFFF", "-p", "0xFFFF", "-s")
        self.assertEqual(drivers["USB\\VID_1234&PID_5678&MI_01\\6&2&0&0001"][0], "WinUSB")
        self.assertEqual(drivers["USB\\VID_1234&PID_5678&MI_00\\6&2&0&0000"][0], "Driverless")
        self.assertEqual(drivers[parent][0], "usbccgp")


class AbsentDevice(unittest.TestCase):
    def test_a_device_that_is_not_there_gets_the_package_staged(self):
        m = Machine(self)
        code, out, err = m.run("-v", "0x1234", "-p", "0x9999", "-l", "0")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.endswith("Installing driver(s)...\n  Success\n"), out)
        self.assertIn("libtarn:debug [installer process] copied inf to C:\\Windows\\INF\\oem0.inf", err.splitlines())


if __name__ == "__main__":
    TARN = sys.argv.pop(1)
    unittest.main(verbosity=2)
