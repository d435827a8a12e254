// CreateCat: member tags, file types and lower-casing on their own; the
// directory walk, name matching and failure rules against the emulated
// WinTrust (host only).
#include <algorithm>
#include <string>
#include <vector>

#include "libtarn/signing/catalog.h"
#include "libtarn/signing/catalog_rules.h"
#include "tests/support/files.h"
#include "tests/support/text.h"
#include "tests/unit/core_test_support.h"

namespace {

// Keeps the low byte of each character, which is enough for the ASCII tags compared here. The text
// must end with a zero.
std::string narrow(const WCHAR* text) {
  std::string s;
  for (; *text; ++text) s += static_cast<char>(*text);
  return s;
}

TEST(CatalogRules, TagIsTheHashInUpperCaseHex) {
  BYTE hash[catalog_hash_size];
  // Each byte is 13 more than the one before, starting at 0x0A: 0A, 17, 24 and so on. The last is
  // 19 * 13 + 10 = 257, cut to 01, so the expected tag ends in "01".
  for (std::size_t i = 0; i < catalog_hash_size; ++i) hash[i] = static_cast<BYTE>((i * 13 + 0x0A) & 0xFF);
  WCHAR tag[catalog_tag_length + 1];
  catalog_member_tag(hash, tag);
  EXPECT_EQ(narrow(tag), "0A1724313E4B5865727F8C99A6B3C0CDDAE7F401");
  // The bytes not listed are zero, so 18 of them give the 36 zeros. The leading 00 shows that
  // small values keep both digits.
  BYTE ends[catalog_hash_size] = {0x00, 0xFF};
  catalog_member_tag(ends, tag);
  EXPECT_EQ(narrow(tag), "00FF" + std::string(36, '0'));
}

TEST(CatalogRules, FileTypeComesFromTheLastExtension) {
  struct type_case {
    const char* name;
    catalog_file_type type;
  };
  // The extension must match in full and in any case: "file.dl" and "file.dlls" both miss. A name
  // that is nothing but an extension is unhandled, and "a.inf." ends in an empty one.
  const type_case cases[] = {
      {"libusb0.sys", catalog_file_type::pe},      {"driver.SYS", catalog_file_type::pe},
      {"a.b.sys", catalog_file_type::pe},          {"WinUSBCoInstaller2.DLL", catalog_file_type::pe},
      {"installer_x64.exe", catalog_file_type::pe}, {"usb_device.inf", catalog_file_type::inf},
      {"X.InF", catalog_file_type::inf},           {".inf", catalog_file_type::unhandled},
      {"inf", catalog_file_type::unhandled},       {"readme", catalog_file_type::unhandled},
      {"file.cat", catalog_file_type::unhandled},  {"file.sys.txt", catalog_file_type::unhandled},
      {"file.", catalog_file_type::unhandled},     {"file.dlls", catalog_file_type::unhandled},
      {"file.dl", catalog_file_type::unhandled},   {"a.inf.", catalog_file_type::unhandled},
  };
  for (const type_case& c : cases) EXPECT_EQ(catalog_type_of(c.name), c.type) << c.name;
}

TEST(CatalogRules, LowerCasingTouchesAsciiLettersOnly) {
  // The two escaped bytes are the UTF-8 form of U+00C4. A hex escape runs on through hex digits,
  // and the X after it is not one, so it stays a separate letter.
  char text[] = "USB\\VID_045E&PID_0289 \xC3\x84X";  // "Ä" stays as it is
  ascii_lower(text);
  EXPECT_STREQ(text, "usb\\vid_045e&pid_0289 \xC3\x84x");
  // '@' and '[' are the characters just before 'A' and just after 'Z', so a range that is off by
  // one at either end would change them.
  WCHAR wide[] = {u'A', u'z', 0x00C4, u'Q', u'@', u'[', 0};
  ascii_lower(wide);
  const WCHAR expected[] = {u'a', u'z', 0x00C4, u'q', u'@', u'[', 0};
  // Seven elements take in the closing zero, which must still be there.
  EXPECT_TRUE(std::equal(wide, wide + 7, expected));
}

#if !defined(_WIN32)

namespace fs = std::filesystem;
using core_test::utf8_path;

// Turns each ASCII character into its UTF-16LE pair, so "ab" becomes 61 00 62 00. The catalog's
// text can then be searched for as raw bytes.
std::string utf16le(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

using tarn_test::occurrences;
using tarn_test::read_file;

// A file of the package tree, its folders made as needed.
void write_tree_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  tarn_test::write_file(p, content);
}

// SHA-1 tags of flat files, as the emulated WinTrust hashes non-PE files.
std::string tag_of(const fs::path& file) {
  // The temporary string from u16string() lives until the end of the full expression, so its
  // pointer stays valid throughout the call.
  HANDLE h = CreateFileW(reinterpret_cast<const WCHAR*>(file.u16string().c_str()), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  BYTE hash[20];
  // Goes in as the size of the buffer and comes back as the size of the hash, so it must be set
  // before the call.
  DWORD size = 20;
  EXPECT_TRUE(CryptCATAdminCalcHashFromFileHandle(h, &size, hash, 0));
  CloseHandle(h);
  WCHAR tag[catalog_tag_length + 1];
  catalog_member_tag(hash, tag);
  return narrow(tag);
}

class CreateCatTest : public core_test::LogTest {
 protected:
  void SetUp() override {
    core_test::LogTest::SetUp();
    // Debug level lets through the least urgent messages, which the tests search for along with
    // the errors. It is set after the base class has done its own set-up.
    tarn_set_log_level(LOG_DEBUG);
  }
  std::string run(const std::vector<const char*>& names, bool* ok, const char* hwid = "USB\\VID_045E&PID_0289") {
    // The names arrive in a const vector, whose data() would point to const elements. The copy
    // supplies an array that can be passed as a plain list of pointers.
    std::vector<const char*> list = names;
    core_test::captured_output c = core_test::capture_output([&] {
      *ok = CreateCat(utf8_path(cat).c_str(), hwid, utf8_path(dir.path()).c_str(), list.data(),
                      static_cast<unsigned>(list.size()));
    });
    // Standard output comes first and standard error after it, so the order between the two is
    // lost. The tests therefore search the log instead of comparing it whole.
    return c.out + c.err;
  }
  tarn_test::TempDir dir;
  // A directory apart from dir, so the catalog being written is not inside the tree being scanned.
  // It must be declared before cat, whose initialiser uses it.
  tarn_test::TempDir out;
  fs::path cat = out.path() / "usb_device.cat";
};

TEST_F(CreateCatTest, MatchesListedNamesThroughoutTheTree) {
  const fs::path root = dir.path();
  write_tree_file(root / "usb_device.inf", "[Version]\r\n");
  write_tree_file(root / "x86" / "libusb0.sys", "x86 driver");
  write_tree_file(root / "amd64" / "libusb0.sys", "amd64 driver");
  write_tree_file(root / "amd64" / "winusbcoinstaller2.dll", "co-installer");
  write_tree_file(root / "amd64" / "unlisted.dll", "not in the list");
  write_tree_file(root / "README", "readme");

  bool ok = false;
  std::string log = run({"libusb0.sys", "WinUSBCoInstaller2.DLL", "libusb0.sys", "nothere.dll", "README",
                         "usb_device.inf"},
                        &ok);
  ASSERT_TRUE(ok) << log;
  const std::string base = utf8_path(fs::canonical(root));
  for (const char* rel : {"\\usb_device.inf", "\\x86\\libusb0.sys", "\\amd64\\libusb0.sys",
                          "\\amd64\\winusbcoinstaller2.dll"}) {
    EXPECT_NE(log.find("added hash for '" + base + rel + "'"), std::string::npos) << rel << "\n" << log;
  }
  EXPECT_EQ(occurrences(log, "added hash for"), 4u) << log;
  EXPECT_NE(log.find("Unhandled file type: 'readme' - ignoring"), std::string::npos) << log;
  EXPECT_NE(log.find("could not add hash for '" + base + "\\README' - ignored"), std::string::npos) << log;
  EXPECT_EQ(log.find("unlisted"), std::string::npos);
  EXPECT_EQ(log.find("nothere"), std::string::npos);
  EXPECT_NE(log.find("Successfully created file '" + utf8_path(cat) + "'"), std::string::npos) << log;

  const std::string bytes = read_file(cat);
  EXPECT_NE(bytes.find(utf16le("usb\\vid_045e&pid_0289")), std::string::npos);
  EXPECT_EQ(bytes.find(utf16le("USB\\VID_045E")), std::string::npos);
  EXPECT_NE(bytes.find(utf16le("7_X86,7_X64,8_X86,8_X64,8_ARM,10_X86,10_X64,10_ARM")), std::string::npos);
  EXPECT_EQ(occurrences(bytes, utf16le("2:5.1,2:5.2,2:6.0,2:6.1")), 4u);
  EXPECT_EQ(occurrences(bytes, utf16le("libusb0.sys")), 2u);
  EXPECT_NE(bytes.find(utf16le("winusbcoinstaller2.dll")), std::string::npos);
  for (const fs::path& f : {root / "usb_device.inf", root / "x86" / "libusb0.sys", root / "amd64" / "libusb0.sys"}) {
    EXPECT_NE(bytes.find(utf16le(tag_of(f))), std::string::npos) << f;
  }
}

TEST_F(CreateCatTest, UpperCaseFileMatchesLowerCaseListEntry) {
  write_tree_file(dir.path() / "WinUSBCoInstaller2.DLL", "co-installer");
  bool ok = false;
  std::string log = run({"winusbcoinstaller2.dll"}, &ok);
  ASSERT_TRUE(ok) << log;
  EXPECT_NE(log.find("WinUSBCoInstaller2.DLL'"), std::string::npos) << log;
  EXPECT_EQ(occurrences(log, "added hash for"), 1u);
  // The member's File attribute is lower-cased whatever the case on disk.
  EXPECT_NE(read_file(cat).find(utf16le("winusbcoinstaller2.dll")), std::string::npos);
}

TEST_F(CreateCatTest, NonAsciiNamesMatchOnlyByteForByte) {
  write_tree_file(dir.path() / "\xC3\x84nderung.inf", "x");  // "Änderung.inf"
  bool ok = false;
  std::string log = run({"\xC3\xA4nderung.inf"}, &ok);  // "änderung.inf"
  ASSERT_TRUE(ok);
  EXPECT_EQ(occurrences(log, "added hash for"), 0u) << log;
  log = run({"\xC3\x84NDERUNG.INF"}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(occurrences(log, "added hash for"), 1u) << log;
}

TEST_F(CreateCatTest, WithNoMemberTheCatalogIsStillWritten) {
  write_tree_file(dir.path() / "notes.txt", "x");
  bool ok = false;
  std::string log = run({"notes.txt", "absent.inf"}, &ok);
  EXPECT_TRUE(ok) << log;
  EXPECT_TRUE(fs::exists(cat));
  EXPECT_NE(read_file(cat).find(utf16le("usb\\vid_045e&pid_0289")), std::string::npos);
}

TEST_F(CreateCatTest, PathOverflowSkipsTheRestOfThatDirectoryOnly) {
  const std::string long_a(200, 'a'), long_b(200, 'b');
  write_tree_file(dir.path() / long_a / long_b / "deep.inf", "deep");
  write_tree_file(dir.path() / long_a / "zz.inf", "after the long directory");
  write_tree_file(dir.path() / "c" / "sibling.inf", "sibling");
  bool ok = false;
  std::string log = run({"deep.inf", "zz.inf", "sibling.inf"}, &ok);
  ASSERT_TRUE(ok) << log;
  EXPECT_NE(log.find("[ScanDirAndHash] path overflow"), std::string::npos) << log;
  EXPECT_EQ(log.find("zz.inf"), std::string::npos) << log;
  EXPECT_EQ(log.find("deep.inf"), std::string::npos) << log;
  EXPECT_NE(log.find("\\c\\sibling.inf'"), std::string::npos) << log;
}

TEST_F(CreateCatTest, DirectoryThatCannotBeResolvedEndsTheOperation) {
  std::vector<const char*> list = {"a.inf"};
  bool ok = true;
  // At 300 characters the name is longer than MAX_PATH, so resolving it fails before any scan
  // begins.
  const std::string long_dir(300, 'd');
  core_test::captured_output c = core_test::capture_output(
      [&] { ok = CreateCat(utf8_path(cat).c_str(), "USB\\X", long_dir.c_str(), list.data(), 1); });
  EXPECT_FALSE(ok);
  EXPECT_NE(c.err.find("Unable to get full path for '" + long_dir + "'.\n"), std::string::npos) << c.err;
}

TEST_F(CreateCatTest, MissingFunctionsAreLoggedAndFail) {
  write_tree_file(dir.path() / "a.inf", "x");
  configure({{"modules", {{"missing_functions", {{"wintrust.dll", {"CryptCATPersistStore"}}}}}}});
  bool ok = true;
  std::string log = run({"a.inf"}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("[CreateCat] Unable to locate CryptCATPersistStore() in WinTrust\n"), std::string::npos)
      << log;

  configure({{"modules", {{"missing_functions", {{"wintrust.dll", {"CryptCATAdminCalcHashFromFileHandle"}}}}}}});
  log = run({"a.inf"}, &ok);
  EXPECT_TRUE(ok) << log;
  EXPECT_NE(log.find("[CalcHash] Unable to locate CryptCATAdminCalcHashFromFileHandle() in WinTrust\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("could not add hash for"), std::string::npos) << log;
}

TEST_F(CreateCatTest, PlatformFailuresEndTheOperationOrOnlyTheMember) {
  struct fault_case {
    const char* api;
    bool created;          // CreateCat's result
    const char* message;   // what the log must hold
  };
  const fault_case cases[] = {
      {"CryptCATOpen", false, "[CreateCat] Unable to create file '"},
      {"CryptCATPutCatAttrInfo", false, "[CreateCat] Failed to set HWID1 cat attribute: "},
      {"CryptCATPersistStore", false, "[CreateCat] Unable to sort file: "},
      {"CryptCATPutMemberInfo", true, "[AddFileHash] Unable to create cat entry for file 'a.inf': "},
      {"CryptCATPutAttrInfo", true, "[AddFileHash] Unable to create attributes for file 'a.inf': "},
      {"CryptEncodeObject", true, "[AddFileHash] Unable to encode SPC Image Data: "},
      {"CryptCATAdminCalcHashFromFileHandle", true, "[ScanDirAndHash] could not add hash for '"},
  };
  write_tree_file(dir.path() / "a.inf", "x");
  for (const fault_case& c : cases) {
    configure({{"faults", nullptr}});
    configure({{"faults", {{c.api, 87}}}});
    // A catalog from an earlier run is replaced, or removed with the failed one.
    fs::remove(cat);
    if (std::string(c.api) != "CryptCATOpen") write_tree_file(cat, "an earlier catalog");
    bool ok = !c.created;
    std::string log = run({"a.inf"}, &ok);
    EXPECT_EQ(ok, c.created) << c.api << "\n" << log;
    EXPECT_EQ(fs::exists(cat), c.created) << c.api;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.api << "\n" << log;
    if (c.created) {
      EXPECT_NE(log.find("could not add hash for '"), std::string::npos) << c.api;
      EXPECT_EQ(log.find("added hash for"), std::string::npos) << c.api;
      EXPECT_NE(log.find("Successfully created file"), std::string::npos) << c.api;
    } else {
      EXPECT_EQ(log.find("Successfully created file"), std::string::npos) << c.api;
    }
  }
}

#endif

}  // namespace
