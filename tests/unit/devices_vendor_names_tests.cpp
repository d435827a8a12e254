// tarn_get_vendor_name and the vendor table: telling rows, absent IDs, and
// the table checked against the usb.ids list it was generated from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/devices/vendor_names.h"
#include "libtarn/libtarn.h"

namespace {

// Listed IDs must give their exact text, and two IDs outside the table must give a null pointer.
// The row named "Unknown" keeps the two outcomes apart: 0x0011 is found, 0x0000 is not.
TEST(VendorNames, TellingRows) {
  struct Case {
    std::uint16_t vid;
    const char* name;
  };
  const Case cases[] = {
      {0x045E, "Microsoft Corp."}, {0x0001, "Fry's Electronics"}, {0x0011, "Unknown"},  // a name, not an absence
      {0x03EB, "Atmel Corp."},     {0x046D, "Logitech, Inc."},    {0x0483, "STMicroelectronics"},
      {0x1209, "Generic"},         {0x18D1, "Google Inc."},       {0x1D6B, "Linux Foundation"},
      {0x8086, "Intel Corp."},     {0xFFEE, "FNK Tech"},
  };
  for (const Case& c : cases) {
    const char* name = tarn_get_vendor_name(c.vid);
    // A null name ends the test here; std::hex makes the message show 0x045E as 45e.
    ASSERT_NE(name, nullptr) << std::hex << c.vid;
    EXPECT_STREQ(name, c.name) << std::hex << c.vid;
  }
  EXPECT_EQ(tarn_get_vendor_name(0x0000), nullptr);
  EXPECT_EQ(tarn_get_vendor_name(0xFFFF), nullptr);
}

TEST(VendorNames, TableIsAscendingAsciiAndFound) {
  // Rows 0 and vendor_count - 1 are read next, so an empty table has to end the test first.
  ASSERT_GT(vendor_count, 0u);
  EXPECT_EQ(vendor_table[0].vid, 0x0001);
  EXPECT_STREQ(tarn_get_vendor_name(vendor_table[vendor_count - 1].vid), vendor_table[vendor_count - 1].name);
  for (std::size_t i = 0; i < vendor_count; ++i) {
    if (i > 0) {
      // Strictly less, so a repeated ID fails just as a misplaced one does.
      EXPECT_LT(vendor_table[i - 1].vid, vendor_table[i].vid) << i;
    }
    for (const char* c = vendor_table[i].name; *c; ++c) {
      // Without the cast, a byte such as 0xC3 would be negative where char is signed and would
      // pass as less than 0x80.
      ASSERT_LT(static_cast<unsigned char>(*c), 0x80u) << vendor_table[i].name;
    }
    // Pointers are compared here, not text: the lookup has to return the table's own string.
    EXPECT_EQ(tarn_get_vendor_name(vendor_table[i].vid), vendor_table[i].name) << i;
  }
}

// The vendor lines of the list the table names as its source, when that
// list is still the same release.
std::vector<std::pair<std::uint16_t, std::string>> vendor_lines(const std::string& path, std::string* version) {
  std::vector<std::pair<std::uint16_t, std::string>> rows;
#if defined(_WIN32)
  std::ifstream in("Z:" + path, std::ios::binary);  // Wine shows the Linux file system as Z:
#else
  std::ifstream in(path, std::ios::binary);
#endif
  // Four hex digits at the very start, then two spaces: "046d  Logitech, Inc." gives the ID and
  // the name, while a line indented with a tab does not match.
  const std::regex vendor("^([0-9A-Fa-f]{4})  (.*)$");
  const std::regex version_line("^#\\s*Version:\\s*(\\S+)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // Binary mode keeps the carriage return of a CRLF line, which would disturb the whole-line
    // match below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Filled only while still empty, so the caller must pass an empty string, and the first
    // version line wins.
    if (version->empty() && std::regex_search(line, m, version_line)) *version = m[1];
    if (std::regex_match(line, m, vendor))
      rows.emplace_back(static_cast<std::uint16_t>(std::stoul(m[1], nullptr, 16)), m[2]);
  }
  return rows;
}

TEST(VendorNames, TableFollowsItsList) {
  std::string version;
  auto rows = vendor_lines(vendor_list_source, &version);
  // A file that cannot be opened gives no lines and so no rows, which skips the test instead of
  // failing it.
  if (rows.empty()) GTEST_SKIP() << vendor_list_source << " is not installed";
  if (version != vendor_list_version)
    GTEST_SKIP() << "the installed list is version " << version << ", the table was generated from "
                 << vendor_list_version << ": run tools/gen-vendor-names";
  // One index runs over both lists below, so their lengths must agree first.
  ASSERT_EQ(rows.size(), vendor_count);
  for (std::size_t i = 0; i < vendor_count; ++i) {
    EXPECT_EQ(vendor_table[i].vid, rows[i].first) << i;
    bool ascii = true;
    for (char c : rows[i].second) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      EXPECT_EQ(vendor_table[i].name, rows[i].second) << i;  // transliterated names differ, by design
    }
  }
}

}  // namespace
