#!/usr/bin/env python3
"""Writes stand-ins for the payload of other makers, laid out as a payload
directory (x86/, amd64/, license/libusb0/).

The real co-installers and libusb packages cannot be shipped with the
sources. The stand-ins are valid PE images (PE32 for x86, PE32+ for x64) of
the right kind (.dll, .sys, .exe) that carry a real version resource with the
file versions of the real files, padded to their sizes so that a package has
its real weight. They contain no driver code: a package made from them
cannot install WinUSB, libusb-win32 or libusbK on a real Windows.

usage: make_standins.py <manifest> <output directory>
"""

import hashlib
import os
import struct
import sys

import build_output
import manifest_file

X86, X64 = "x86", "x64"

# (subdir, name) -> (kind, architecture, file version, size, what it stands for)
# Entries with the same content key are the same file under several names.
STANDINS = {
    ("x86", "WdfCoInstaller01011.dll"): ("dll", X86, "1.11.9200.16384", 1629040, "KMDF 1.11 co-installer"),
    ("x86", "winusbcoinstaller2.dll"): ("dll", X86, "6.1.7600.16385", 851176, "WinUSB co-installer"),
    ("amd64", "WdfCoInstaller01011.dll"): ("dll", X64, "1.11.9200.16384", 1795952, "KMDF 1.11 co-installer"),
    ("amd64", "winusbcoinstaller2.dll"): ("dll", X64, "6.1.7600.16385", 1002728, "WinUSB co-installer"),
    ("x86", "install-filter.exe"): ("exe", X86, "1.4.0.0", 59112, "libusb-win32 filter driver installer"),
    ("x86", "libusb0_x86.dll"): ("dll", X86, "1.4.0.0", 107512, "libusb-win32 user library"),
    ("x86", "libusb0.dll"): ("dll", X86, "1.4.0.0", 107512, "libusb-win32 user library"),
    ("amd64", "libusb0_x86.dll"): ("dll", X86, "1.4.0.0", 107512, "libusb-win32 user library"),
    ("x86", "libusb0.sys"): ("sys", X86, "1.4.0.0", 89936, "libusb-win32 kernel driver"),
    ("amd64", "libusb0.dll"): ("dll", X64, "1.4.0.0", 122872, "libusb-win32 user library"),
    ("amd64", "libusb0.sys"): ("sys", X64, "1.4.0.0", 99152, "libusb-win32 kernel driver"),
    ("amd64", "install-filter.exe"): ("exe", X64, "1.4.0.0", 69352, "libusb-win32 filter driver installer"),
    ("license\\libusb0", "installer_license.txt"): ("text", None, None, 43302, "libusb-win32 licence"),
    ("x86", "libusbK.sys"): ("sys", X86, "3.0.7.0", 42552, "libusbK kernel driver"),
    ("x86", "libusbK.dll"): ("dll", X86, "3.1.0.0", 83968, "libusbK user library"),
    ("amd64", "libusbK_x86.dll"): ("dll", X86, "3.1.0.0", 83968, "libusbK user library"),
    ("amd64", "libusbK.sys"): ("sys", X64, "3.0.7.0", 47928, "libusbK kernel driver"),
    ("amd64", "libusbK.dll"): ("dll", X64, "3.1.0.0", 100352, "libusbK user library"),
}

# The 32-bit user libraries stand under two names each: one file.
ORIGINAL_NAME = {"libusb0_x86.dll": "libusb0.dll", "libusbK_x86.dll": "libusbK.dll"}

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
HEADERS_SIZE = 0x400

MACHINE = {X86: 0x014C, X64: 0x8664}

# Entry points: DllMain returns TRUE, DriverEntry STATUS_NOT_SUPPORTED, main 0.
ENTRY_CODE = {
    ("dll", X86): bytes.fromhex("b801000000c20c00"),  # mov eax,1 / ret 12
    ("dll", X64): bytes.fromhex("b801000000c3"),  # mov eax,1 / ret
    ("sys", X86): bytes.fromhex("b8bb0000c0c20800"),  # mov eax,0xC00000BB / ret 8
    ("sys", X64): bytes.fromhex("b8bb0000c0c3"),
    ("exe", X86): bytes.fromhex("31c0c3"),  # xor eax,eax / ret
    ("exe", X64): bytes.fromhex("31c0c3"),
}

DOS_STUB = bytes.fromhex("0e1fba0e00b409cd21b8014ccd21") + b"This program cannot be run in DOS mode.\r\r\n$"


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def filler(key, size):
    """Deterministic bytes that do not compress away, different for each file."""
    return hashlib.shake_256(key.encode()).digest(size) if size else b""


def version_words(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 16) | b, (c << 16) | d


def version_block(key, value, children, value_length, text):
    """One VS_VERSIONINFO-style node: header, key, value, children, each 32-bit aligned."""
    body = struct.pack("<HHH", 0, value_length, 1 if text else 0) + (key + "\0").encode("utf-16le")
    body += b"\0" * (align(len(body), 4) - len(body))
    body += value
    for child in children:
        body += b"\0" * (align(len(body), 4) - len(body))
        body += child
    return struct.pack("<H", len(body)) + body[2:]


def version_resource(kind, version, name, description):
    ms, ls = version_words(version)
    file_type, subtype = {"dll": (2, 0), "exe": (1, 0), "sys": (3, 7)}[kind]  # VFT_DLL, VFT_APP, VFT_DRV/SYSTEM
    fixed = struct.pack(
        "<13I",
        0xFEEF04BD,  # dwSignature
        0x00010000,  # dwStrucVersion
        ms, ls,  # file version
        ms, ls,  # product version
        0x3F, 0,  # flags mask, flags
        0x00040004,  # VOS_NT_WINDOWS32
        file_type, subtype,
        0, 0,  # file date
    )
    strings = [
        ("CompanyName", "libtarn stand-in payload"),
        ("FileDescription", f"Stand-in for the {description} (no driver code)"),
        ("FileVersion", version),
        ("InternalName", os.path.splitext(name)[0]),
        ("LegalCopyright", "Generated by the libtarn build; not the real file"),
        ("OriginalFilename", name),
        ("ProductName", "libtarn stand-in payload"),
        ("ProductVersion", version),
    ]
    string_nodes = [
        version_block(k, (v + "\0").encode("utf-16le"), [], len(v) + 1, True) for k, v in strings
    ]
    table = version_block("040904b0", b"", string_nodes, 0, True)
    string_file_info = version_block("StringFileInfo", b"", [table], 0, True)
    translation = version_block("Translation", struct.pack("<HH", 0x0409, 0x04B0), [], 4, False)
    var_file_info = version_block("VarFileInfo", b"", [translation], 0, True)
    return version_block("VS_VERSION_INFO", fixed, [string_file_info, var_file_info], len(fixed), False)


def resource_section(rva, version_data):
    """A .rsrc section holding one RT_VERSION resource, ID 1, language 0x409."""

    def directory(entry_id, offset):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, offset)

    root, names, languages, data_entry = 0, 24, 48, 72
    data_offset = 88
    out = directory(16, 0x80000000 | names)  # RT_VERSION
    out += directory(1, 0x80000000 | languages)
    out += directory(0x0409, data_entry)
    out += struct.pack("<IIII", rva + data_offset, len(version_data), 0, 0)
    assert len(out) == data_offset and root == 0
    return out + version_data


def pe_checksum(image, checksum_offset):
    total = 0
    data = image + (b"\0" if len(image) % 2 else b"")
    for i in range(0, len(data), 2):
        if i == checksum_offset or i == checksum_offset + 2:
            continue
        total += data[i] | (data[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def section_header(name, virtual_size, rva, raw_size, raw_offset, characteristics):
    return struct.pack("<8sIIIIIIHHI", name, virtual_size, rva, raw_size, raw_offset, 0, 0, 0, 0, characteristics)


def pe_image(kind, arch, version, size, name, description, key):
    pe32plus = arch == X64
    code = ENTRY_CODE[(kind, arch)]
    rsrc = resource_section(2 * SECTION_ALIGNMENT, version_resource(kind, version, name, description))

    text_raw = align(len(code), FILE_ALIGNMENT)
    rsrc_raw = align(len(rsrc), FILE_ALIGNMENT)
    fixed_part = HEADERS_SIZE + text_raw + rsrc_raw
    if size < fixed_part + FILE_ALIGNMENT:
        raise SystemExit(f"{name}: {size} bytes is too small for a stand-in")
    # The rest of the size is a read-only data section, and whatever does not
    # fill a whole file-alignment unit is left after it as overlay.
    rdata_raw = (size - fixed_part) // FILE_ALIGNMENT * FILE_ALIGNMENT
    overlay = size - fixed_part - rdata_raw

    text_rva = SECTION_ALIGNMENT
    rsrc_rva = 2 * SECTION_ALIGNMENT
    rdata_rva = rsrc_rva + align(len(rsrc), SECTION_ALIGNMENT)
    image_size = rdata_rva + align(rdata_raw, SECTION_ALIGNMENT)

    characteristics = 0x0002  # IMAGE_FILE_EXECUTABLE_IMAGE
    characteristics |= 0x0020 if pe32plus else 0x0100  # LARGE_ADDRESS_AWARE / 32BIT_MACHINE
    if kind == "dll":
        characteristics |= 0x2000  # IMAGE_FILE_DLL
    subsystem = {"dll": 2, "exe": 3, "sys": 1}[kind]  # GUI, console, native
    dll_characteristics = 0x0100  # NX_COMPAT
    if kind == "sys":
        dll_characteristics |= 0x2000  # WDM_DRIVER
    if pe32plus:
        image_base = {"dll": 0x180000000, "exe": 0x140000000, "sys": 0x140000000}[kind]
    else:
        image_base = {"dll": 0x10000000, "exe": 0x00400000, "sys": 0x00010000}[kind]

    coff = struct.pack("<HHIIIHH", MACHINE[arch], 3, 0, 0, 0, 240 if pe32plus else 224, characteristics)
    common = dict(
        code_size=text_raw, data_size=rsrc_raw + rdata_raw, entry=text_rva, base_of_code=text_rva,
    )
    if pe32plus:
        optional = struct.pack(
            "<HBBIIIIIQIIHHHHHHIIIIHHQQQQII",
            0x20B, 14, 0, common["code_size"], common["data_size"], 0, common["entry"], common["base_of_code"],
            image_base, SECTION_ALIGNMENT, FILE_ALIGNMENT, 6, 1, 0, 0, 6, 1, 0, image_size, HEADERS_SIZE,
            0, subsystem, dll_characteristics, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16,
        )
    else:
        optional = struct.pack(
            "<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
            0x10B, 14, 0, common["code_size"], common["data_size"], 0, common["entry"], common["base_of_code"],
            rsrc_rva, image_base, SECTION_ALIGNMENT, FILE_ALIGNMENT, 6, 1, 0, 0, 6, 1, 0, image_size,
            HEADERS_SIZE, 0, subsystem, dll_characteristics, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16,
        )
    directories = [(0, 0)] * 16
    directories[2] = (rsrc_rva, len(rsrc))  # IMAGE_DIRECTORY_ENTRY_RESOURCE
    optional += b"".join(struct.pack("<II", *d) for d in directories)

    sections = section_header(b".text", len(code), text_rva, text_raw, HEADERS_SIZE, 0x60000020)
    sections += section_header(b".rsrc", len(rsrc), rsrc_rva, rsrc_raw, HEADERS_SIZE + text_raw, 0x40000040)
    sections += section_header(b".rdata", rdata_raw, rdata_rva, rdata_raw, HEADERS_SIZE + text_raw + rsrc_raw,
                               0x40000040)

    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<HHHHHHHHHHHHH", dos, 2, 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
    struct.pack_into("<I", dos, 0x3C, 0x80)
    dos[0x40:0x40 + len(DOS_STUB)] = DOS_STUB

    headers = bytes(dos) + b"PE\0\0" + coff + optional + sections
    headers += b"\0" * (HEADERS_SIZE - len(headers))
    image = bytearray(headers)
    image += code + b"\xcc" * (text_raw - len(code))
    image += rsrc + b"\0" * (rsrc_raw - len(rsrc))
    image += filler(key, rdata_raw + overlay)
    assert len(image) == size

    checksum_offset = 0x80 + 4 + len(coff) + 64  # CheckSum in the optional header
    struct.pack_into("<I", image, checksum_offset, pe_checksum(bytes(image), checksum_offset))
    return bytes(image)


LICENCE = """libusb-win32 licence text: placeholder\r
======================================\r
\r
This build of libtarn was made without the libusb-win32 package, so this file\r
only stands in for its licence text (the GNU General Public License for the\r
driver, the GNU Lesser General Public License for the library). A build that\r
is given the real package (TARN_PAYLOAD_DIR) carries the real text here.\r
\r
"""


def licence_text(size):
    line = "This line only gives the placeholder the size of the real text.\r\n"
    text = LICENCE
    while len(text) + len(line) <= size:
        text += line
    text += "." * (size - len(text))
    return text.encode("ascii")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    manifest, out_dir = sys.argv[1:]
    for entry in manifest_file.read(manifest):
        if not entry.is_payload():
            continue
        spec = STANDINS.get((entry.subdir, entry.name))
        if spec is None:
            raise SystemExit(f"no stand-in known for {entry.subdir}\\{entry.name}")
        kind, arch, version, size, description = spec
        original = ORIGINAL_NAME.get(entry.name, entry.name) if arch == X86 else entry.name
        key = f"{kind}/{arch}/{original}"  # one file under several names gets one content
        if kind == "text":
            data = licence_text(size)
        else:
            data = pe_image(kind, arch, version, size, original, description, key)
        build_output.write_if_changed(os.path.join(out_dir, entry.relative_path()), data)


if __name__ == "__main__":
    main()
