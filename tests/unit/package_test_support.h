// Helpers shared by the tests of the resource store, the tokenizer, the
// templates and the extraction.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/libtarn.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"

namespace package_test {

// A path the build wrote (a Linux path). The Windows build runs under Wine,
// which shows the Linux file system as drive Z:.
inline std::filesystem::path build_path(const std::string& path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') return std::filesystem::path("Z:" + path);
#endif
  return std::filesystem::path(path);
}

using tarn_test::utf8;

// Every byte of a file; fails the test when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  EXPECT_TRUE(std::ifstream(p, std::ios::binary).good()) << "cannot read " << p;
  return tarn_test::read_file(p);
}

using tarn_test::write_file;

// The expected files of this directory's tests.
inline std::filesystem::path data_dir() { return build_path(std::filesystem::path(__FILE__).parent_path().string()) / "data"; }

// Which file the build embedded for each table entry (written by the
// embedding step): index, subdir, name, source path. `listing` names the
// embedding step's list: the resource table's, or the user files'.
struct embedded_source {
  std::size_t index;
  std::string subdir;
  std::string name;
  std::filesystem::path path;
};

inline std::vector<embedded_source> embedded_sources(const char* listing = TARN_RESOURCE_SOURCES) {
  std::vector<embedded_source> result;
  std::ifstream in(build_path(listing));
  EXPECT_TRUE(in.good()) << "cannot read " << listing;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    if (fields.size() != 4) continue;
    result.push_back({std::stoul(fields[0]), fields[1], fields[2], build_path(fields[3])});
  }
  return result;
}

// Stderr and stdout of `f`.
using captured = tarn_test::captured_output;
template <class F>
captured capture(F&& f) {
  return tarn_test::capture_output(std::forward<F>(f));
}

}  // namespace package_test
