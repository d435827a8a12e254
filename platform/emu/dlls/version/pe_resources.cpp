#include "dlls/version/pe_resources.h"

#include <cstring>
#include <vector>

#include <winerror.h>

namespace emu {

namespace {

constexpr DWORD rt_version = 16;
constexpr DWORD subdirectory_bit = 0x80000000u;

class Reader {
 public:
  explicit Reader(std::span<const BYTE> image) : image_(image) {}

  bool u16(std::size_t offset, WORD* v) const { return read(offset, v, 2); }
  bool u32(std::size_t offset, DWORD* v) const { return read(offset, v, 4); }
  std::size_t size() const { return image_.size(); }

 private:
  bool read(std::size_t offset, void* out, std::size_t n) const {
    if (offset > image_.size() || image_.size() - offset < n) return false;
    std::memcpy(out, image_.data() + offset, n);  // the file is little-endian, as the host
    return true;
  }
  std::span<const BYTE> image_;
};

struct Section {
  DWORD virtual_address, virtual_size, raw_size, raw_offset;
};

class Image {
 public:
  explicit Image(std::span<const BYTE> bytes) : r_(bytes) {}

  // Reads the headers; 0 or the error for the whole lookup.
  DWORD open() {
    WORD mz = 0;
    DWORD pe_offset = 0, signature = 0;
    // A file without this mark is reported as having no resources; from here on damaged headers
    // count as a bad format.
    if (!r_.u16(0, &mz) || mz != 0x5A4D) return ERROR_RESOURCE_DATA_NOT_FOUND;  // not an executable
    if (!r_.u32(0x3C, &pe_offset) || !r_.u32(pe_offset, &signature) || signature != 0x00004550)
      return ERROR_BAD_EXE_FORMAT;
    std::size_t file_header = std::size_t(pe_offset) + 4;
    WORD sections = 0, optional_size = 0, magic = 0;
    if (!r_.u16(file_header + 2, &sections) || !r_.u16(file_header + 16, &optional_size)) return ERROR_BAD_EXE_FORMAT;
    std::size_t optional = file_header + 20;
    if (!r_.u16(optional, &magic)) return ERROR_BAD_EXE_FORMAT;
    std::size_t count_at, directories_at;
    // The two formats differ in the width of some fields, which moves the directory count and the
    // directories 16 bytes further in PE32+.
    if (magic == 0x10B) {  // PE32
      count_at = optional + 92;
      directories_at = optional + 96;
    } else if (magic == 0x20B) {  // PE32+
      count_at = optional + 108;
      directories_at = optional + 112;
    } else {
      return ERROR_BAD_EXE_FORMAT;
    }
    DWORD directory_count = 0;
    if (!r_.u32(count_at, &directory_count)) return ERROR_BAD_EXE_FORMAT;
    // Found through the size stated in the file header, not through the format, since the optional
    // header's length can vary.
    std::size_t section_table = optional + optional_size;
    for (WORD i = 0; i < sections; ++i) {
      std::size_t s = section_table + 40 * std::size_t(i);
      Section sec{};
      if (!r_.u32(s + 8, &sec.virtual_size) || !r_.u32(s + 12, &sec.virtual_address) ||
          !r_.u32(s + 16, &sec.raw_size) || !r_.u32(s + 20, &sec.raw_offset))
        return ERROR_BAD_EXE_FORMAT;
      sections_.push_back(sec);
    }
    // The resource directory has index 2, so at least 3 entries are needed; at 8 bytes each it
    // starts at 2 * 8 = 16.
    if (directory_count <= 2) return ERROR_RESOURCE_DATA_NOT_FOUND;
    if (!r_.u32(directories_at + 16, &resource_rva_)) return ERROR_BAD_EXE_FORMAT;
    if (resource_rva_ == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
    return 0;
  }

  // The file offset of `length` bytes at `rva`, when they lie in one section's raw data.
  bool map(DWORD rva, std::size_t length, std::size_t* offset) const {
    for (const Section& s : sections_) {
      if (rva < s.virtual_address) continue;
      std::size_t delta = rva - s.virtual_address;
      // The larger size decides which section an address belongs to, but the bytes must lie in its
      // raw part. With virtual address 0x3000 and raw offset 0x1800, 0x3010 maps to 0x1810.
      std::size_t extent = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
      if (delta >= extent) continue;
      if (delta > s.raw_size || s.raw_size - delta < length) return false;
      std::size_t at = std::size_t(s.raw_offset) + delta;
      if (at > r_.size() || r_.size() - at < length) return false;
      *offset = at;
      return true;
    }
    return false;
  }

  // The entry of the resource directory at `dir_offset` (from the start of
  // the resource data) with ID `id`, or the first entry when `id` is 0 and
  // `first_if_absent` holds; 0 or the error to report.
  DWORD entry(DWORD dir_offset, DWORD id, bool first_if_absent, DWORD* target, DWORD missing) const {
    std::size_t at = 0;
    // Mapped twice: the 16-byte header first to learn the count, then the header with all its
    // entries. The second check covers the reads in the loop, whose results are therefore not
    // tested.
    if (!map(resource_rva_ + dir_offset, 16, &at)) return ERROR_BAD_EXE_FORMAT;
    WORD named = 0, ids = 0;
    r_.u16(at + 12, &named);
    r_.u16(at + 14, &ids);
    std::size_t count = std::size_t(named) + ids;
    if (!map(resource_rva_ + dir_offset, 16 + 8 * count, &at)) return ERROR_BAD_EXE_FORMAT;
    bool have_first = false;
    DWORD first = 0;
    for (std::size_t i = 0; i < count; ++i) {
      DWORD name = 0, data = 0;
      r_.u32(at + 16 + 8 * i, &name);
      r_.u32(at + 20 + 8 * i, &data);
      if (!have_first) {
        have_first = true;
        first = data;
      }
      // An entry with the high bit set is named by a string, so it cannot match an ID.
      if (id != 0 && !(name & subdirectory_bit) && name == id) {
        *target = data;
        return 0;
      }
    }
    if (first_if_absent && have_first) {
      *target = first;
      return 0;
    }
    return missing;
  }

  // Descends three levels: type, name, language. The high bit must mark a subdirectory after the
  // first two and must be clear after the third. Name ID 1 is preferred, with the first entry as
  // fallback; any language will do, so the first is taken.
  DWORD version_resource(ResourceSpan* found) const {
    DWORD types = 0, names = 0, languages = 0;
    if (DWORD e = entry(0, rt_version, false, &types, ERROR_RESOURCE_TYPE_NOT_FOUND)) return e;
    if (!(types & subdirectory_bit)) return ERROR_BAD_EXE_FORMAT;
    if (DWORD e = entry(types & ~subdirectory_bit, 1, true, &names, ERROR_RESOURCE_NAME_NOT_FOUND)) return e;
    if (!(names & subdirectory_bit)) return ERROR_BAD_EXE_FORMAT;
    if (DWORD e = entry(names & ~subdirectory_bit, 0, true, &languages, ERROR_RESOURCE_LANG_NOT_FOUND)) return e;
    if (languages & subdirectory_bit) return ERROR_BAD_EXE_FORMAT;
    std::size_t at = 0;
    DWORD data_rva = 0, data_size = 0;
    if (!map(resource_rva_ + languages, 16, &at)) return ERROR_BAD_EXE_FORMAT;
    r_.u32(at, &data_rva);
    r_.u32(at + 4, &data_size);
    // Directory offsets count from the start of the resource data, but this address is relative to
    // the image, so resource_rva_ is not added.
    if (!map(data_rva, data_size, &at)) return ERROR_BAD_EXE_FORMAT;
    found->offset = at;
    found->size = data_size;
    return 0;
  }

 private:
  Reader r_;
  std::vector<Section> sections_;
  DWORD resource_rva_ = 0;
};

}  // namespace

DWORD find_version_resource(std::span<const BYTE> image, ResourceSpan* found) {
  Image pe(image);
  if (DWORD e = pe.open()) return e;
  return pe.version_resource(found);
}

}  // namespace emu
