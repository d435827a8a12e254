// The resource table: its entries, the bytes the build embedded, the shared
// blocks, the lookups, and the stand-in payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "libtarn/package/resource_table.h"
#include "tests/unit/package_test_support.h"

namespace {

using package_test::embedded_sources;
using package_test::read_file;

struct listed_entry {
  const char* subdir;
  const char* name;
  std::uint64_t size;  // 0: whatever the build produced (the installer programs)
  std::int64_t creation_time;
};

// The table as the package defines it: order, names, directories, sizes of
// the payload of other makers and of the templates, time stamps.
const listed_entry kListed[resource_count] = {
    {"x86", "WdfCoInstaller01011.dll", 1629040, 1345196864},
    {"x86", "winusbcoinstaller2.dll", 851176, 1338622528},
    {"amd64", "WdfCoInstaller01011.dll", 1795952, 1345201020},
    {"amd64", "winusbcoinstaller2.dll", 1002728, 1338622526},
    {"x86", "install-filter.exe", 59112, 1708576370},
    {"x86", "libusb0_x86.dll", 107512, 1708576370},
    {"x86", "libusb0.dll", 107512, 1708576370},
    {"amd64", "libusb0_x86.dll", 107512, 1708576370},
    {"x86", "libusb0.sys", 89936, 1708576370},
    {"amd64", "libusb0.dll", 122872, 1708576369},
    {"amd64", "libusb0.sys", 99152, 1708576370},
    {"amd64", "install-filter.exe", 69352, 1708576369},
    {"license\\libusb0", "installer_license.txt", 43302, 1708576371},
    {"x86", "libusbK.sys", 42552, 1795825622},
    {"x86", "libusbK.dll", 83968, 1795825622},
    {"amd64", "libusbK_x86.dll", 83968, 1795825622},
    {"amd64", "libusbK.sys", 47928, 1795825622},
    {"amd64", "libusbK.dll", 100352, 1795825622},
    {".", "installer_x86.exe", 0, 1795825639},
    {".", "installer_x64.exe", 0, 1795825641},
    {"", "winusb.inf.in", 2441, 1795825616},
    {"", "libusb0.inf.in", 4231, 1795825616},
    {"", "libusbk.inf.in", 4046, 1795825616},
    {"", "usbser.inf.in", 1822, 1795825616},
    {"", "winusb.cat.in", 166, 1795825616},
    {"", "libusb0.cat.in", 182, 1795825616},
    {"", "libusbk.cat.in", 216, 1795825616},
    {"", "usbser.cat.in", 57, 1795825616},
};

// The length is explicit, so zero bytes inside a binary stay part of the string.
std::string bytes_of(const resource& r) {
  return std::string(reinterpret_cast<const char*>(r.data), static_cast<std::size_t>(r.size));
}

TEST(ResourceTable, HoldsTheListedEntriesInOrder) {
  // resource_count also sizes kListed. If the table grows without a new row here, the missing row
  // is zero-filled and its null names match no real name; a surplus row does not compile.
  for (std::size_t i = 0; i < resource_count; ++i) {
    SCOPED_TRACE(i);
    const resource& r = resource_table[i];
    EXPECT_STREQ(r.subdir, kListed[i].subdir);
    EXPECT_STREQ(r.name, kListed[i].name);
    EXPECT_EQ(r.creation_time, kListed[i].creation_time);
    // Entries 18 and 19 have no fixed size. Their length is still checked in the next test, which
    // compares all their bytes with the source file.
    if (kListed[i].size) {
      EXPECT_EQ(r.size, kListed[i].size);
    }
    EXPECT_NE(r.data, nullptr);
  }
}

TEST(ResourceTable, CarriesExactlyTheFilesTheBuildEmbedded) {
  auto sources = embedded_sources();
  // embedded_sources skips manifest lines that do not have four fields, so a damaged line shows up
  // here as a count that is too low.
  ASSERT_EQ(sources.size(), resource_count);
  for (const auto& s : sources) {
    SCOPED_TRACE(s.path.string());
    // Fatal, because the index is used on the table right after.
    ASSERT_LT(s.index, resource_count);
    const resource& r = resource_table[s.index];
    EXPECT_EQ(s.subdir, r.subdir);
    EXPECT_EQ(s.name, r.name);
    // EXPECT_TRUE on a comparison instead of EXPECT_EQ, which would print whole binaries on a
    // mismatch.
    EXPECT_TRUE(bytes_of(r) == read_file(s.path)) << "embedded bytes differ from the file";
  }
}

// The user files are the configured ones, in their order, by base name; a
// build configured with none (the release's) carries an empty table.
TEST(UserFileTable, CarriesExactlyTheConfiguredFiles) {
  auto sources = embedded_sources(TARN_USER_FILE_SOURCES);
  ASSERT_EQ(user_file_count, std::size_t{TARN_USER_FILE_COUNT});
  ASSERT_EQ(sources.size(), user_file_count);
  if (user_file_count == 0) {
    EXPECT_EQ(user_file_table, nullptr);
  }
  for (std::size_t i = 0; i < user_file_count; ++i) {
    const auto& s = sources[i];
    SCOPED_TRACE(s.path.string());
    EXPECT_EQ(s.index, i);
    const resource& r = user_file_table[i];
    EXPECT_STREQ(r.subdir, "user");
    EXPECT_EQ(r.name, s.path.filename().string());
    EXPECT_TRUE(bytes_of(r) == read_file(s.path)) << "embedded bytes differ from the file";
  }
}

TEST(ResourceTable, IdenticalFilesShareOneBlockAndOthersDoNot) {
  for (std::size_t i = 0; i < resource_count; ++i) {
    for (std::size_t j = i + 1; j < resource_count; ++j) {
      const resource& a = resource_table[i];
      const resource& b = resource_table[j];
      // The sizes are compared first, so memcmp never reads past the end of a shorter block.
      bool same_bytes = a.size == b.size && std::memcmp(a.data, b.data, static_cast<std::size_t>(a.size)) == 0;
      // Comparing the two booleans checks both directions: equal bytes kept in two blocks fail,
      // and so does one block shared by entries whose size or content differs.
      EXPECT_EQ(same_bytes, a.data == b.data) << "entries " << i << " and " << j;
    }
  }
  // The loop would also accept these files if they were all different. These lines pin the known
  // duplicates: the x86 libusb0 DLL under two names and in two directories, and the x86 libusbK
  // DLL in two directories.
  EXPECT_EQ(resource_table[5].data, resource_table[6].data);
  EXPECT_EQ(resource_table[5].data, resource_table[7].data);
  EXPECT_EQ(resource_table[14].data, resource_table[15].data);
}

struct lookup_case {
  const char* name;
  int by_name;   // entry found by find_resource, -1: none
  int template_; // entry found by find_template, -1: none
};

TEST(ResourceTable, LookupsTakeTheFirstExactMatch) {
  const lookup_case cases[] = {
      {"libusb0.dll", 6, -1},             // the x86 copy, never entry 9
      {"libusbK.dll", 14, -1},
      {"winusbcoinstaller2.dll", 1, -1},
      {"libusb0.sys", 8, -1},             // a payload file is no template
      {"winusb.inf.in", 20, 20},
      {"usbser.cat.in", 27, 27},
      {"WinUSB.inf.in", -1, -1},          // case-sensitive
      {"libusbk.dll", -1, -1},
      {"winusb.inf", -1, -1},
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const resource* by_name = find_resource(c.name);
    const resource* tmpl = find_template(c.name);
    // Pointers are compared, so a lookup has to return the table's own element. For a name that
    // occurs twice this also shows which entry won: libusbK.dll stands at 14 and 17, and 14 is
    // expected.
    EXPECT_EQ(by_name, c.by_name < 0 ? nullptr : &resource_table[c.by_name]);
    EXPECT_EQ(tmpl, c.template_ < 0 ? nullptr : &resource_table[c.template_]);
  }
  EXPECT_EQ(find_resource(nullptr), nullptr);
  EXPECT_EQ(find_template(nullptr), nullptr);
}

// --- The stand-in payload: real PE images with the real files' versions. ---

std::uint16_t u16(const std::string& b, std::size_t at) {
  // The casts keep bytes of 0x80 and above from being sign-extended. The bytes 64 86 give 0x64 |
  // 0x86 << 8 = 0x8664.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The upper half is widened to unsigned before the shift; shifted as an int, a half of 0x8000 or
// more would reach the sign bit.
std::uint32_t u32(const std::string& b, std::size_t at) { return u16(b, at) | std::uint32_t{u16(b, at + 2)} << 16; }

// Expected PE header values for one table entry. The machine follows the file and not its
// directory: entries 7 and 15 lie under amd64 but are x86 DLLs, so they expect 0x014C.
struct standin_case {
  std::size_t entry;
  std::uint16_t machine;
  std::uint16_t optional_magic;  // 0x10B PE32, 0x20B PE32+
  bool dll;
  // In the PE format 1 is native, used here for the .sys files, 2 is the Windows GUI, used for the
  // DLLs, and 3 is the console, used for install-filter.exe.
  std::uint16_t subsystem;
  const char* version;
};

// Each word holds two 16-bit parts, high part first. For 1.11.9200.16384, ms is 0x0001000B and ls
// is 0x23F04000.
std::string version_text(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

TEST(ResourceTable, StandInsArePeImagesWithTheRealFilesVersions) {
  if (!resource_payload_is_standin) GTEST_SKIP() << "the build carries a supplied payload";
  const standin_case cases[] = {
      {0, 0x014C, 0x10B, true, 2, "1.11.9200.16384"},  {1, 0x014C, 0x10B, true, 2, "6.1.7600.16385"},
      {2, 0x8664, 0x20B, true, 2, "1.11.9200.16384"},  {3, 0x8664, 0x20B, true, 2, "6.1.7600.16385"},
      {4, 0x014C, 0x10B, false, 3, "1.4.0.0"},         {5, 0x014C, 0x10B, true, 2, "1.4.0.0"},
      {6, 0x014C, 0x10B, true, 2, "1.4.0.0"},          {7, 0x014C, 0x10B, true, 2, "1.4.0.0"},
      {8, 0x014C, 0x10B, false, 1, "1.4.0.0"},         {9, 0x8664, 0x20B, true, 2, "1.4.0.0"},
      {10, 0x8664, 0x20B, false, 1, "1.4.0.0"},        {11, 0x8664, 0x20B, false, 3, "1.4.0.0"},
      {13, 0x014C, 0x10B, false, 1, "3.0.7.0"},        {14, 0x014C, 0x10B, true, 2, "3.1.0.0"},
      {15, 0x014C, 0x10B, true, 2, "3.1.0.0"},         {16, 0x8664, 0x20B, false, 1, "3.0.7.0"},
      {17, 0x8664, 0x20B, true, 2, "3.1.0.0"},
  };
  for (const auto& c : cases) {
    const resource& r = resource_table[c.entry];
    SCOPED_TRACE(std::string(r.subdir) + "\\" + r.name);
    const std::string b = bytes_of(r);
    // u16 and u32 do no bounds checks, so the size is settled before the header is read.
    ASSERT_GT(b.size(), 0x400u);
    ASSERT_EQ(b.substr(0, 2), "MZ");
    // The DOS header stores the offset of the PE signature at 0x3C.
    const std::size_t pe = u32(b, 0x3C);
    // The explicit length keeps the two zero bytes, which a plain literal would lose.
    ASSERT_EQ(b.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(u16(b, pe + 4), c.machine);
    const std::uint16_t characteristics = u16(b, pe + 22);
    EXPECT_EQ((characteristics & 0x2000) != 0, c.dll) << "IMAGE_FILE_DLL";
    EXPECT_NE(characteristics & 0x0002, 0) << "IMAGE_FILE_EXECUTABLE_IMAGE";
    // The optional header follows the 4-byte signature and the 20-byte file header. The subsystem
    // sits at offset 68 in PE32 and PE32+ alike, so one read serves both.
    const std::size_t optional = pe + 24;
    EXPECT_EQ(u16(b, optional), c.optional_magic);
    EXPECT_EQ(u16(b, optional + 68), c.subsystem);

    // The fixed version record follows its signature inside the version resource.
    const std::string signature("\xBD\x04\xEF\xFE", 4);
    const std::size_t fixed = b.find(signature);
    ASSERT_NE(fixed, std::string::npos) << "no VS_FIXEDFILEINFO";
    // The file version is the third and fourth 32-bit field of the record, at offsets 8 and 12
    // from the signature.
    EXPECT_EQ(version_text(u32(b, fixed + 8), u32(b, fixed + 12)), c.version);
  }
}

TEST(ResourceTable, StandInLicenceIsAPlaceholderText) {
  if (!resource_payload_is_standin) GTEST_SKIP() << "the build carries a supplied payload";
  const std::string text = bytes_of(resource_table[12]);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("libusb-win32 licence text: placeholder\r\n", 0), 0u);
  for (unsigned char ch : text) ASSERT_TRUE(ch == '\r' || ch == '\n' || (ch >= 0x20 && ch < 0x7F));
}

}  // namespace
