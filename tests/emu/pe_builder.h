// Small PE images for tests of version resources: a DLL (PE32 or PE32+)
// with one .rsrc section that holds a VS_VERSIONINFO tree, another resource
// type, or nothing. The images are valid enough for Windows' (and Wine's)
// loader to map as data files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pe_test {

using bytes = std::vector<std::uint8_t>;

struct file_version {
  std::uint16_t a, b, c, d;
};

inline void put16(bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
// resize and copy: GCC 12 warns falsely on vector insertions of byte ranges
inline void append(bytes& to, const bytes& from) {
  std::size_t at = to.size();
  to.resize(at + from.size());
  if (!from.empty()) std::memcpy(&to[at], from.data(), from.size());
}

inline void pad4(bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One node of a version tree: {wLength, wValueLength, wType, szKey, pad,
// Value, pad, Children}; wValueLength counts characters for text.
inline bytes version_node(const std::u16string& key, const bytes& value, std::uint16_t value_length, bool text,
                          const std::vector<bytes>& children) {
  bytes n(6, 0);
  for (char16_t c : key) {
    n.push_back(static_cast<std::uint8_t>(c));
    n.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  n.push_back(0);
  n.push_back(0);
  pad4(n);
  append(n, value);
  for (const bytes& child : children) {
    pad4(n);
    append(n, child);
  }
  put16(n, 0, static_cast<std::uint32_t>(n.size()));
  put16(n, 2, value_length);
  put16(n, 4, text ? 1 : 0);
  return n;
}

inline bytes text_value(const std::u16string& text) {
  bytes v;
  for (char16_t c : text) {
    v.push_back(static_cast<std::uint8_t>(c));
    v.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  v.push_back(0);
  v.push_back(0);
  return v;
}

inline std::u16string dotted(const file_version& v) {
  std::string s = std::to_string(v.a) + "." + std::to_string(v.b) + "." + std::to_string(v.c) + "." + std::to_string(v.d);
  return std::u16string(s.begin(), s.end());
}

// VS_VERSIONINFO with VS_FIXEDFILEINFO, a StringFileInfo (040904b0:
// FileVersion) and a VarFileInfo (Translation 0409 04b0).
inline bytes version_info(const file_version& v) {
  bytes fixed(52, 0);
  put32(fixed, 0, 0xFEEF04BD);
  put32(fixed, 4, 0x00010000);
  put32(fixed, 8, (std::uint32_t(v.a) << 16) | v.b);
  put32(fixed, 12, (std::uint32_t(v.c) << 16) | v.d);
  put32(fixed, 16, (std::uint32_t(v.a) << 16) | v.b);
  put32(fixed, 20, (std::uint32_t(v.c) << 16) | v.d);
  put32(fixed, 24, 0x3F);
  put32(fixed, 32, 0x00040004);  // VOS_NT_WINDOWS32
  put32(fixed, 36, 2);           // VFT_DLL
  std::u16string version_text = dotted(v);
  bytes file_version_node = version_node(u"FileVersion", text_value(version_text),
                                         static_cast<std::uint16_t>(version_text.size() + 1), true, {});
  bytes table = version_node(u"040904b0", {}, 0, true, {file_version_node});
  bytes strings = version_node(u"StringFileInfo", {}, 0, true, {table});
  bytes translation(4, 0);
  put16(translation, 0, 0x0409);
  put16(translation, 2, 0x04B0);
  bytes var = version_node(u"Translation", translation, 4, false, {});
  bytes vars = version_node(u"VarFileInfo", {}, 0, true, {var});
  return version_node(u"VS_VERSION_INFO", fixed, 52, false, {strings, vars});
}

// A resource section at `rva` holding one resource of `type`, name 1,
// language 0x0409.
inline bytes resource_section(std::uint32_t rva, std::uint32_t type, const bytes& data) {
  bytes s(0x58, 0);
  // root: one ID entry (the type) -> subdirectory at 0x18
  put16(s, 14, 1);
  put32(s, 16, type);
  put32(s, 20, 0x80000000u | 0x18);
  // names: one ID entry (1) -> subdirectory at 0x30
  put16(s, 0x18 + 14, 1);
  put32(s, 0x18 + 16, 1);
  put32(s, 0x18 + 20, 0x80000000u | 0x30);
  // languages: one ID entry (0x0409) -> data entry at 0x48
  put16(s, 0x30 + 14, 1);
  put32(s, 0x30 + 16, 0x0409);
  put32(s, 0x30 + 20, 0x48);
  // the data entry
  put32(s, 0x48, rva + 0x58);
  put32(s, 0x48 + 4, static_cast<std::uint32_t>(data.size()));
  append(s, data);
  return s;
}

enum class resources { version, other_type, none };

// A DLL image; `pe32plus` for x64, else x86.
inline bytes dll(bool pe32plus, resources what, const file_version& v = {1, 2, 3, 4}) {
  const std::uint32_t file_align = 0x200, section_align = 0x1000, rsrc_rva = 0x1000;
  bytes section;
  if (what == resources::version) section = resource_section(rsrc_rva, 16, version_info(v));
  if (what == resources::other_type) section = resource_section(rsrc_rva, 24, bytes{'<', 'x', '/', '>'});
  if (what == resources::none) section = bytes(16, 0);  // a section, but no resource directory entry
  std::uint32_t raw_size = static_cast<std::uint32_t>((section.size() + file_align - 1) / file_align * file_align);

  bytes image(file_align, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, 0x40);
  std::size_t pe = 0x40;
  std::memcpy(&image[pe], "PE\0\0", 4);
  std::size_t coff = pe + 4;
  std::uint16_t optional_size = pe32plus ? 240 : 224;
  put16(image, coff, pe32plus ? 0x8664 : 0x014C);
  put16(image, coff + 2, 1);  // one section
  put16(image, coff + 16, optional_size);
  put16(image, coff + 18, pe32plus ? 0x2022 : 0x2102);  // executable DLL (32-bit machine / large addresses)
  std::size_t opt = coff + 20;
  put16(image, opt, pe32plus ? 0x20B : 0x10B);
  image[opt + 2] = 14;  // linker version
  std::size_t after_entry;
  if (pe32plus) {
    put32(image, opt + 24, 0x80000000u);  // image base 0x180000000, low then high
    put32(image, opt + 28, 0x1);
    after_entry = opt + 32;
  } else {
    put32(image, opt + 28, 0x10000000u);
    after_entry = opt + 32;
  }
  put32(image, after_entry, section_align);
  put32(image, after_entry + 4, file_align);
  put16(image, after_entry + 8, 6);   // OS version 6.0
  put16(image, after_entry + 16, 6);  // subsystem version 6.0
  put32(image, after_entry + 24, section_align + (static_cast<std::uint32_t>(section.size()) + section_align - 1) /
                                                      section_align * section_align);  // SizeOfImage
  put32(image, after_entry + 28, file_align);                                        // SizeOfHeaders
  put16(image, after_entry + 36, 2);                                                 // GUI subsystem
  put16(image, after_entry + 38, 0x0140);                                            // dynamic base, NX
  std::size_t sizes = after_entry + 40;  // stack and heap sizes
  std::size_t width = pe32plus ? 8 : 4;
  put32(image, sizes, 0x100000);
  put32(image, sizes + width, 0x1000);
  put32(image, sizes + 2 * width, 0x100000);
  put32(image, sizes + 3 * width, 0x1000);
  std::size_t count_at = sizes + 4 * width + 4;
  put32(image, count_at, 16);
  std::size_t directories = count_at + 4;
  if (what != resources::none) {
    put32(image, directories + 2 * 8, rsrc_rva);
    put32(image, directories + 2 * 8 + 4, static_cast<std::uint32_t>(section.size()));
  }
  std::size_t sh = opt + optional_size;
  std::memcpy(&image[sh], ".rsrc\0\0\0", 8);
  put32(image, sh + 8, static_cast<std::uint32_t>(section.size()));
  put32(image, sh + 12, rsrc_rva);
  put32(image, sh + 16, raw_size);
  put32(image, sh + 20, file_align);
  put32(image, sh + 36, 0x40000040u);  // initialised data, readable
  section.resize(raw_size, 0);
  append(image, section);
  return image;
}

}  // namespace pe_test
