#!/usr/bin/env python3
"""Whole runs of the host tool broken off on purpose, each on an emulated
machine of its own: a call made to fail (`faults`), or a process killed or
interrupted at a pause point (`pause_points`). What the machine holds after
the broken run and after a normal run that follows it: no certificate
trusted without the package it signed, no private key, the restore-point
policy as the user had it, no process of the machine still running.

    run_broken_runs.py TARN CLASS
"""

import base64
import glob
import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

import run_installer_cases as whole
from run_installer_cases import (DEFAULT_HWID, POLICY_KEY, TOOL_CERTIFICATE_STORES, Machine, children, signed_byte,
                                 wait_gone)

SUCCESS = f"  {DEFAULT_HWID}: Success"
AGAIN = " (it already had this driver: installed again)"
RESTORE_WARNING = ("libtarn:warning [installer process] could not restore the system restore point creation "
                   "setting; the next installation will try again")


def catalog_signers(m):
    """The DER (upper-case hex) of the certificates the package's catalog
    carries; none when it is not signed."""
    catalog = os.path.join(m.dir, "usb_driver", "usb_device.cat")
    if not os.path.exists(catalog):
        return []
    r = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", catalog, "-print_certs"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return []
    signers, pem = [], None
    for line in r.stdout.splitlines():
        if line.startswith("-----BEGIN CERTIFICATE"):
            pem = []
        elif line.startswith("-----END CERTIFICATE"):
            signers.append(base64.b64decode("".join(pem)).hex().upper())
            pem = None
        elif pem is not None:
            pem.append(line)
    return signers


def key_containers(m):
    """The key container files of the machine, with what they hold."""
    found = {}
    for path in glob.glob(os.path.join(m.root, "state", "crypto", "*", "*")):
        if os.path.basename(path) != ".lock":
            with open(path) as f:
                found[os.path.relpath(path, m.root)] = json.load(f)
    return found


# What the emulation traces when the console hands an event (0 Ctrl+C, 1
# Ctrl+Break) to the tool's handlers.
CONSOLE_EVENTS = {signal.SIGINT: b"emu:trace:kernel32 console control event 0\n",
                  signal.SIGQUIT: b"emu:trace:kernel32 console control event 1\n"}


def console_event_handed(tool, sig):
    """Until the console has handed `sig`'s event to the tool's handlers
    (bounded); what the tool wrote to its standard error until then."""
    err = bytearray()
    deadline = time.monotonic() + 60
    while CONSOLE_EVENTS[sig] not in err:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([tool.stderr], [], [], left)[0]:
            raise AssertionError(f"no console event for {sig!r}: {err.decode('latin-1')}")
        chunk = os.read(tool.stderr.fileno(), 65536)
        if not chunk:
            raise AssertionError(f"the tool ended before its console event for {sig!r}: {err.decode('latin-1')}")
        err += chunk
    return bytes(err)


def kill(sig, whom):
    """An action on the held run: `sig` to the tool, or to its installer. It
    returns once the signal has done its part before the held call goes on
    (the process ended, or the console event handed), with what the tool
    wrote to its standard error while it waited."""
    def act(m, tool):
        target = tool.pid
        if whom == "installer":
            installers = children(tool.pid)
            assert len(installers) == 1, installers
            target = installers[0]
        os.kill(target, sig)
        if sig in CONSOLE_EVENTS:
            return console_event_handed(tool, sig)
        assert wait_gone(target), f"{target} still runs after {sig!r}"
        return b""
    return act


class BrokenRuns(unittest.TestCase):
    """Each case: the policy the user had, the machine's faults, the call at
    which the run is held and what is done to it there, and what the broken
    run returns."""

    def run_case(self, before, faults=None, held_at=None, action=None, clock=None):
        m = Machine(self)
        # The console's events traced: an interrupted run waits for its own.
        m.env["EMU_DEBUG"] = "+kernel32"
        registry = {} if before is None else {POLICY_KEY: {"DisableSystemRestore": before}}
        held = m.hold(held_at) if held_at else None
        m.configure(registry=registry, faults=faults or {}, clock=clock or {"speed": 1},
                    pause_points=held.entry() if held else {})
        tool = m.start("-l", "0")
        err_before = b""
        if held:
            if not held.wait(tool):
                self.fail(f"{held_at} was not reached: {Machine.finish(tool)}")
            # What the action read of the tool's errors meanwhile, if anything.
            err_before = action(m, tool) or b""
            held.release()
        code, out, err = Machine.finish(tool)
        return m, (code, out, err_before.decode("latin-1") + err)

    def check_left(self, m, before, key_may_stay=False):
        """What the machine holds: checked after every run."""
        deadline = time.monotonic() + 60
        while m.processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(m.processes(), [])
        stores = {store: [c["der"].upper() for c in m.tool_certificates(store)] for store in TOOL_CERTIFICATE_STORES}
        signers = catalog_signers(m)
        for store, certificates in stores.items():
            for der in certificates:
                self.assertTrue(der in signers, f"{store} trusts a certificate that signed no package")
        self.assertEqual(stores["root"], stores["trustedpublisher"])
        keys = key_containers(m)
        if key_may_stay:
            # What a process killed while its key existed leaves: a key that
            # nothing trusts and nothing can export.
            for name, content in keys.items():
                self.assertIs(content.get("signature_exportable"), False, name)
        else:
            self.assertEqual(keys, {})
        return m.policy()[0]

    def then_a_normal_run(self, m, before, again):
        m.configure(faults={}, pause_points={}, clock={"speed": 1})
        code, out, err = m.run()
        # A device that the broken run gave the driver says so.
        self.assertEqual((code, out.splitlines()[-1]), (0, SUCCESS + (AGAIN if again else "")), err)
        self.assertEqual(self.check_left(m, before), before)
        self.assertEqual(len(m.tool_certificates("root")), 1)

    def broken_then_normal(self, name, before, outcome, key_may_stay=False, policy_after=None, again=False, **case):
        with self.subTest(name, before=before):
            m, (code, out, err) = self.run_case(before, **case)
            outcome(code, out, err)
            policy = self.check_left(m, before, key_may_stay)
            if policy_after is not None:
                self.assertEqual(policy, policy_after(before))
            self.then_a_normal_run(m, before, again)


class InstallerKilled(BrokenRuns):
    """An installer killed before it put the restore-point policy back."""

    def test_the_installer_killed_in_the_driver_update(self):
        def ended(code, out, err):
            self.assertNotEqual(code, 0, err)
        for before in (None, 0, 1):
            # Killed with restore points off: the next run puts them back.
            self.broken_then_normal("killed", before, ended, held_at="UpdateDriverForPlugAndPlayDevicesW",
                                    action=kill(signal.SIGKILL, "installer"), policy_after=lambda b: 1)


class RestoreMissed(BrokenRuns):
    """An installer ended by the tool, or whose restore failed."""

    def test_a_pipe_that_reads_nothing(self):
        def timed_out(code, out, err):
            self.assertEqual((signed_byte(code), out.splitlines()[-1]), (-7, f"  {DEFAULT_HWID}: Operation timed out"),
                             err)
        # Held as it saves the policy with restore points off, the installer
        # lets the tool's ten seconds pass in a tenth of a second of the
        # tool's clock, and is ended.
        self.broken_then_normal("ReadFile 109", 0, timed_out, faults={"ReadFile": 109},
                                held_at="IGroupPolicyObject::Save",
                                action=lambda m, tool: self.assertTrue(whole.wait_gone(children(tool.pid)[0])),
                                clock={"speed": 1, "speed_of": {whole.tool_name(): 100},
                                       "fast_while_held": "IGroupPolicyObject::Save"},
                                policy_after=lambda b: 1)

    def test_a_restore_that_fails(self):
        def warned(code, out, err):
            self.assertEqual((code, out.splitlines()[-1]), (0, SUCCESS), err)
            self.assertEqual(err.splitlines().count(RESTORE_WARNING), 1, err)
        self.broken_then_normal("RegDeleteValueA 5", None, warned, faults={"RegDeleteValueA": 5},
                                policy_after=lambda b: 1, again=True)


class KeyLeftBehind(BrokenRuns):
    """A preparation broken off while its signing key exists."""

    def test_killed(self):
        def killed(code, out, err):
            self.assertEqual(code, -signal.SIGKILL)
        self.broken_then_normal("kill -9", None, killed, key_may_stay=True, held_at="SignerSignEx",
                                action=kill(signal.SIGKILL, "tool"))

    def test_interrupted(self):
        # Ctrl+C (SIGINT) and Ctrl+Break (the terminal's Ctrl+\, SIGQUIT) wait
        # until the key is gone; then the run ends as Ctrl+C ends it.
        for sig in (signal.SIGINT, signal.SIGQUIT):
            def interrupted(code, out, err):
                self.assertEqual(code, -signal.SIGINT, err)
            self.broken_then_normal(signal.Signals(sig).name, None, interrupted, held_at="SignerSignEx",
                                    action=kill(sig, "tool"))


if __name__ == "__main__":
    whole.TARN = sys.argv.pop(1)
    unittest.main(verbosity=2)
