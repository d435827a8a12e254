"""Checks of a prepared driver package shared by the host e2e run and the
Wine runs: the payload the build embedded, each driver type's catalog list,
the INF's encoding and text, and a small DER reader for catalogs (Wine 8
cannot enumerate catalog attributes, so they are read here).
"""

import datetime
import hashlib
import os
import re

GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
DATE = re.compile(r"\b\d\d/\d\d/\d{4}\b")

# The WinUSB payload's file date (UTC): its INF's DriverVer date is this in
# the machine's local time.
WINUSB_FILE_DATE = datetime.datetime(2012, 6, 2, 7, 35, 28, tzinfo=datetime.timezone.utc)


def local_inf_date(utc):
    """A UTC moment's date in this process's time zone (TZ), which Wine's
    follows, as an INF writes it. FileTimeToLocalFileTime applies the offset
    in force now, daylight saving time included, to any moment: so does this."""
    offset = datetime.datetime.now().astimezone().utcoffset()
    return (utc + offset).strftime("%m/%d/%Y")


EXPECTED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected", "prepare")

PE_GUID = "{C689AAB8-8E78-11D0-8C47-00C04FC295EE}"
FLAT_GUID = "{DE351A42-8E59-11D0-8C47-00C04FC295EE}"
OS_ATTR = "7_X86,7_X64,8_X86,8_X64,8_ARM,10_X86,10_X64,10_ARM"
OSATTR_ATTR = "2:5.1,2:5.2,2:6.0,2:6.1"

# Per driver type: the catalog list (names as written in the templates).
CAT_FILES = {
    0: ["WdfCoInstaller01011.dll", "winusbcoinstaller2.dll"],
    1: ["libusb0.sys", "libusb0.dll", "libusb0_x86.dll", "libusbk.dll", "libusbk_x86.dll"],
    2: ["WdfCoInstaller01011.dll", "libusbk.sys", "libusbk.dll", "libusbk_x86.dll", "libusb0.dll",
        "libusb0_x86.dll"],
    3: [],
}


def embedded_payload(sources):
    """(relative path, source file) of every payload entry the build embedded,
    from the embedding step's list of sources."""
    out = []
    with open(sources) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 4 or fields[1] in ("", "-"):
                continue
            subdir = "" if fields[1] == "." else fields[1].replace("\\", "/")
            out.append((os.path.join(subdir, fields[2]), fields[3]))
    return out


def decode_inf(data):
    """The INF's text: FF FE, then UTF-16LE without a terminator."""
    if data[:2] != b"\xff\xfe":
        raise AssertionError(f"INF starts with {data[:4]!r}, not FF FE")
    text = data[2:].decode("utf-16-le")
    if text.endswith("\0"):
        raise AssertionError("INF ends with a terminator")
    return text


def mask(text):
    """The INF text with its generated interface GUID and its driver date
    set aside: every place they stand reads {GUID} and {DATE}."""
    guid = inf_value(text, "DeviceGUID")
    if guid and GUID.fullmatch(guid.strip('"')):
        text = text.replace(guid.strip('"'), "{GUID}")
    driver_ver = inf_value(text, "DriverVer")
    date = DATE.match(driver_ver or "")
    if date:
        text = text.replace(date.group(0), "{DATE}")
    return text


def expected_inf(case):
    with open(os.path.join(EXPECTED_DIR, case + ".inf"), "rb") as f:
        return f.read().decode("utf-8")


def inf_value(text, key):
    m = re.search(r"(?m)^" + re.escape(key) + r" *= *([^\r\n]*)", text)
    return m.group(1) if m else None


# --- DER ---------------------------------------------------------------------

class Node:
    def __init__(self, tag, data, start, header):
        self.tag = tag            # the identifier octet
        self.data = data          # the contents octets
        self.start = start        # offset of the identifier in the whole buffer
        self.header = header      # identifier and length octets
        self.children = []

    def __getitem__(self, i):
        return self.children[i]


def parse(buf, start=0, end=None, base=0):
    """The DER elements of buf[start:end], constructed ones with children."""
    end = len(buf) if end is None else end
    nodes = []
    pos = start
    while pos < end:
        tag = buf[pos]
        if tag & 0x1F == 0x1F:
            raise ValueError("high tag numbers are not used in catalogs")
        length = buf[pos + 1]
        header = 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(buf[pos + 2:pos + 2 + n], "big")
            header += n
        content = pos + header
        if content + length > end:
            raise ValueError(f"element at {base + pos} runs past its parent")
        node = Node(tag, buf[content:content + length], base + pos, header)
        if tag & 0x20:
            node.children = parse(buf, content, content + length, base)
        nodes.append(node)
        pos = content + length
    return nodes


def oid(node):
    assert node.tag == 0x06, f"not an OID: tag {node.tag:#x}"
    b = node.data
    parts = [b[0] // 40, b[0] % 40]
    v = 0
    for x in b[1:]:
        v = (v << 7) | (x & 0x7F)
        if not x & 0x80:
            parts.append(v)
            v = 0
    return ".".join(map(str, parts))


def bmp(node):
    assert node.tag == 0x1E, f"not a BMPString: tag {node.tag:#x}"
    return node.data.decode("utf-16-be")


def name_value(node):
    """CatNameValue: (name, flags, value bytes)."""
    name, flags, value = node.children
    return bmp(name), int.from_bytes(flags.data, "big"), value.data


class Catalog:
    """What a catalog holds: the CTL's bytes, its attributes and members."""

    def __init__(self, data):
        top = parse(data)
        if len(top) != 1:
            raise AssertionError("bytes after the catalog's DER")
        content_info = top[0]
        if oid(content_info[0]) != "1.2.840.113549.1.7.2":
            raise AssertionError("not a PKCS #7 signed-data")
        signed = content_info[1][0]
        inner = signed[2]
        if oid(inner[0]) != "1.3.6.1.4.1.311.10.1":
            raise AssertionError("the content is not a certificate trust list")
        ctl = inner[1][0]
        self.ctl_content = ctl.data
        self.signer_infos = signed.children[-1]
        self.signed = any(c.tag == 0xA0 for c in signed.children[3:]) and len(self.signer_infos.children) > 0
        self.attributes = {}
        self.members = []
        for part in ctl.children:
            if part.tag == 0xA0:  # catalog attributes
                for ext in part[0].children:
                    assert oid(ext[0]) == "1.3.6.1.4.1.311.12.2.1"
                    name, flags, value = name_value(parse(ext.children[-1].data)[0])
                    self.attributes[name] = (flags, value)
        subjects = [p for p in ctl.children if p.tag == 0x30 and p.children and p.children[0].tag == 0x30
                    and p.children[0].children and p.children[0].children[0].tag == 0x04]
        for subjects_seq in subjects:
            for subject in subjects_seq.children:
                self.members.append(self._member(subject))

    @staticmethod
    def _member(subject):
        m = {"tag": subject[0].data, "attributes": {}}
        for attr in subject[1].children:
            kind = oid(attr[0])
            value = attr[1][0]
            if kind == "1.3.6.1.4.1.311.12.2.1":
                name, flags, data = name_value(value)
                m["attributes"][name] = (flags, data)
            elif kind == "1.3.6.1.4.1.311.12.2.2":
                m["subject_guid"] = bmp(value[0])
                m["cert_version"] = int.from_bytes(value[1].data, "big")
            elif kind == "1.3.6.1.4.1.311.2.1.4":
                m["data_oid"] = oid(value[0][0])
                digest_info = value[1]
                m["digest_oid"] = oid(digest_info[0][0])
                m["digest"] = digest_info[1].data
        return m


def wide(text):
    """UTF-16LE with its terminator, as attribute values are stored."""
    return text.encode("utf-16-le") + b"\0\0"


def package_files(package, names):
    """Every file below `package` whose name is one of `names` (any case)."""
    wanted = {n.lower() for n in names}
    found = []
    for dirpath, _, files in os.walk(package):
        for f in sorted(files):
            if f.lower() in wanted:
                found.append(os.path.join(dirpath, f))
    return sorted(found)


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).digest()
