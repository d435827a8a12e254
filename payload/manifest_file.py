"""Reads payload/manifest: the table entries in order, as (subdir, name, creation_time)."""

import os

TEMPLATE = ""  # subdir of a template
INSTALLERS = "."  # subdir of the installer programs


class Entry:
    def __init__(self, subdir, name, creation_time):
        self.subdir = subdir
        self.name = name
        self.creation_time = creation_time

    def relative_path(self):
        """Where a payload file lies in a payload directory (x86/, license/libusb0/...)."""
        return os.path.join(*self.subdir.split("\\"), self.name)

    def is_payload(self):
        return self.subdir not in (TEMPLATE, INSTALLERS)


def read(path):
    entries = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 3:
                raise SystemExit(f"{path}:{number}: expected subdir, name, creation_time")
            subdir, name, time = fields
            entries.append(Entry(TEMPLATE if subdir == "-" else subdir, name, int(time)))
    seen = set()
    for e in entries:
        if (e.subdir, e.name) in seen:
            raise SystemExit(f"{path}: ({e.subdir!r}, {e.name!r}) listed twice")
        seen.add((e.subdir, e.name))
    return entries
