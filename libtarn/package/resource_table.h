// The files the program carries: payload, installer programs and templates,
// in one read-only table built into the program.
#pragma once

#include <cstddef>
#include <cstdint>

struct resource {
  const char* subdir;             // relative directory to extract into; "" marks a template
  const char* name;               // file name, with its case on disk
  std::uint64_t size;             // bytes
  std::int64_t creation_time;     // seconds since 1970-01-01 00:00 UTC
  const unsigned char* data;      // `size` read-only bytes, addressed in place
};

inline constexpr std::size_t resource_count = 28;
extern const resource resource_table[resource_count];

// The files the build was configured to carry besides the table
// (TARN_USER_FILES), by base name, with subdir "user": certificates for
// tarn_install_trusted_certificate, say. They are never written into a
// package. None (nullptr, 0) unless the build was asked for them.
extern const resource* const user_file_table;
extern const std::size_t user_file_count;

// True when the build carries generated stand-ins instead of the payload of
// other makers: such a package cannot install WinUSB, libusb-win32 or libusbK
// on a real Windows.
extern const bool resource_payload_is_standin;

// The first template (empty subdir) named exactly `name`, or nullptr.
const resource* find_template(const char* name);

// The first entry of any subdir named exactly `name`, or nullptr.
const resource* find_resource(const char* name);
