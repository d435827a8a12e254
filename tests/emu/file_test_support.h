// Helpers of the file, security and version conformance tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/wine.h"
#include "platform/win32.h"

namespace file_test {

using tarn_test::wide;


using tarn_test::running_on_wine;

// "<p>" (appended, not "+": GCC 12 warns falsely on that form)
inline std::string quoted(const std::filesystem::path& p) {
  // The count-and-character constructor makes a string of exactly one quote mark.
  std::string out(1, '"');
  out += p.string();
  out += '"';
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line endings as stored.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class Bytes>
void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  // Replaces existing content. The size is taken as a byte count, so Bytes needs one-byte
  // elements.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT returns from this helper only, and the calling test goes on unless it checks
  // for the failure.
  ASSERT_TRUE(out.good()) << "cannot write " << p;
}

// Throws when the permissions cannot be changed.
inline void make_read_only(const std::filesystem::path& p) {
  std::filesystem::permissions(p, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                      std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

// Errors are dropped, unlike in make_read_only, and only the owner gets write permission back.
inline void make_writable(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::permissions(p, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
}

}  // namespace file_test
