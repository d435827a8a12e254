// Files and names the tests share: whole-file reads and writes, quoting for
// command lines, read-only files, names no other run shares, and waiting for
// a file another process writes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/win32.h"

namespace tarn_test {

// "<p>" (appended, not "+": GCC 12 warns falsely on that form)
inline std::string quoted(const std::filesystem::path& p) {
  std::string out(1, '"');
  out += p.string();
  out += '"';
  return out;
}

// Every byte of a file; empty when it cannot be read.
// Read in one call: the payload's installer images are tens of megabytes, and
// a character at a time they take seconds in the unoptimised sanitizer build.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::streamoff size = in.tellg();
  if (size < 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return {};
  return bytes;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << p;
}

// Any contiguous bytes (a vector of BYTE, an array of unsigned char).
template <class Bytes>
  requires(!std::is_convertible_v<const Bytes&, std::string_view>)
void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  write_file(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline void make_read_only(const std::filesystem::path& p) {
  std::filesystem::permissions(p, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                      std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

inline void make_writable(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::permissions(p, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
}

// A name no other test run shares (Wine keeps one machine for all runs).
inline std::string unique_name(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + "tarn-emu-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

// Waits (real time, bounded) for another process to produce `p`.
inline bool wait_for_file(const std::filesystem::path& p) {
  for (int i = 0; i < 30000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace tarn_test
