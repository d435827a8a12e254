#!/usr/bin/env python3
"""The tool's whole run on emulated machines, the protocol double standing in
for the installer program it writes into the package.

    run_main_flow_cases.py TARN STORE_EXPORT DOUBLE

Each case runs on a machine of its own whose installer_x86.exe and
installer_x64.exe starts run the double (programs.<name>.run); the double
follows usb_device.inf.script in the package and adds what it was asked and
answered to usb_device.inf.record there.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run_prepare_cases as rpc  # noqa: E402

DOUBLE = None
XBOX = "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1"
XBOX_HWID = "USB\\VID_045E&PID_0289&REV_0121"
# The same controller once more, behind the first in the list.
SECOND_XBOX = {"bus_reported_desc": "XBOX Controller S", "config_flags": 64,
               "hardware_ids": [XBOX_HWID, "USB\\VID_045E&PID_0289"],
               "compatible_ids": ["USB\\Class_58&SubClass_42&Prot_00"],
               "instance_id": "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&2"}
SERVE = ["connect", "request 2", "request 3", "status 0", "exit 0"]


class MainFlow(unittest.TestCase):
    def machine(self, script, extra_devices=(), **env):
        m = rpc.Machine(**env)
        self.addCleanup(m.close)
        m.store("Root")  # sets the default machine up
        path = os.path.join(m.root, "machine.json")
        with open(path) as f:
            config = json.load(f)
        config["devices"] = config["devices"] + list(extra_devices)
        config["programs"] = {name: {"run": DOUBLE} for name in ("installer_x64.exe", "installer_x86.exe")}
        with open(path, "w") as f:
            json.dump(config, f)
        os.makedirs(m.pkg)
        with open(os.path.join(m.pkg, "usb_device.inf.script"), "w") as f:
            f.write("\n".join(script) + "\n")
        return m

    def record(self, m):
        path = os.path.join(m.pkg, "usb_device.inf.record")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def check(self, m, args, exit_code, out, record, err=""):
        r = m.run(*args, "-d", m.pkg)
        self.assertEqual((r.returncode & 0xFF, r.stdout.decode(), r.stderr.decode()), (exit_code & 0xFF, out, err))
        self.assertEqual(self.record(m), record)

    @staticmethod
    def served(device_id, hardware_id):
        return f"args: [usb_device.inf]\nreply 2: {device_id}\nreply 3: {hardware_id}\n"

    def test_no_arguments_installs_the_default_device(self):
        m = self.machine(SERVE)
        self.check(m, [], 0,
                   "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                   f"  {XBOX_HWID}: Success\n",
                   self.served(XBOX, XBOX_HWID))

    def test_devices_alike_are_installed_in_list_order(self):
        m = self.machine(SERVE, [SECOND_XBOX])
        self.check(m, [], 0,
                   "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                   f"  {XBOX_HWID}: Success\n  {XBOX_HWID}: Success\n",
                   self.served(XBOX, XBOX_HWID) + self.served(SECOND_XBOX["instance_id"], XBOX_HWID))

    def test_a_failing_first_match_stops_the_walk(self):
        m = self.machine(["connect", "status -5", "exit 0"], [SECOND_XBOX])
        self.check(m, [], -5,
                   "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                   f"  {XBOX_HWID}: Requested resource not found\n",
                   "args: [usb_device.inf]\n")

    def test_the_interface_number_decides_the_match(self):
        ids = ["-v", "0x046D", "-p", "0xC52B"]
        parent = "USB\\VID_046D&PID_C52B\\6&1F2E3D4C&0&2"
        cases = [
            (["-i", "1"], "USB\\VID_046D&PID_C52B&MI_01\\7&2C4B5A69&0&0001", "USB\\VID_046D&PID_C52B&REV_1211&MI_01", ""),
            # Without -i only the composite parent has no interface number.
            ([], parent, "USB\\VID_046D&PID_C52B&REV_1211",
             f"libtarn:warning [main] 'USB Receiver (Composite Parent)' ({parent}) is a composite device: installing "
             "on it replaces the composite driver, and every interface of it stops working with its own driver - "
             "give -i to install on one interface only\n"),
        ]
        for extra, device_id, hardware_id, err in cases:
            with self.subTest(extra=extra):
                m = self.machine(SERVE)
                self.check(m, ids + extra, 0,
                           "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                           f"  {hardware_id}: Success\n",
                           self.served(device_id, hardware_id), err=err)

    def test_no_match_falls_back_to_one_installation_without_identifiers(self):
        m = self.machine(SERVE)
        self.check(m, ["-v", "0x1234", "-p", "0x5678"], 0,
                   "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                   "  No device VID_1234&PID_5678 is plugged in: the driver is staged for when it is\n  Success\n",
                   "args: [usb_device.inf]\nreply 2: (none)\nreply 3: (none)\n")

    def test_a_failed_staging_is_not_said_to_be_staged(self):
        m = self.machine(["connect", "status -5", "exit 0"])
        self.check(m, ["-v", "0x1234", "-p", "0x5678"], -5,
                   "Extracting driver files...\n  Success\nInstalling driver(s)...\n  Requested resource not found\n",
                   "args: [usb_device.inf]\n")

    def test_a_failing_certificate_does_not_stop_the_run(self):
        m = self.machine(SERVE)
        self.check(m, ["-c", "missing.cer"], 0,
                   "Extracting driver files...\n  Success\n"
                   "Installing certificate 'missing.cer' as a Trusted Publisher...\n"
                   "  Requested resource not found\n"
                   "Installing driver(s)...\n"
                   f"  {XBOX_HWID}: Success\n",
                   self.served(XBOX, XBOX_HWID),
                   err="libtarn:error [tarn_install_trusted_certificate] Unable to locate certificate 'missing.cer' in embedded resources\n")

    def test_a_progress_window_over_the_console_ends_with_the_console_enabled(self):
        m = self.machine(SERVE)
        r = m.run("-b", "-l", "0", "-d", m.pkg)
        # -l 0 also puts the preparation's information lines on standard output
        out = "".join(l for l in r.stdout.decode().splitlines(keepends=True) if not l.startswith("libtarn:"))
        self.assertEqual((r.returncode, out),
                         (0, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                             f"  {XBOX_HWID}: Success\n"))
        self.assertIn("libtarn:debug [tarn_install_driver] Using progress bar mode\n", r.stderr.decode())
        self.assertEqual(self.record(m), self.served(XBOX, XBOX_HWID))
        self.assertFalse(os.path.exists(os.path.join(m.root, "state", "desktop", "console_disabled")))

    def test_silent_prints_nothing(self):
        m = self.machine(["connect", "print hello", "status -99", "exit 0"])
        self.check(m, ["-s"], -99, "", "args: [usb_device.inf]\n")


def main(argv):
    global DOUBLE
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    rpc.TARN, rpc.STORE_EXPORT, DOUBLE = argv[1], argv[2], argv[3]
    return 0 if unittest.main(argv=argv[:1], exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
