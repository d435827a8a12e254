#include "libtarn/signing/catalog_rules.h"

#include <cstring>

#include "common/text.h"

void catalog_member_tag(const BYTE hash[catalog_hash_size], WCHAR tag[catalog_tag_length + 1]) {
  static const char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < catalog_hash_size; ++i) {
    // High half first: the byte 0x3F gives '3' here and 'F' in the next place.
    tag[2 * i] = static_cast<WCHAR>(digits[hash[i] >> 4]);
    tag[2 * i + 1] = static_cast<WCHAR>(digits[hash[i] & 0x0F]);
  }
  tag[catalog_tag_length] = 0;
}

catalog_file_type catalog_type_of(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return catalog_file_type::unhandled;
  char ext[4];
  std::size_t n = std::strlen(dot + 1);
  // Exactly three characters, so `ext` holds them and the terminator; "a.dl" and "a.inf2" are
  // unhandled.
  if (n != 3) return catalog_file_type::unhandled;
  std::memcpy(ext, dot + 1, 4);
  ascii_lower(ext);
  if (std::strcmp(ext, "dll") == 0 || std::strcmp(ext, "sys") == 0 || std::strcmp(ext, "exe") == 0)
    return catalog_file_type::pe;
  if (std::strcmp(ext, "inf") == 0) return catalog_file_type::inf;
  return catalog_file_type::unhandled;
}
