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
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TARN = None
DEFAULT_HWID = "USB\\VID_045E&PID_0289&REV_0121"
DEFAULT_ID = "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1"
POLICY_KEY = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings"
DEBUG = "libtarn:debug [installer process] "


def device(instance_id, hardware_ids, present=True, **extra):
    d = {"instance_id": instance_id, "hardware_ids": hardware_ids, "present": present,
         "device_desc": "Test device", "compatible_ids": ["USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF"]}
    d.update(extra)
    return d


class Held:
    """A call held at its pause point (docs/emulated-machine.md)."""

    def __init__(self, machine, api):
        self.api = api
        self.arrived = os.path.join(machine.dir, api + ".arrived")
        self.released = os.path.join(machine.dir, api + ".release")

    def entry(self):
        return {self.api: {"arrived": self.arrived, "release": self.released}}

    def wait(self, tool):
        """Until the call is held; False when the tool ended first."""
        deadline = time.monotonic() + 120
        while not os.path.exists(self.arrived):
            if tool.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def release(self):
        open(self.released, "w").close()

    def span(self):
        """When the call was held, in host monotonic milliseconds (the clock
        of time.monotonic()), as the emulation records it; the end is now
        while it is still held."""
        now = time.monotonic() * 1000
        with open(self.arrived) as f:
            times = [float(t) for t in f.read().split()] or [now]
        return times[0], times[1] if len(times) > 1 else now


def tool_name():
    """The tool's program name, as `clock.speed_of` names programs."""
    return os.path.splitext(os.path.basename(TARN))[0]


def status(pid):
    """The fields of /proc/<pid>/stat after the command name (state, parent,
    ...); None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def host_processes():
    """The process IDs of the host."""
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def children(pid):
    """The process IDs whose parent is `pid`."""
    return [p for p in host_processes() if (status(p) or [None, None])[1] == str(pid)]


def running(pid):
    """Whether process `pid` still runs: neither reaped nor a zombie."""
    fields = status(pid)
    return fields is not None and fields[0] != "Z"


def wait_gone(pid):
    """Until process `pid` has ended (reaped or a zombie), bounded so that a
    broken run cannot hang."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if not running(pid):
            return True
        time.sleep(0.01)
    return False


TOOL_CERTIFICATE_STORES = ("root", "trustedpublisher")


def made_by_the_tool(certificate):
    """Whether a store's certificate is one the tool made: its subject names
    the library (the rest of it may be cut short)."""
    return "libtarn" in certificate["subject"]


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

    def start(self, *args):
        """The tool started in the background; finish() collects it."""
        return subprocess.Popen([TARN, *args], env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def finish(tool):
        out, err = tool.communicate(timeout=300)
        return tool.returncode, out.decode("latin-1"), err.decode("latin-1")

    def hold(self, api):
        """`api`'s first call on the machine held until released."""
        return Held(self, api)

    def run_changed_at(self, api, change, *args):
        """A run of the tool with `args` during which `change` changes the
        machine, the run held at `api`'s first call meanwhile."""
        held = self.hold(api)
        self.configure(pause_points=held.entry())
        tool = self.start(*args)
        if not held.wait(tool):
            raise AssertionError(f"{api} was not reached: {Machine.finish(tool)}")
        change()
        held.release()
        return Machine.finish(tool)

    def config(self):
        path = os.path.join(self.root, "machine.json")
        if not os.path.exists(path):
            # Without elevation: no key is made for a package nobody uses.
            self.run("-x", "-s", "-d", os.path.join(self.dir, "setup"), TARN_EMU_ELEVATED="0")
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

    def store_path(self, store):
        return os.path.join(self.root, "state", "cert_stores", "LocalMachine", store + ".json")

    def tool_certificates(self, store):
        """The certificates the tool made in the machine's `store` (one of
        TOOL_CERTIFICATE_STORES) as the store holds them, with their "subject"
        and "der"; none while nothing wrote the store."""
        if not os.path.exists(self.store_path(store)):
            return []
        with open(self.store_path(store)) as f:
            return [c for c in json.load(f)["certificates"] if made_by_the_tool(c)]

    def tool_infs(self):
        """The published INFs (oemN.inf, sorted) that the tool generated: its
        INFs are UTF-16 and name the library."""
        infs = []
        for path in sorted(glob.glob(self.windows_file("INF", "oem*.inf"))):
            with open(path, "rb") as f:
                if b"l\x00i\x00b\x00t\x00a\x00r\x00n" in f.read():
                    infs.append(os.path.basename(path))
        return infs

    def processes(self):
        """The host processes still running on the machine (by their
        TARN_EMU_ROOT), this test's own aside."""
        wanted = b"TARN_EMU_ROOT=" + self.root.encode()
        found = []
        for pid in host_processes():
            if pid == os.getpid():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if wanted in environ and running(pid):
                found.append(pid)
        return found

    def policy(self):
        """The live "DisableSystemRestore" value (None when absent) and
        whether its key exists."""
        live = os.path.join(self.root, "state", "live", "registry.json")
        if os.path.exists(live):
            with open(live) as f:
                keys = json.load(f)["state"]
        else:  # nothing changed the registry yet
            keys = self.config().get("registry", {})
        for name, values in keys.items():
            if name.lower() == POLICY_KEY.lower():
                return values.get("DisableSystemRestore"), True
        return None, False

    def remove_root_certificates(self):
        """The machine's Root store without the certificates the tool made."""
        path = self.store_path("root")
        with open(path) as f:
            store = json.load(f)
        store["certificates"] = [c for c in store["certificates"] if not made_by_the_tool(c)]
        with open(path + ".new", "w") as f:
            json.dump(store, f)
        os.replace(path + ".new", path)

    def plug(self, instance_id, present):
        """The device put in or taken out, in the live device tree."""
        path = os.path.join(self.root, "state", "live", "devices.json")
        devices = self.live_devices()
        for d in devices["state"]:
            if d["instance_id"] == instance_id:
                d["present"] = present
        with open(path + ".new", "w") as f:
            json.dump(devices, f, indent=2)
        os.replace(path + ".new", path)

    def live_device(self, instance_id):
        return next(d for d in self.live_devices()["state"] if d["instance_id"] == instance_id)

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
                     "libtarn:debug [installer process] successfully restored the system restore point creation setting",
                     # The setup log's section of this installation, relayed.
                     "libtarn:debug [syslog] >>>  [Device Install (UpdateDriverForPlugAndPlayDevices) - "
                     f"{DEFAULT_HWID}]",
                     "libtarn:debug [syslog]      sig: Success: File is signed in catalog.",
                     "libtarn:debug [syslog]      inf: Published Inf Path: C:\\Windows\\INF\\oem1.inf",
                     "libtarn:debug [syslog] <<<  [Exit status: SUCCESS]"):
            self.assertIn(line, err.splitlines())

        # Each run makes a new package (a new catalog and signer); the store
        # keeps the last one only, with its catalog, published as oemN.inf:
        # the earlier one, signed by a certificate since deleted, went.
        published = glob.glob(m.windows_file("INF", "oem*.inf"))
        packages = glob.glob(m.windows_file("System32", "DriverStore", "FileRepository", "usb_device.inf_*"))
        self.assertEqual([os.path.basename(p) for p in published], ["oem1.inf"])
        self.assertEqual(len(packages), 1, packages)
        self.assertIn(DEBUG + "removed the earlier package oem0.inf from the driver store", err.splitlines())
        for package in packages:
            self.assertTrue(os.path.isfile(os.path.join(package, "usb_device.cat")), package)
        # The tool's signer is a trusted publisher: no "Windows Security" prompt was raised.
        self.assertFalse(os.path.exists(os.path.join(m.root, "state", "security_prompts", "shown.log")))


class X86ToolOnX64(unittest.TestCase):
    def test_the_x86_tool_installs_through_the_x64_installer(self):
        # The x86 tool on 64-bit Windows starts the x64 installer program,
        # which runs as a 64-bit process as its image says.
        m = Machine(self)
        m.configure(machine=dict(m.config()["machine"], native="amd64", process="x86"))
        code, out, err = m.run()
        self.assertEqual((code, out), (0, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                                          f"  {DEFAULT_HWID}: Success\n"), err)
        self.assertEqual(m.live_device(DEFAULT_ID).get("service"), "WinUSB")


class RestartAskedFor(unittest.TestCase):
    def test_a_device_that_needs_a_restart_is_installed_and_staged(self):
        m = Machine(self)
        devices = m.config()["devices"]
        for d in devices:
            if d["instance_id"] == DEFAULT_ID:
                d["reboot_required"] = True
        m.configure(devices=devices)
        code, out, err = m.run("-l", "0")
        self.assertEqual((code, out.splitlines()[-1]), (0, f"  {DEFAULT_HWID}: Success"), err)
        lines = err.splitlines()
        start = lines.index(DEBUG + f"Installing driver for {DEFAULT_HWID} - please wait...")
        self.assertEqual([l for l in lines[start + 1:] if l.startswith(DEBUG)][:3],
                         [DEBUG + "The driver was installed successfully, but a reboot is required.",
                          DEBUG + "Copying inf file (for the next time device is plugged) - please wait...",
                          DEBUG + "copied inf to C:\\Windows\\INF\\oem0.inf"])
        self.assertEqual(m.live_device(DEFAULT_ID).get("service"), "WinUSB")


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
        self.assertTrue(out.endswith("Installing driver(s)...\n"
                                     "  No device VID_1234&PID_9999 is plugged in: the driver is staged for when it is\n"
                                     "  Success\n"), out)
        self.assertIn("libtarn:debug [installer process] copied inf to C:\\Windows\\INF\\oem0.inf", err.splitlines())

    def test_an_interface_that_is_not_there_is_named_with_its_number(self):
        m = Machine(self)
        code, out, err = m.run("--vid", "0x1234", "--pid", "0x5678", "-i", "1", "--name", "My gadget")
        self.assertEqual((code, out, err),
                         (0, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                             "  No device VID_1234&PID_5678&MI_01 is plugged in: the driver is staged for when it is\n"
                             "  Success\n", ""))


UNSIGNABLE = ("libtarn:warning [tarn_prepare_driver] The driver package cannot be signed without elevated "
              "privileges, and this version of Windows refuses unsigned packages: run tarn from an elevated "
              "command prompt")
NO_CAT = "libtarn:info [tarn_prepare_driver] No .cat file generated (missing elevated privileges)"
COMPOSITE_PARENT = "USB\\VID_1234&PID_5678\\5&1&0&1"
# A device with a driver has a driver key with its version.
DRIVER_KEY = {"name": "{36fc9e60-c465-11cf-8056-444553540000}\\0003", "values": {"DriverVersion": "10.0.19041.1"}}
HUB = "USB\\VID_05E3&PID_0610\\5&3&0&4"
HUB_HWID = "USB\\VID_05E3&PID_0610&REV_0656"
KEYBOARD = "USB\\VID_046D&PID_C31C\\6&4&0&1"


class Warnings(unittest.TestCase):
    """What a run that will be refused, or will stop other devices, says
    before it installs, at the default log level."""

    def test_not_elevated_on_windows_10_says_why_before_the_installation(self):
        m = Machine(self)
        code, out, err = m.run(TARN_EMU_ELEVATED="0")
        self.assertEqual((signed_byte(code), out),
                         (-19, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                               f"  {DEFAULT_HWID}: System policy has been modified to reject unsigned drivers\n"), err)
        self.assertEqual(err.splitlines()[0], UNSIGNABLE)

    def test_not_elevated_on_windows_8_1_likewise(self):
        m = Machine(self)
        m.configure(windows=dict(m.config()["windows"], major=6, minor=3, build=9600))
        code, out, err = m.run("-x", TARN_EMU_ELEVATED="0")
        self.assertEqual((code, out, err), (0, "Extracting driver files...\n  Success\n", UNSIGNABLE + "\n"))

    def test_not_elevated_on_windows_7_keeps_the_information_line(self):
        m = Machine(self)
        m.configure(windows=dict(m.config()["windows"], major=6, minor=1, build=7601))
        code, out, err = m.run("-x", "-l", "1", TARN_EMU_ELEVATED="0")
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn(NO_CAT, out.splitlines())

    def composite_machine(self):
        m = Machine(self)
        m.configure(devices=[
            device(COMPOSITE_PARENT, ["USB\\VID_1234&PID_5678&REV_0100", "USB\\VID_1234&PID_5678"],
                   service="usbccgp", compatible_ids=["USB\\COMPOSITE"], bus_reported_desc="Gadget", driver_key=DRIVER_KEY),
            device("USB\\VID_1234&PID_5678&MI_00\\6&2&0&0000",
                   ["USB\\VID_1234&PID_5678&REV_0100&MI_00", "USB\\VID_1234&PID_5678&MI_00"]),
        ])
        return m

    def test_a_composite_parent_is_warned_of_and_installed(self):
        m = self.composite_machine()
        code, out, err = m.run("-v", "0x1234", "-p", "0x5678")
        self.assertEqual((code, out, err),
                         (0, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                             "  USB\\VID_1234&PID_5678&REV_0100: Success\n",
                          f"libtarn:warning [main] 'Gadget (Composite Parent)' ({COMPOSITE_PARENT}) is a composite "
                          "device: installing on it replaces the composite driver, and every interface of it stops "
                          "working with its own driver - give -i to install on one interface only\n"))
        self.assertEqual(m.live_device(COMPOSITE_PARENT).get("service"), "WinUSB")

    def test_an_interface_of_a_composite_device_is_not_warned_of(self):
        m = self.composite_machine()
        code, out, err = m.run("-v", "0x1234", "-p", "0x5678", "-i", "0")
        self.assertEqual((code, err), (0, ""), out)

    def hub_machine(self):
        m = Machine(self)
        m.configure(devices=[
            device(HUB, [HUB_HWID, "USB\\VID_05E3&PID_0610"], service="usbhub", compatible_ids=["USB\\Class_09"],
                   bus_reported_desc="USB2.1 Hub", driver_key=DRIVER_KEY),
            device(KEYBOARD, ["USB\\VID_046D&PID_C31C&REV_6400", "USB\\VID_046D&PID_C31C"], service="HidUsb",
                   driver_key=dict(DRIVER_KEY, name="{36fc9e60-c465-11cf-8056-444553540000}\\0004")),
        ])
        return m

    HUB_WARNING = (f"libtarn:warning [main] 'USB2.1 Hub' ({HUB}) is a USB hub: installing on it replaces the hub "
                   "driver, and every device plugged in behind it stops working, the keyboard and mouse too\n")

    def test_a_hub_is_refused_without_force(self):
        m = self.hub_machine()
        code, out, err = m.run("-v", "0x05E3", "-p", "0x0610")
        self.assertEqual((signed_byte(code), out, err),
                         (-2, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                              f"  {HUB_HWID}: Invalid parameter\n",
                          self.HUB_WARNING + f"libtarn:error [main] Not installing on the hub {HUB} without --force\n"))
        self.assertEqual(m.live_device(HUB).get("service"), "usbhub")
        self.assertEqual(glob.glob(m.windows_file("INF", "oem*.inf")), [])

    def test_a_hub_is_installed_with_force(self):
        m = self.hub_machine()
        code, out, err = m.run("-v", "0x05E3", "-p", "0x0610", "--force")
        self.assertEqual((code, out, err),
                         (0, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                             f"  {HUB_HWID}: Success\n", self.HUB_WARNING))
        self.assertEqual(m.live_device(HUB).get("service"), "WinUSB")


def signed_byte(code):
    """An exit status as the tool's result code."""
    return code - 256 if code > 127 else code


class UnpluggedDuringInstallation(unittest.TestCase):
    def test_the_device_gets_the_staged_driver_when_it_returns(self):
        m = Machine(self)
        code, out, err = m.run_changed_at("UpdateDriverForPlugAndPlayDevicesW", lambda: m.plug(DEFAULT_ID, False),
                                          "-l", "0")
        self.assertEqual((code, out.splitlines()[-1]), (0, f"  {DEFAULT_HWID}: Success"), err)
        lines = err.splitlines()
        start = lines.index(DEBUG + f"Installing driver for {DEFAULT_HWID} - please wait...")
        self.assertEqual([l for l in lines[start + 1:] if l.startswith(DEBUG)][:4],
                         [DEBUG + "Device was not detected (Copying driver files for next time device is plugged in).",
                          DEBUG + "Copying inf file (for the next time device is plugged) - please wait...",
                          DEBUG + "copied inf to C:\\Windows\\INF\\oem0.inf",
                          DEBUG + "successfully restored the system restore point creation setting"])
        self.assertIn(DEBUG + "flagged 1 removed devices for reinstallation", lines)
        device = m.live_device(DEFAULT_ID)
        self.assertEqual((device.get("service"), device["config_flags"] & 0x20), (None, 0x20))

        # Plugged in again, it gets the package once the tree is enumerated
        # again: here by a run for a device that is not there, which stages
        # its own package and re-enumerates the whole tree.
        m.plug(DEFAULT_ID, True)
        code, out, err = m.run("-v", "0x1234", "-p", "0x9999")
        self.assertEqual(code, 0, err)
        device = m.live_device(DEFAULT_ID)
        self.assertEqual((device.get("service"), device["driver_key"]["values"]["InfPath"]), ("WinUSB", "oem0.inf"))


class Windows10Refusals(unittest.TestCase):
    """What the signature policy refuses, through the whole tool: the status,
    its messages, and the device and the store as they were."""

    def refused(self, m, tool_result, messages):
        code, out, err = tool_result
        self.assertEqual(signed_byte(code), messages[1], err)
        # At -l 0 the preparation's information lines share standard output.
        out = "".join(l for l in out.splitlines(keepends=True) if not l.startswith("libtarn:"))
        self.assertEqual(out, "Extracting driver files...\n  Success\nInstalling driver(s)...\n"
                              f"  {DEFAULT_HWID}: {messages[2]}\n", err)
        lines = err.splitlines()
        start = lines.index(DEBUG + f"Installing driver for {DEFAULT_HWID} - please wait...")
        self.assertEqual(lines[start + 1:start + 1 + len(messages[0])], [DEBUG + t for t in messages[0]])
        self.assertNotIn(DEBUG + "driver update completed", lines)
        self.assertIn("libtarn:debug [installer process] successfully restored the system restore point "
                      "creation setting", lines)
        self.assertEqual(glob.glob(m.windows_file("INF", "oem*.inf")), [])
        devices = m.live_devices()
        self.assertEqual(*(next(d for d in devices[which] if d["instance_id"] == DEFAULT_ID)
                           for which in ("state", "from_configuration")))

    def between_preparation_and_installation(self, change):
        """A default run whose package is changed by `change` after the tool
        prepared it (held at its device list)."""
        m = Machine(self)
        return m, m.run_changed_at("SetupDiEnumDeviceInfo", lambda: change(m), "-l", "0")

    def test_a_preparation_without_elevation_has_no_catalog(self):
        m = Machine(self)
        m.configure(user=dict(m.config()["user"], elevated=False))
        self.refused(m, m.run("-l", "0"),
                     (["Your system policy has been modified from Windows defaults, and",
                       "is set to reject unsigned drivers. You must revert the driver",
                       "installation policy to default if you want to install this driver."],
                      -19, "System policy has been modified to reject unsigned drivers"))

    def test_a_signer_the_root_store_no_longer_holds(self):
        m, result = self.between_preparation_and_installation(Machine.remove_root_certificates)
        self.refused(m, result, (["This version of Windows is refusing to trust the installed certificate."],
                                 -12, "Operation not supported or not implemented"))

    def test_a_refusal_s_lines_reach_the_tool(self):
        # The relay reads the log while the call runs: held before the call
        # returns, the tool sees its "!!!" lines before the status.
        m = Machine(self)
        prepared, ending = m.hold("SetupDiEnumDeviceInfo"), m.hold("UpdateDriverForPlugAndPlayDevicesW:end")
        m.configure(pause_points={**prepared.entry(), **ending.entry()})
        tool = m.start("-l", "0")
        if not prepared.wait(tool):
            self.fail(Machine.finish(tool))
        m.remove_root_certificates()
        prepared.release()
        if not ending.wait(tool):
            self.fail(Machine.finish(tool))
        wanted = ("libtarn:debug [syslog] !!!  sig: Verifying file against specific (valid) catalog failed! "
                  "(0x800b0109)")
        seen = []
        for line in iter(tool.stderr.readline, b""):
            seen.append(line.decode("latin-1").rstrip("\n"))
            if seen[-1] == wanted:
                break
        ending.release()
        code, out, err = Machine.finish(tool)
        self.assertIn(wanted, seen, "\n".join(seen) + err)
        self.assertEqual(signed_byte(code), -12, err)

    def test_a_package_altered_after_signing(self):
        def alter(m):
            with open(os.path.join(m.dir, "usb_driver", "usb_device.inf"), "ab") as f:
                f.write("; changed\r\n".encode("utf-16-le"))
        m, result = self.between_preparation_and_installation(alter)
        self.refused(m, result, (["Unable to locate the file hashes in the CAT file."],
                                 -5, "Requested resource not found"))


class RestorePolicy(unittest.TestCase):
    """The restore-point policy is back as it was however the tool leaves
    the installer during its re-enumeration."""

    def held_run(self, before, *args, tool_speed=None):
        """A run held at the re-enumeration; with `tool_speed`, the tool's
        clock runs that fast while it is held, and at real speed before and
        after, as the installer's does all the time: the installer's start,
        its five-second waits and the tool's own bounds on them stay real."""
        m = Machine(self)
        held = m.hold("CM_Reenumerate_DevNode")
        registry = {} if before is None else {POLICY_KEY: {"DisableSystemRestore": before}}
        clock = {"speed": 1}
        if tool_speed:
            clock.update(speed_of={tool_name(): tool_speed}, fast_while_held=held.api)
        m.configure(pause_points=held.entry(), registry=registry, clock=clock)
        tool = m.start("-l", "0", *args)
        if not held.wait(tool):
            self.fail(Machine.finish(tool))
        return m, held, tool

    def test_the_tool_going_away(self):
        m, held, tool = self.held_run(0)
        installer = children(tool.pid)
        self.assertEqual(len(installer), 1)
        tool.send_signal(signal.SIGKILL)
        # The installer shares the tool's standard output: released first,
        # it ends and lets the output end.
        held.release()
        Machine.finish(tool)
        self.assertTrue(wait_gone(installer[0]))
        self.assertEqual(m.policy(), (0, True))

    def test_the_progress_window_giving_up(self):
        # The window's five minutes in one second of the hold.
        m, held, tool = self.held_run(None, "-b", tool_speed=300)
        code, out, err = Machine.finish(tool)
        held.release()
        self.assertEqual(signed_byte(code), -7, err)
        self.assertIn("libtarn:error [progress_callback] progress timeout expired - cancelling the installation",
                      err.splitlines())
        self.assertEqual(m.policy(), (None, True))

    def test_a_re_enumeration_longer_than_the_finite_time_out(self):
        # Held for twice the tool's finite time-out on the tool's clock (the
        # ten seconds in a tenth of a second of the hold).
        speed, finite_ms = 100, 10000
        m, held, tool = self.held_run(1, tool_speed=speed)
        while (held.span()[1] - held.span()[0]) * speed < 2 * finite_ms:
            time.sleep(0.01)
        held.release()
        code, out, err = Machine.finish(tool)
        self.assertEqual((code, out.splitlines()[-1]), (0, f"  {DEFAULT_HWID}: Success"), err)
        # The whole hold lay in the tool's time without limit.
        start, end = held.span()
        self.assertGreaterEqual((end - start) * speed, 2 * finite_ms)
        lines = err.splitlines()
        self.assertLess(lines.index("libtarn:debug [process_message] Switching timeout to infinite"),
                        lines.index("libtarn:debug [process_message] Switching timeout back to finite"), err)
        self.assertIn(DEBUG + "successfully restored the system restore point creation setting", err.splitlines())
        self.assertEqual(m.policy(), (1, True))


class BadMachine(unittest.TestCase):
    def test_a_bad_value_ends_the_tool_before_it_starts(self):
        # A value that only the installation reads: refused on the first
        # use of the machine, before the tool prints a word.
        m = Machine(self)
        m.configure(driver_signing={"prompt_ms": "long"})
        code, out, err = m.run()
        self.assertEqual((code, out, err),
                         (125, "", f"emu: the machine configuration {m.root}/machine.json has a bad value at "
                                   "/driver_signing/prompt_ms: a whole number from 0 to 4294967295 was expected\n"))


class LongSetupLog(unittest.TestCase):
    """Thousands of setup-log lines written at the end of the installation,
    relayed to a tool that is slow to take them: none is lost, and all come
    before the outcome."""

    LINES = 10000

    def test_a_slow_tool_gets_every_line_before_the_status(self):
        m = Machine(self)
        held = m.hold("CM_Reenumerate_DevNode")
        # The installer's own waits in half their time: a fixed wait for the
        # relay (five seconds, 2.5 s here) would end it before a slow tool
        # has taken the lines (about 4 s), while a single write (five
        # seconds) or the relay (ten without a line) would need a stall of
        # seconds in the tool to time out.
        m.configure(pause_points=held.entry(), clock={"speed": 2})
        tool = m.start("-l", "0")
        if not held.wait(tool):
            self.fail(Machine.finish(tool))
        with open(m.windows_file("INF", "setupapi.dev.log"), "ab") as f:
            f.write(b"".join(b"     dvi: late line %d\r\n" % i for i in range(self.LINES)))
        held.release()
        # The tool writes each line to its standard error: taken a little
        # at a time, it blocks there and reads the pipe slowly.
        err = bytearray()
        while True:
            chunk = tool.stderr.read1(4096)
            if not chunk:
                break
            err += chunk
            time.sleep(0.04)
        out = tool.stdout.read()
        tool.wait(timeout=300)
        code, out, err = tool.returncode, out.decode("latin-1"), err.decode("latin-1")
        self.assertEqual((code, out.splitlines()[-1]), (0, f"  {DEFAULT_HWID}: Success"), err[-2000:])
        lines = err.splitlines()
        late = [l for l in lines if "late line" in l]
        self.assertEqual(late, [f"libtarn:debug [syslog]      dvi: late line {i}" for i in range(self.LINES)])
        self.assertEqual(lines[lines.index(late[-1]) + 1:lines.index(late[-1]) + 3],
                         [DEBUG + "syslog reader thread terminating",
                          "libtarn:debug [process_message] Installer process completed"])


class StartedApart(unittest.TestCase):
    """The installer program without the tool, and without its argument."""

    def installer(self, m):
        """The installer the tool extracts, made runnable on the host."""
        m.config()
        path = os.path.join(m.dir, "setup", "installer_x64.exe")
        os.chmod(path, 0o755)
        return path

    def test_by_hand(self):
        m = Machine(self)
        program = self.installer(m)
        log = m.windows_file("INF", "setupapi.dev.log")
        with open(log, "rb") as f:
            before = f.read()
        r = subprocess.run([program, "usb_device.inf"], env=m.env, cwd=os.path.dirname(program),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual((signed_byte(r.returncode), r.stdout.decode(), r.stderr.decode()),
                         (-12, "This application can not be run from the command line.\n"
                               "Please use your initial installer application if you want to install the driver.\n",
                          ""))
        # Nothing else ran: no driver store, no policy, no setup log section.
        self.assertFalse(os.path.exists(os.path.join(m.root, "state", "live")))
        with open(log, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_without_its_argument(self):
        m = Machine(self)
        program = self.installer(m)
        wrapper = os.path.join(m.dir, "no_argument.sh")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec '{program}'\n")
        os.chmod(wrapper, 0o755)
        m.configure(programs={"installer_x64.exe": {"run": wrapper}})
        code, out, err = m.run("-l", "0", TARN_EMU_ELEVATED="0")
        self.assertEqual(signed_byte(code), -2, err)
        # It shares the tool's console.
        self.assertTrue(out.endswith(f"  {DEFAULT_HWID}: usage: {program} <inf_name>\nInvalid parameter\n"), out)
        lines = err.splitlines()
        # Through the end sequence: "completed", then the status.
        self.assertEqual([l for l in lines if l.startswith(DEBUG) or "[process_message]" in l],
                         [DEBUG + "missing inf_name parameter",
                          "libtarn:debug [process_message] Installer process completed"])
        self.assertEqual(m.policy(), (None, False))

RECEIVER = ("-v", "0x046D", "-p", "0xC52B", "-i", "0")
RECEIVER_MI0 = "USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000"
VENDOR_INF = """[Version]
Signature = "$Windows NT$"
Class = USBDevice
ClassGuid = {88bae032-5a81-49f0-bc3d-a4ff138216d6}
Provider = "Vendor"
CatalogFile = vendor.cat
DriverVer = 01/01/2020, 2.0.0.0
[Manufacturer]
"Vendor" = Models, NTamd64
[Models.NTamd64]
"Vendor instrument" = Install, USB\\VID_1234&PID_0042
[Install.NTamd64]
[Install.NTamd64.Services]
AddService = VendorSvc, 2, Service
"""


class Restore(unittest.TestCase):
    """--restore: what the tool did for a device undone, and nothing else."""

    def listed(self, m, instance_id):
        code, out, err = m.run("--list", "--json")
        self.assertEqual(code, 0, err)
        return next(d for d in json.loads(out) if d["device_id"] == instance_id)

    def assert_nothing_of_the_tools(self, m):
        self.assertEqual(m.tool_infs(), [])
        for store in TOOL_CERTIFICATE_STORES:
            self.assertEqual([c["subject"] for c in m.tool_certificates(store)], [], store)

    def test_an_interface_gets_its_inbox_driver_back(self):
        m = Machine(self)
        # Twice: the record of what it had is the first installation's.
        self.assertEqual(m.run(*RECEIVER, "-s")[0], 0)
        self.assertEqual(m.run(*RECEIVER, "-s", "-t", "2")[0], 0)
        self.assertEqual(self.listed(m, RECEIVER_MI0)["driver"], "libusbK")
        policy = m.policy()
        code, out, err = m.run("--restore", *RECEIVER, "-l", "0")
        self.assertEqual((code, out), (0, "Restoring the driver of 046D:C52B...\n  Success\n"
                                          "  Before: HidUsb 10.0.19041.1 (input.inf, Microsoft)\n"
                                          "  Now: HidUsb 10.0.19041.1\n"), err)
        d = self.listed(m, RECEIVER_MI0)
        self.assertEqual((d["driver"], d["driver_version"], d["desc"]),
                         ("HidUsb", "10.0.19041.1", "USB Receiver (Interface 0)"))
        self.assert_nothing_of_the_tools(m)
        # As for an installation: the policy put back, the setup log relayed.
        self.assertEqual(m.policy(), policy)
        lines = err.splitlines()
        for line in (DEBUG + "got parameter --restore",
                     DEBUG + f"uninstalled device {RECEIVER_MI0}",
                     DEBUG + "removed oem1.inf from the driver store",
                     DEBUG + "successfully restored the system restore point creation setting",
                     "libtarn:debug [syslog] >>>  [Device Install (Hardware initiated) - " + RECEIVER_MI0 + "]"):
            self.assertIn(line, lines)

    def test_the_default_device_is_driverless_again(self):
        m = Machine(self)
        self.assertEqual(m.run("-s")[0], 0)
        code, out, err = m.run("--restore", "-v", "0x045E", "-p", "0x0289")
        self.assertEqual((code, out), (0, "Restoring the driver of 045E:0289...\n  Success\n"
                                          "  Before: no driver\n  Now: no driver\n"), err)
        self.assertIsNone(self.listed(m, DEFAULT_ID)["driver"])
        self.assert_nothing_of_the_tools(m)

    def test_a_vendor_package_in_the_store_comes_back_and_stays(self):
        m = Machine(self)
        instance = "USB\\VID_1234&PID_0042\\5&1"
        m.config()  # the machine set up before its INF folder gets a file
        os.makedirs(m.windows_file("INF"), exist_ok=True)
        with open(m.windows_file("INF", "oem0.inf"), "w") as f:
            f.write(VENDOR_INF)
        m.configure(driver_store=[{"inf": "oem0.inf", "original_name": "vendor.inf",
                                   "folder": "C:\\Windows\\System32\\DriverStore\\FileRepository\\vendor.inf_amd64_1"}],
                    devices=[device(instance, ["USB\\VID_1234&PID_0042&REV_0100", "USB\\VID_1234&PID_0042"],
                                    service="VendorSvc",
                                    driver_key={"name": "{88bae032-5a81-49f0-bc3d-a4ff138216d6}\\0000",
                                                "values": {"InfPath": "oem0.inf", "ProviderName": "Vendor",
                                                           "DriverVersion": "2.0.0.0"}})])
        self.assertEqual(m.run("-v", "0x1234", "-p", "0x0042", "-s")[0], 0)
        self.assertEqual(self.listed(m, instance)["driver"], "WinUSB")
        code, out, err = m.run("--restore", "-v", "0x1234", "-p", "0x0042")
        self.assertEqual((code, out), (0, "Restoring the driver of 1234:0042...\n  Success\n"
                                          "  Before: VendorSvc 2.0.0.0 (oem0.inf, Vendor)\n"
                                          "  Now: VendorSvc 2.0.0.0\n"), err)
        self.assertTrue(os.path.exists(m.windows_file("INF", "oem0.inf")))
        self.assertEqual(self.listed(m, instance)["driver"], "VendorSvc")
        self.assert_nothing_of_the_tools(m)

    def test_every_device_of_the_hardware_id_is_given_back(self):
        m = Machine(self)
        twins = ["USB\\VID_1234&PID_0077\\5&1", "USB\\VID_1234&PID_0077\\5&2"]
        m.configure(devices=[device(i, ["USB\\VID_1234&PID_0077&REV_0100", "USB\\VID_1234&PID_0077"]) for i in twins])
        self.assertEqual(m.run("-v", "0x1234", "-p", "0x0077", "-s")[0], 0)
        self.assertEqual([self.listed(m, i)["driver"] for i in twins], ["WinUSB", "WinUSB"])
        code, out, err = m.run("--restore", "-v", "0x1234", "-p", "0x0077", "-s")
        self.assertEqual((code, out), (0, ""), err)
        # No driver of their own: found anew, they are driverless again.
        self.assertEqual([self.listed(m, i)["driver"] for i in twins], [None, None])
        self.assert_nothing_of_the_tools(m)

    def test_an_absent_devices_staged_package_goes_and_a_second_restore_finds_nothing(self):
        m = Machine(self)
        self.assertEqual(m.run("-v", "0x1234", "-p", "0x9999", "-s")[0], 0)
        self.assertEqual(len(glob.glob(m.windows_file("INF", "oem*.inf"))), 1)
        code, out, err = m.run("--restore", "-v", "0x1234", "-p", "0x9999")
        self.assertEqual((code, out), (0, "Restoring the driver of 1234:9999...\n  Success\n"
                                          "  Now: (not plugged in)\n"), err)
        self.assert_nothing_of_the_tools(m)
        self.assertEqual(glob.glob(m.windows_file("INF", "oem*.inf")), [])
        code, out, err = m.run("--restore", "-v", "0x1234", "-p", "0x9999")
        self.assertEqual((signed_byte(code), out), (-5, "Restoring the driver of 1234:9999...\n"
                                                        "  Requested resource not found\n"
                                                        "  Nothing of this tool's was found for the device\n"), err)


SYSTEM = {"TARN_EMU_USER_SID": "S-1-5-18", "TARN_EMU_ELEVATED": "1"}
INSTRUMENT = "USB\\VID_1234&PID_5678\\5&1"

# The tool's command lines of docs/deployment.md, in the order an admin would
# run them, each with the exit code it must end with. Recipes that give the
# same command line share one run, named after all of them.
DEPLOYMENT_RECIPES = [
    ("Intune: install command; Ansible: win_command; PowerShell remoting",
     ["-s", "-v", "0x1234", "-p", "0x5678"], 0),
    ("Configuration Manager: install", ["-s", "-v", "0x1234", "-p", "0x5678", "-t", "0"], 0),
    ("Group Policy startup script, logging to a file", ["-v", "0x1234", "-p", "0x5678", "-l", "1"], 0),
    ("Intune: detection rule; Ansible: detection", ["--list", "--json"], 0),
    ("rollback", ["--restore", "-s", "-v", "0x1234", "-p", "0x5678"], 0),
    ("rollback again: nothing left", ["--restore", "-s", "-v", "0x1234", "-p", "0x5678"], -5),
]


class Deployment(unittest.TestCase):
    """Repeated runs as deployment tools make them, run as SYSTEM."""

    def machine(self, vendor_package=False):
        m = Machine(self)
        m.config()
        config = {"devices": [device(INSTRUMENT, ["USB\\VID_1234&PID_5678&REV_0100", "USB\\VID_1234&PID_5678"])]}
        if vendor_package:
            os.makedirs(m.windows_file("INF"), exist_ok=True)
            with open(m.windows_file("INF", "oem0.inf"), "w") as f:
                f.write(VENDOR_INF.replace("PID_0042", "PID_5678"))
            config["driver_store"] = [{"inf": "oem0.inf", "original_name": "vendor.inf",
                                       "folder": "C:\\Windows\\System32\\DriverStore\\FileRepository\\v"}]
        m.configure(**config)
        return m

    def own(self, m):
        """The tool's published INFs and its certificates in Root and TrustedPublisher."""
        return m.tool_infs(), {store: [c["subject"] for c in m.tool_certificates(store)]
                               for store in TOOL_CERTIFICATE_STORES}

    def test_the_recipes_command_lines(self):
        # Three installations in a row, as the recipes make them: one package
        # and one certificate of the tool's stay, and a vendor's own package
        # for the same device is untouched.
        m = self.machine(vendor_package=True)
        installs = 0
        for name, args, exit_code in DEPLOYMENT_RECIPES:
            with self.subTest(name):
                code, out, err = m.run(*args, **SYSTEM)
                self.assertEqual(signed_byte(code), exit_code, out + err)
                if args[:2] == ["--list", "--json"]:
                    listed = [d for d in json.loads(out) if d["vid"] == 0x1234 and d["pid"] == 0x5678]
                    self.assertEqual([d["driver"] for d in listed], ["WinUSB"])
                install = "--restore" not in args and "--list" not in args
                installs += install
                if install and "-s" not in args:
                    # Not the first installation: it says it installed again.
                    self.assertIn("  USB\\VID_1234&PID_5678&REV_0100: Success"
                                  " (it already had this driver: installed again)\n", out)
            if name == "Group Policy startup script, logging to a file":
                infs, certs = self.own(m)
                self.assertEqual((installs, len(infs)), (3, 1), infs)
                self.assertEqual(certs, {"root": ["CN=USB\\VID_1234&PID_5678 (libtarn autogenerated)"],
                                         "trustedpublisher": ["CN=USB\\VID_1234&PID_5678 (libtarn autogenerated)"]})
        self.assertEqual(self.own(m), ([], {"root": [], "trustedpublisher": []}))
        self.assertFalse(os.path.exists(os.path.join(m.root, "state", "security_prompts", "shown.log")))
        with open(m.windows_file("INF", "oem0.inf")) as f:
            self.assertEqual(f.read(), VENDOR_INF.replace("PID_0042", "PID_5678"))


class ConcurrentRuns(unittest.TestCase):
    """A second run of the tool while one installs on the same machine."""

    @staticmethod
    def stop(held, tool):
        """A run that a failed check left held ends."""
        held.release()
        if tool.poll() is None:
            tool.kill()
        tool.communicate()

    def test_a_run_whose_device_list_stays_busy_stages_nothing(self):
        # A detection rule's --list held while it lists: the run waits for the
        # list a moment, then gives up without staging for a device that may
        # well be plugged in.
        m = Machine(self)
        held = m.hold("SetupDiEnumDeviceInfo")
        m.configure(pause_points=held.entry())
        lister = m.start("--list")
        self.addCleanup(self.stop, held, lister)
        if not held.wait(lister):
            self.fail(Machine.finish(lister))
        code, out, err = m.run()
        self.assertEqual((signed_byte(code), out.splitlines()[-2:]),
                         (-6, ["Installing driver(s)...",
                               "  Requested resource busy or similar call already in progress"]), err)
        self.assertEqual(glob.glob(m.windows_file("INF", "oem*.inf")), [])
        self.assertEqual(m.live_device(DEFAULT_ID).get("service"), None)
        held.release()
        code, out, err = Machine.finish(lister)
        self.assertEqual(code, 0, err)
        # The list free again, the same run installs.
        code, out, err = m.run()
        self.assertEqual((code, out.splitlines()[-1]), (0, f"  {DEFAULT_HWID}: Success"), err)

    def test_a_second_run_is_refused_before_it_changes_anything(self):
        m = Machine(self)
        held = m.hold("UpdateDriverForPlugAndPlayDevicesW")
        m.configure(pause_points=held.entry())
        first = m.start()
        self.addCleanup(self.stop, held, first)
        if not held.wait(first):
            self.fail(Machine.finish(first))
        trusted = {store: m.tool_certificates(store) for store in TOOL_CERTIFICATE_STORES}
        self.assertEqual([len(c) for c in trusted.values()], [1, 1])

        # The same device from another directory: the same certificate subject.
        second = os.path.join(m.dir, "second")
        code, out, err = m.run("-d", second)
        self.assertEqual((signed_byte(code), out, err),
                         (-6, "Extracting driver files...\n"
                              "  Requested resource busy or similar call already in progress\n", ""))
        self.assertFalse(os.path.exists(second))
        self.assertEqual({store: m.tool_certificates(store) for store in trusted}, trusted)

        held.release()
        code, out, err = Machine.finish(first)
        self.assertEqual((code, out.splitlines()[-1]), (0, f"  {DEFAULT_HWID}: Success"), err)
        self.assertEqual(m.processes(), [])
        self.assertEqual(m.live_device(DEFAULT_ID).get("service"), "WinUSB")
        # Nothing trusted but the signer of the package installed, and no key.
        packages = glob.glob(m.windows_file("System32", "DriverStore", "FileRepository", "usb_device.inf_*",
                                            "usb_device.cat"))
        self.assertEqual(len(packages), 1, packages)
        with open(packages[0], "rb") as f:
            catalog = f.read()
        for store in trusted:
            self.assertEqual([bytes.fromhex(c["der"]) in catalog for c in m.tool_certificates(store)], [True])
        self.assertEqual(glob.glob(os.path.join(m.root, "state", "crypto", "*", "*.key")), [])
        self.assertEqual(m.policy()[0], None)

        # The second run, now on its own, installs (again, as it says).
        code, out, err = m.run("-d", second)
        self.assertEqual((code, out.splitlines()[-1]),
                         (0, f"  {DEFAULT_HWID}: Success (it already had this driver: installed again)"), err)


if __name__ == "__main__":
    TARN = sys.argv.pop(1)
    unittest.main(verbosity=2)
