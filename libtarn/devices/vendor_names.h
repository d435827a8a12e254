// The USB vendor names the library knows: the vendor lines of one release of
// the usb.ids list, in its order (IDs ascending, each once). The table is
// generated into vendor_names.cpp by tools/gen-vendor-names.
#pragma once

#include <cstddef>
#include <cstdint>

struct vendor_record {
  std::uint16_t vid;
  const char* name;  // 7-bit ASCII
};

extern const vendor_record vendor_table[];
extern const std::size_t vendor_count;

// The list the table was generated from: its path, and the version and date
// from its header.
extern const char vendor_list_source[];
extern const char vendor_list_version[];
extern const char vendor_list_date[];
