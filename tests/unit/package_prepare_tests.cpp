// tarn_prepare_driver: the INF it writes (tokens, encoding, driver type and
// its fallback), where it writes it, its failures and their messages, the
// catalog list, and what elevation, skip_cat and the catalog outcomes mean
// for the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "libtarn/core/windows_version.h"
#include "libtarn/libtarn.h"
#include "libtarn/package/driver_versions.h"
#include "libtarn/package/prepare.h"
#include "libtarn/package/resource_table.h"
#include "libtarn/package/tokenizer.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/text.h"
#include "tests/unit/package_test_support.h"
#include "tests/unit/signing_test_support.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using package_test::capture;
using package_test::read_file;
using package_test::utf8;
using package_test::write_file;

// Upper-case digits are part of the check: the fixed Android GUID in the token table is lower case
// and does not match, so a match means a generated GUID.
const char guid_pattern[] = "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}";

// UTF-16LE without a terminator, as UTF-8 (the standard library converts).
std::string from_utf16le(const std::string& bytes) {
  // Two bytes make one unit, low byte first: 3B 00 becomes U+003B, a semicolon. An odd last byte
  // would be dropped. The casts to unsigned char keep bytes from 80 up from being sign-extended
  // into the high half.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return utf8(fs::path(units));
}

// The value of the first line "key = value" of an INF text (quotes kept).
std::string inf_value(const std::string& text, const std::string& key) {
  // The key goes into the expression unescaped, so it must hold no regex characters. It has to
  // start a line, which keeps it from matching the tail of a longer key, and the value ends before
  // the CR or LF.
  std::smatch m;
  if (std::regex_search(text, m, std::regex("(^|\n)" + key + " *= *([^\r\n]*)"))) return m[2];
  // A missing key gives a text that equals no expected value and names the key in the failure
  // message.
  return "<no " + key + ">";
}

// Month, day and year with leading zeros, as DriverVer has them: June 2nd 2012 is 06/02/2012.
std::string inf_date(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", t.wMonth, t.wDay, t.wYear);
  return text;
}

std::string today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return inf_date(now);
}

// The local date of a payload file's UTC date, in whatever time zone the
// machine is in: 2012-06-02 07:35:28 UTC is June 1st west of UTC-7:35.
std::string local_date(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME utc = {};
  utc.wYear = year;
  utc.wMonth = month;
  utc.wDay = day;
  utc.wHour = hour;
  utc.wMinute = minute;
  utc.wSecond = second;
  FILETIME file_time, local_time;
  SYSTEMTIME local;
  // A failed conversion yields a text that is no date, so the comparison using it fails visibly
  // instead of matching by chance.
  if (!SystemTimeToFileTime(&utc, &file_time) || !FileTimeToLocalFileTime(&file_time, &local_time) ||
      !FileTimeToSystemTime(&local_time, &local))
    return "<no local date>";
  return inf_date(local);
}

std::string winusb_date() { return local_date(2012, 6, 2, 7, 35, 28); }

class Prepare : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    // A fresh process: no token values, no version read yet, the machine's
    // Windows version not detected yet.
    windows_version = -1;
    // The table ends at an entry without a name. Values outlive a call, which a later test relies
    // on, so one left by an earlier test would otherwise end up in this test's INF.
    for (token_entry* t = inf_tokens; t->name; ++t) t->value[0] = '\0';
    std::memset(payload_versions, 0, sizeof payload_versions);
    tarn_set_log_level(LOG_INFO);
#if !defined(_WIN32)
    // Without elevation no catalog is made. The tests about catalogs switch elevation on
    // themselves.
    configure({{"user", {{"elevated", false}}}});
#endif
    // The directory is named but not created, so a test can tell from its existence whether the
    // call got as far as writing.
    dest = utf8(dir.path() / "pkg");
    device.vid = 0x1234;
    device.pid = 0x5678;
    // Points at the fixture's own array, so a test can change the description by writing into that
    // array.
    device.desc = desc;
  }
  void TearDown() override {
    // A test may have run as another Windows version. Forgetting the detected one makes the next
    // test detect its own.
    windows_version = -1;
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }

  struct run {
    int result;
    std::string out;
    std::string err;
  };
  run prepare(const char* path, const char* inf_name, tarn_prepare_options* opts) {
    run r{};
    // The result leaves the lambda by reference, since the capture helper returns just the output
    // text.
    package_test::captured c = capture([&] { r.result = tarn_prepare_driver(&device, path, inf_name, opts); });
    r.out = c.out;
    r.err = c.err;
    return r;
  }
  run prepare(tarn_prepare_options* opts) { return prepare(dest.c_str(), "usb_device.inf", opts); }

  // The INF written into the destination, checked for its FF FE start.
  std::string inf(const char* name = "usb_device.inf") {
    // Strips the byte order mark and decodes the rest. The libusbK INF has a second FF FE, so its
    // text still begins with U+FEFF after this.
    std::string bytes = read_file(fs::path(dest) / name);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    return from_utf16le(bytes.substr(2));
  }

  // Spelled with a backslash because this is the path as log messages show it. Files are opened
  // through fs::path instead.
  std::string inf_path(const char* name = "usb_device.inf") const { return dest + "\\" + name; }

  // What a preparation that makes no catalog for want of elevation logs on
  // Windows 8 and later (the host machine here): a warning in place of the
  // information line. Wine's user is elevated: nothing.
  static std::string unsignable_warning() {
    return IsUserAnAdmin() ? ""
                           : "libtarn:warning [tarn_prepare_driver] The driver package cannot be signed without "
                             "elevated privileges, and this version of Windows refuses unsigned packages: run tarn "
                             "from an elevated command prompt\n";
  }

  // Whether another preparation would be refused right now.
  static bool lock_is_held() {
    // Creating a named mutex that exists opens it and sets ERROR_ALREADY_EXISTS. The error must be
    // read before CloseHandle, which may change it, and the handle must be closed, or this probe
    // would itself keep the name alive and block the next preparation.
    HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\tarn_prepare_driver");
    bool held = GetLastError() == ERROR_ALREADY_EXISTS;
    if (h) CloseHandle(h);
    return held;
  }

  tarn_test::TempDir dir;
  std::string dest;
  // Large enough for the longest text a test copies in, 15 bytes of UTF-8 and the terminator.
  char desc[32] = "Test Gadget";
  tarn_device device{};
  tarn_prepare_options options{};
};

// Without elevation (the host machine here; Wine's user is elevated, and
// there skip_cat stops at the same point).
TEST_F(Prepare, WritesThePayloadAndTheWinUsbInfWithoutACatalog) {
  const bool elevated = IsUserAnAdmin() != FALSE;
  options.skip_cat = elevated ? 1 : 0;
  run r = prepare(&options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_EQ(r.err, unsignable_warning());
  EXPECT_EQ(r.out, "libtarn:info [extract_binaries] Successfully extracted driver files to '" + dest +
                       "'\n"
                       "libtarn:info [tarn_prepare_driver] Successfully created '" +
                       inf_path() + "'\n" +
                       (elevated ? "libtarn:info [tarn_prepare_driver] .cat generation disabled by user\n" : ""));

  for (const resource& e : resource_table) {
    if (e.subdir[0] == '\0') continue;
    fs::path file = fs::path(dest) / e.subdir / e.name;
    if (std::strcmp(e.subdir, ".") == 0) file = fs::path(dest) / e.name;
#if !defined(_WIN32)
    if (std::strcmp(e.subdir, "license\\libusb0") == 0) file = fs::path(dest) / "license" / "libusb0" / e.name;
#endif
    EXPECT_EQ(fs::file_size(file), e.size) << file;
  }
  EXPECT_FALSE(fs::exists(fs::path(dest) / "usb_device.cat"));

  std::string bytes = read_file(fs::path(dest) / "usb_device.inf");
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE\x3B\x00", 4));  // the template's first ";"
  std::string text = inf();
  EXPECT_EQ(text.substr(0, 18), "; usb_device.inf\r\n");
  EXPECT_EQ(inf_value(text, "DeviceName"), "\"Test Gadget\"");
  EXPECT_EQ(inf_value(text, "DeviceID"), "\"VID_1234&PID_5678\"");
  EXPECT_EQ(inf_value(text, "CatalogFile"), "usb_device.cat");
  EXPECT_EQ(inf_value(text, "DriverVer"), winusb_date() + ", 6.1.7600.16385");
  EXPECT_EQ(inf_value(text, "KmdfLibraryVersion"), "1.11");
  EXPECT_EQ(inf_value(text, "AddReg"), "AddDeviceInterfaceGUID");
  EXPECT_NE(text.find("WdfCoInstaller01011.dll = 1,x86"), std::string::npos);
  EXPECT_EQ(text.find('#'), std::string::npos) << "a token was left unexpanded";
  const std::string guid = inf_value(text, "DeviceGUID");
  EXPECT_TRUE(std::regex_match(guid, std::regex(std::string("\"") + guid_pattern + "\""))) << guid;

  // Every call makes a new interface GUID.
  ASSERT_EQ(prepare(&options).result, TARN_SUCCESS);
  EXPECT_NE(inf_value(inf(), "DeviceGUID"), guid);
  EXPECT_FALSE(lock_is_held());
}

// A build that carries generated stand-ins says so in the debug log.
TEST_F(Prepare, DebugLogNamesAStandInPayload) {
  options.skip_cat = 1;
  tarn_set_log_level(LOG_DEBUG);
  run r = prepare(&options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  const std::string line =
      "libtarn:debug [tarn_prepare_driver] The payload is made of generated stand-ins: this package cannot install "
      "WinUSB, libusb-win32 or libusbK on a real Windows\n";
  EXPECT_EQ(r.err.find(line) != std::string::npos, resource_payload_is_standin) << r.err;
}

// One device and option set with the INF values it must lead to. A null vendor_name means the name
// comes from the vendor lookup, and the expected info_line is the full text between two known log
// lines.
struct token_case {
  const char* name;
  std::uint16_t vid, pid;
  int composite;
  std::uint8_t mi;
  int driver_type;
  int use_wcid;
  const char* interface_guid;
  const char* vendor_name;
  const char* device_id;  // expected values, quotes left out
  const char* guid;       // nullptr: a generated one
  const char* add_reg;
  const char* info_line;  // expected between the extraction and the INF lines, or ""
};

// The cases settle which input wins. A given interface GUID beats the Android one, and a WCID
// request beats both that GUID and the composite interface number. An Android match needs vendor
// and product together, so 18D1 with product 4EE8 gets a generated GUID. Numbers are padded and
// upper case: 0x00ef becomes 00EF, interface 0xfe becomes MI_FE.
const token_case token_cases[] = {
    {"composite", 0x1234, 0x5678, 1, 2, 0, 0, nullptr, nullptr, "VID_1234&PID_5678&MI_02", nullptr,
     "AddDeviceInterfaceGUID", ""},
    {"android", 0x18D1, 0x4EE2, 0, 0, 0, 0, nullptr, nullptr, "VID_18D1&PID_4EE2",
     "{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}", "AddDeviceInterfaceGUID",
     "libtarn:info [tarn_prepare_driver] Using Android Device Interface GUID\n"},
    {"android, last table entry", 0x22B8, 0x70A9, 0, 0, 0, 0, nullptr, nullptr, "VID_22B8&PID_70A9",
     "{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}", "AddDeviceInterfaceGUID",
     "libtarn:info [tarn_prepare_driver] Using Android Device Interface GUID\n"},
    {"android with a given GUID", 0x18D1, 0x4EE2, 0, 0, 0, 0, "{my-guid}", nullptr, "VID_18D1&PID_4EE2",
     "{my-guid}", "AddDeviceInterfaceGUID", ""},
    {"android, first table entry", 0x0451, 0xD022, 0, 0, 0, 0, nullptr, nullptr, "VID_0451&PID_D022",
     "{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}", "AddDeviceInterfaceGUID",
     "libtarn:info [tarn_prepare_driver] Using Android Device Interface GUID\n"},
    {"zero IDs are no android device", 0x0000, 0x0000, 0, 0, 0, 0, nullptr, nullptr, "VID_0000&PID_0000", nullptr,
     "AddDeviceInterfaceGUID", ""},
    {"android vendor, other product", 0x18D1, 0x4EE8, 0, 0, 0, 0, nullptr, nullptr, "VID_18D1&PID_4EE8", nullptr,
     "AddDeviceInterfaceGUID", ""},
    {"wcid winusb", 0x1234, 0x5678, 0, 0, 0, 1, "{ignored}", nullptr, "MS_COMP_WINUSB", "UNUSED",
     "NoDeviceInterfaceGUID", ""},
    {"wcid composite", 0x1234, 0x5678, 1, 3, 0, 1, nullptr, nullptr, "MS_COMP_WINUSB", "UNUSED",
     "NoDeviceInterfaceGUID", ""},
    {"wcid usbser", 0x1234, 0x5678, 0, 0, 3, 1, nullptr, nullptr, "MS_COMP_USBSER", "UNUSED",
     "NoDeviceInterfaceGUID", ""},
    {"lower-case hex input", 0xabcd, 0x00ef, 1, 0xfe, 0, 0, nullptr, "ACME Inc.", "VID_ABCD&PID_00EF&MI_FE",
     nullptr, "AddDeviceInterfaceGUID", ""},
};

TEST_F(Prepare, TokenValues) {
  for (const token_case& c : token_cases) {
    SCOPED_TRACE(c.name);
    device.vid = c.vid;
    device.pid = c.pid;
    device.is_composite = c.composite;
    device.mi = c.mi;
    // Starts from an empty record so that no option of the previous case carries over.
    options = tarn_prepare_options{};
    options.driver_type = c.driver_type;
    options.use_wcid = c.use_wcid;
    options.interface_guid = const_cast<char*>(c.interface_guid);
    options.vendor_name = const_cast<char*>(c.vendor_name);
    options.skip_cat = 1;
    run r = prepare(&options);
    ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string extracted = "libtarn:info [extract_binaries] Successfully extracted driver files to '" + dest + "'\n";
    // Must hold before the slicing below, which takes this line as its starting point.
    ASSERT_EQ(r.out.substr(0, extracted.size()), extracted);
    const std::string created = "libtarn:info [tarn_prepare_driver] Successfully created '" + inf_path() + "'\n";
    // Cuts out what was logged between the two known lines. An empty info_line thus demands
    // silence, and if the second line is missing the rest of the output is compared and shown.
    EXPECT_EQ(r.out.substr(extracted.size(), r.out.find(created) - extracted.size()), c.info_line);

    std::string text = inf();
    EXPECT_EQ(inf_value(text, "DeviceID"), std::string("\"") + c.device_id + "\"");
    if (c.guid) {
      EXPECT_EQ(inf_value(text, "DeviceGUID"), std::string("\"") + c.guid + "\"");
    } else {
      EXPECT_TRUE(std::regex_match(inf_value(text, "DeviceGUID"), std::regex(std::string("\"") + guid_pattern + "\"")));
    }
    // The AddReg value is compared for WinUSB alone; the usbser row carries one that is not looked
    // at.
    if (c.driver_type == TARN_DRIVER_WINUSB) {
      EXPECT_EQ(inf_value(text, "AddReg"), c.add_reg);
    }
    // The same order the call must follow: the vendor given in the options, then the lookup by
    // vendor ID, then the fixed text.
    const char* vendor = c.vendor_name ? c.vendor_name : tarn_get_vendor_name(c.vid);
    EXPECT_EQ(inf_value(text, "VendorName"), std::string("\"") + (vendor ? vendor : "(Undefined Vendor)") + "\"");
  }
}

TEST_F(Prepare, ManufacturerFallsBackToTheUndefinedVendor) {
  device.vid = 0xFFFE;
  // Checks the premise first. If the vendor table gained this ID, the test would no longer reach
  // the fallback, and this line says so.
  ASSERT_EQ(tarn_get_vendor_name(0xFFFE), nullptr);
  ASSERT_EQ(prepare(&options).result, TARN_SUCCESS);
  EXPECT_EQ(inf_value(inf(), "VendorName"), "\"(Undefined Vendor)\"");

  device.vid = 0x045E;
  ASSERT_NE(tarn_get_vendor_name(0x045E), nullptr);
  ASSERT_EQ(prepare(&options).result, TARN_SUCCESS);
  EXPECT_EQ(inf_value(inf(), "VendorName"), std::string("\"") + tarn_get_vendor_name(0x045E) + "\"");
}

// Values of any origin become sound INF strings: nothing they hold can end
// the quoted string, the line or the section, and a cut falls between two
// characters, never inside one or inside a doubled pair.
TEST(InfString, QuotesPercentsAndControlCharacters) {
  // The limit counts bytes of the result, terminator not included. Quotes and percent signs are
  // doubled and count as two: in "ab%" with limit 4 the pair just fits, in the quote case with
  // limit 3 it does not. A control character becomes one space, so CR LF gives two. Writing stops
  // at the first character that does not fit: the four-byte symbol exceeds 3, and the "!" after it
  // is not written either, though it would fit.
  const struct {
    const char* text;
    std::size_t limit;
    const char* want;
  } cases[] = {
      {"Test Gadget", 1023, "Test Gadget"},
      {"x\"\r\n[Version]\r\nSignature=\"$Windows NT$\"", 1023, "x\"\"  [Version]  Signature=\"\"$Windows NT$\"\""},
      {"100% %DeviceName%", 1023, "100%% %%DeviceName%%"},
      {"a\tb\x01\x1F\x7F c", 1023, "a b    c"},
      {"ab\"", 3, "ab"},  // the doubled quote does not fit: neither half is written
      {"ab%", 4, "ab%%"},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
      {"\xF0\x9F\x94\x8C!", 3, ""},
      {"Ger\xC3\xA4t", 1023, "Ger\xC3\xA4t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(inf_string(c.text, c.limit), c.want);
  }
}

using tarn_test::occurrences;

TEST_F(Prepare, NamesCannotReshapeTheInf) {
  // The text tries what could break out of a quoted string: it closes the quote, starts a new
  // line, opens a second [Version] section and names a string token between percent signs.
  std::string name = "x\"\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\n%DeviceName%";
  device.desc = name.data();
  options.vendor_name = const_cast<char*>("ACME \"100%\"\nInc.");
  ASSERT_EQ(prepare(&options).result, TARN_SUCCESS);
  std::string text = inf();
  // The CR LF pairs show as two spaces, the quotes and percent signs as doubled, and the whole
  // value stays on its one line.
  EXPECT_EQ(inf_value(text, "DeviceName"), "\"x\"\"  [Version]  Signature=\"\"$Windows NT$\"\"  %%DeviceName%%\"");
  EXPECT_EQ(inf_value(text, "VendorName"), "\"ACME \"\"100%%\"\" Inc.\"");
  const resource* tpl = find_template("winusb.inf.in");
  ASSERT_NE(tpl, nullptr);
  // Built with an explicit size because the template is a block of bytes, not a terminated string.
  const std::string templated(reinterpret_cast<const char*>(tpl->data), tpl->size);
  // The INF must have as many lines as its template. Any line break that got through from a name
  // would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(templated.begin(), templated.end(), '\n'));
  // Looks for the section name at the start of a line: the one inside the quoted name is harmless
  // and must not count.
  EXPECT_EQ(occurrences(text, "\n[Version]"), 1u);
}

// A description longer than its buffer keeps whole characters: 600 "é" are
// 1200 bytes, of which 511 characters (1022 bytes) fit.
TEST_F(Prepare, LongNamesAreCutBetweenCharacters) {
  std::string name;
  for (int i = 0; i < 600; ++i) name += "\xC3\xA9";
  // A 512th character would bring the value to 1024 bytes. The closing quote belongs to the
  // template, so it must still follow the cut value.
  std::string quoted_cut(1, '"');
  for (int i = 0; i < 511; ++i) quoted_cut += "\xC3\xA9";
  quoted_cut += '"';
  device.desc = name.data();
  ASSERT_EQ(prepare(&options).result, TARN_SUCCESS);
  EXPECT_EQ(inf_value(inf(), "DeviceName"), quoted_cut);
}

// The expected texts are strings built at run time because the dates in them depend on the
// machine's time zone.
struct type_case {
  int requested;
  const char* first_bytes;
  std::string driver_ver;
  std::string display_name_part;  // empty: none to look for
};

TEST_F(Prepare, EachDriverTypeGetsItsTemplateVersionAndDate) {
  const type_case cases[] = {
      {TARN_DRIVER_WINUSB, "\xFF\xFE\x3B\x00", winusb_date() + ", 6.1.7600.16385",
       "WinUSB - Kernel Driver " + winusb_date() + " 6.1.7600.16385"},
      {TARN_DRIVER_LIBUSB0, "\xFF\xFE\x3B\x00", local_date(2024, 2, 22, 4, 32, 50) + ", 1.4.0.0",
       "libusb-win32 - Kernel Driver " + local_date(2024, 2, 22, 4, 32, 50) + " 1.4.0.0"},
      {TARN_DRIVER_LIBUSBK, "\xFF\xFE\xFF\xFE", local_date(2026, 11, 28, 0, 27, 2) + ", 3.1.0.0",
       "libusbK USB Driver " + local_date(2026, 11, 28, 0, 27, 2) + " - 3.1.0.0"},
      {TARN_DRIVER_USBSER, "\xFF\xFE\x3B\x00", today() + ", 1.0.0.0", ""},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.requested);
    options.driver_type = c.requested;
    options.skip_cat = 1;
    run r = prepare(&options);
    ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(fs::path(dest) / "usb_device.inf").substr(0, 4), std::string(c.first_bytes, 4));
    std::string text = inf();
    EXPECT_EQ(inf_value(text, "DriverVer"), c.driver_ver);
    if (!c.display_name_part.empty()) {
      EXPECT_NE(text.find(c.display_name_part), std::string::npos) << c.display_name_part;
    }
    EXPECT_EQ(inf_value(text, "DeviceID"), "\"VID_1234&PID_5678\"");
  }
}

#if !defined(_WIN32)
// The fallback to WinUSB keeps WinUSB's version record as it is: nothing read
// yet in this process gives 0.0.0.0 and today's date.
TEST_F(Prepare, UnavailableTypesArePreparedAsWinUsb) {
  struct {
    const char* native;
    int requested;
  } cases[] = {{"amd64", TARN_DRIVER_CUSTOM}, {"arm64", TARN_DRIVER_LIBUSBK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.native);
    std::memset(payload_versions, 0, sizeof payload_versions);
    configure({{"machine", {{"native", c.native}, {"process", c.native}}}});
    options.driver_type = c.requested;
    run r = prepare(&options);
    ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
    EXPECT_EQ(r.err, "libtarn:warning [tarn_prepare_driver] unsupported or no driver type specified, will use WinUSB\n" +
                         unsignable_warning());
    std::string text = inf();
    EXPECT_EQ(text.substr(0, 18), "; usb_device.inf\r\n");
    EXPECT_NE(text.find("Include = winusb.inf"), std::string::npos);
    EXPECT_EQ(inf_value(text, "DriverVer"), today() + ", 0.0.0.0");
  }
}

// The five libusbK values are set by a libusb-win32 preparation with libusbK
// available, and stay for the rest of the process.
TEST_F(Prepare, LibusbKDllsJoinTheLibusb0PackageWhereLibusbKExists) {
  // Three preparations whose order is the point: arm64 without libusbK, amd64 with it, arm64
  // again. The first must find the values empty, which SetUp provides, the second fills them, and
  // the third shows that they remain.
  options.driver_type = TARN_DRIVER_LIBUSB0;
  configure({{"machine", {{"native", "arm64"}, {"process", "arm64"}}}});
  run r = prepare(&options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_EQ(r.out.find("K driver available"), std::string::npos);
  std::string text = inf();
  EXPECT_EQ(text.find("libusbk"), std::string::npos);
  // The spaces before the line end are what stays of the line when the libusbK tokens expand to
  // nothing.
  EXPECT_NE(text.find("libusb0.dll, libusb0_x86.dll    \r\n"), std::string::npos);

  configure({{"machine", {{"native", "amd64"}, {"process", "amd64"}}}});
  r = prepare(&options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_NE(r.out.find("libtarn:info [tarn_prepare_driver] K driver available - adding the libusbK DLLs to the "
                       "libusb-win32 inf\n"),
            std::string::npos);
  text = inf();
  EXPECT_NE(text.find("libusb0.dll, libusb0_x86.dll , libusbk.dll , libusbk_x86.dll\r\n"), std::string::npos);
  EXPECT_NE(text.find("libusbk.dll     = 1,amd64"), std::string::npos);

  configure({{"machine", {{"native", "arm64"}, {"process", "arm64"}}}});
  r = prepare(&options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_EQ(r.out.find("K driver available"), std::string::npos);
  // No message was logged this time, yet the DLLs are listed: the tokens still hold the values
  // from the second call.
  EXPECT_NE(inf().find("libusb0.dll, libusb0_x86.dll , libusbk.dll , libusbk_x86.dll\r\n"), std::string::npos);
}
#endif

TEST_F(Prepare, InfNameDirectoriesAreDropped) {
  const std::string elsewhere = utf8(dir.path() / "out");
  // The directory in the name does not exist, and the check at the end confirms that it is not
  // created. The last part of the name is all that counts for a built-in template.
  const std::string name = elsewhere + "\\my.inf";
  run r = prepare(dest.c_str(), name.c_str(), &options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_NE(r.out.find("Successfully created '" + inf_path("my.inf") + "'"), std::string::npos);
  EXPECT_EQ(inf_value(inf("my.inf"), "CatalogFile"), "my.cat");
  EXPECT_EQ(inf("my.inf").substr(0, 10), "; my.inf\r\n");
  EXPECT_FALSE(fs::exists(elsewhere));

  // Mixes both separators: the name starts after the last one, whichever kind it is, so "a\b" is
  // dropped with the rest.
  const std::string slashed = elsewhere + "/a\\b/other.inf";
  ASSERT_EQ(prepare(dest.c_str(), slashed.c_str(), &options).result, TARN_SUCCESS);
  EXPECT_EQ(inf_value(inf("other.inf"), "CatalogFile"), "other.cat");
}

TEST_F(Prepare, ExternalTemplateIsReadFromItsPath) {
  const fs::path tpl = dir.path() / "tpl";
  fs::create_directories(tpl);
  // The description carries characters beyond ASCII and beyond the BMP.
  std::strcpy(desc, "Ger\xC3\xA4t \xE2\x9C\x93 \xF0\x9F\x94\x8C");
  // Four known tokens and one unknown. The unknown one must come through unchanged, with both its
  // delimiters.
  write_file(tpl / "custom.inf", "#DEVICE_DESCRIPTION#|#DEVICE_HARDWARE_ID#|#INF_FILENAME#|#CAT_FILENAME#|#NOT_A_TOKEN#\r\n");
  options.external_inf = 1;
  const std::string name = utf8(tpl / "custom.inf");
  run r = prepare(dest.c_str(), name.c_str(), &options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  const std::string want = "Ger\xC3\xA4t \xE2\x9C\x93 \xF0\x9F\x94\x8C|VID_1234&PID_5678|custom.inf|custom.cat|#NOT_A_TOKEN#\r\n";
  // The expected bytes are put together from a UTF-16 literal without any converter, so that an
  // error shared by the conversion functions could not hide. The last symbol lies beyond the BMP
  // and takes two units, D83D DD0C, stored as 3D D8 0C DD.
  std::string expected_bytes = "\xFF\xFE";
  const char16_t* units = u"Ger\u00E4t \u2713 \U0001F50C|VID_1234&PID_5678|custom.inf|custom.cat|#NOT_A_TOKEN#\r\n";
  for (const char16_t* u = units; *u; ++u) {
    expected_bytes += static_cast<char>(*u & 0xFF);
    expected_bytes += static_cast<char>(*u >> 8);
  }
  EXPECT_EQ(read_file(fs::path(dest) / "custom.inf"), expected_bytes);
  EXPECT_EQ(inf("custom.inf"), want);
  EXPECT_EQ(read_file(tpl / "custom.inf").substr(0, 4), "#DEV");  // the template itself is left alone
}

TEST_F(Prepare, WithoutAPathThePackageGoesToTemp) {
  const fs::path temp = dir.path() / "temp";
  fs::create_directories(temp);
#if defined(_WIN32)
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TEMP"), temp.wstring().c_str()));
#else
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TEMP"), temp.u16string().c_str()));
#endif
  // TEMP is set back straight after the call and before the first assertion, so that a failure
  // cannot leave later host tests with this test's directory.
  run r = prepare(nullptr, "usb_device.inf", &options);
#if !defined(_WIN32)
  SetEnvironmentVariableW(WIDE("TEMP"), WIDE("-"));
  ::unsetenv("TEMP");
#endif
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  // Looks at the first line of the output alone; the extraction and INF lines follow it.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "libtarn:info [tarn_prepare_driver] No path provided - extracting to '" + utf8(temp) + "'\n");
  EXPECT_TRUE(fs::exists(temp / "usb_device.inf"));
  EXPECT_TRUE(fs::exists(temp / "x86" / "winusbcoinstaller2.dll"));
}

struct failure_case {
  const char* name;
  int result;
  const char* err;  // exact, "DEST" stands for the destination
};

TEST_F(Prepare, ArgumentFailures) {
  const std::string short_name = "inf";
  struct call {
    failure_case expect;
    bool no_device;
    const char* inf_name;
    int driver_type;
    bool no_desc;
  } cases[] = {
      {{"no device", TARN_ERR_INVALID_PARAM, "libtarn:error [tarn_prepare_driver] One of the required parameter is NULL\n"},
       true, "usb_device.inf", 0, false},
      {{"no inf name", TARN_ERR_INVALID_PARAM, "libtarn:error [tarn_prepare_driver] One of the required parameter is NULL\n"},
       false, nullptr, 0, false},
      {{"upper-case extension", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] Inf name provided must have a '.inf' extension\n"},
       false, "C:\\out\\My.INF", 0, false},
      {{"extension only in the directory", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] Inf name provided must have a '.inf' extension\n"},
       false, "x.inf\\name", 0, false},
      {{"too short", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] Inf name provided must have a '.inf' extension\n"},
       false, "inf", 0, false},
      {{"device name con", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] 'con.inf' is a Windows device name, not a file name: choose another inf name\n"},
       false, "con.inf", 0, false},
      {{"device name in any case", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] 'NuL.inf' is a Windows device name, not a file name: choose another inf name\n"},
       false, "C:\\out\\NuL.inf", 0, false},
      {{"device name with more extensions", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] 'lpt9.tar.inf' is a Windows device name, not a file name: choose another inf name\n"},
       false, "lpt9.tar.inf", 0, false},
      {{"device name with blanks before the dot", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] 'com1 .inf' is a Windows device name, not a file name: choose another inf name\n"},
       false, "com1 .inf", 0, false},
      {{"device name aux", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] 'Aux.inf' is a Windows device name, not a file name: choose another inf name\n"},
       false, "Aux.inf", 0, false},
      {{"device name prn", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] 'prn.inf' is a Windows device name, not a file name: choose another inf name\n"},
       false, "prn.inf", 0, false},
      {{"type 5", TARN_ERR_INVALID_PARAM, "libtarn:error [tarn_prepare_driver] Program assertion failed - Unknown driver type\n"},
       false, "usb_device.inf", 5, false},
      {{"type -1", TARN_ERR_INVALID_PARAM, "libtarn:error [tarn_prepare_driver] Program assertion failed - Unknown driver type\n"},
       false, "usb_device.inf", -1, false},
      {{"no description", TARN_ERR_INVALID_PARAM,
        "libtarn:error [tarn_prepare_driver] No device ID was given for the device - aborting\n"},
       false, "usb_device.inf", 0, true},
  };
  for (const call& c : cases) {
    SCOPED_TRACE(c.expect.name);
    fs::remove_all(dest);
    options.driver_type = c.driver_type;
    device.desc = c.no_desc ? nullptr : desc;
    run r{};
    package_test::captured out = capture([&] {
      r.result = tarn_prepare_driver(c.no_device ? nullptr : &device, dest.c_str(), c.inf_name, &options);
    });
    EXPECT_EQ(r.result, c.expect.result);
    EXPECT_EQ(out.err, c.expect.err);
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(fs::exists(fs::path(dest) / "x86")) << "nothing is extracted";
    EXPECT_FALSE(lock_is_held());
  }
}

// Names that only look like devices are file names.
TEST_F(Prepare, NamesNearDeviceNamesArePrepared) {
  options.skip_cat = 1;
  for (const char* name : {"com0.inf", "com10.inf", "lpt.inf", "console.inf", "nul_.inf", "xcon.inf"}) {
    SCOPED_TRACE(name);
    run r = prepare(dest.c_str(), name, &options);
    EXPECT_EQ(r.result, TARN_SUCCESS) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(dest) / name));
  }
}

TEST_F(Prepare, LockedPreparationIsRefusedAtOnce) {
  // The same thread owns this mutex, so a wait on it would succeed at once. The refusal therefore
  // has to rest on the name already existing, and not on waiting for ownership.
  HANDLE other = CreateMutexA(nullptr, TRUE, "Global\\tarn_prepare_driver");
  ASSERT_NE(other, nullptr);
  run r = prepare(&options);
  EXPECT_EQ(r.result, TARN_ERR_BUSY);
  // A busy result is reported through the return value alone, without a log line.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(fs::exists(dest));
  // Closing the last handle removes the name, and the next call goes through.
  CloseHandle(other);
  EXPECT_EQ(prepare(&options).result, TARN_SUCCESS);
}

TEST_F(Prepare, InfPathLengthLimit) {
  // The destination is short enough for the payload; with the name it is not.
  const std::string long_dest = utf8(dir.path()) + "/" + std::string(200 - utf8(dir.path()).size() - 1, 'd');
  ASSERT_EQ(long_dest.size(), 200u);
  // With the separator the full path is 200 + 1 + 58 = 259 characters, the most a 260-byte buffer
  // holds beside its terminator. One more "n" makes 260 and must fail.
  const std::string fits = std::string(54, 'n') + ".inf";   // 200 + 58 = 258
  const std::string too_long = std::string(55, 'n') + ".inf";  // 259
  run r = prepare(long_dest.c_str(), too_long.c_str(), &options);
  EXPECT_EQ(r.result, TARN_ERR_RESOURCE);
  EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] Qualified path for inf file is too long: '" + long_dest + "\\" +
                       too_long + "\n");
  // The payload's longest path is 200 + 38 characters and fits, so the call fails after extraction
  // and leaves those files behind.
  EXPECT_TRUE(fs::exists(fs::path(long_dest) / "x86")) << "the payload was written before";
  EXPECT_FALSE(lock_is_held());

  // Prepares again into the same destination, which also shows that the failed call does not stand
  // in the way of a later one.
  r = prepare(long_dest.c_str(), fits.c_str(), &options);
  EXPECT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_TRUE(fs::exists(fs::path(long_dest) / fits));
}

TEST_F(Prepare, FileFailures) {
  // An external template that does not exist, or whose folder does not:
  // said before anything is written.
  options.external_inf = 1;
  for (const fs::path& missing_path : {dir.path() / "missing.inf", dir.path() / "nodir" / "missing.inf"}) {
    const std::string missing = utf8(missing_path);
    run r = prepare(dest.c_str(), missing.c_str(), &options);
    EXPECT_EQ(r.result, TARN_ERR_NOT_FOUND);
    EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] The external inf template '" + missing + "' does not exist\n");
    EXPECT_FALSE(fs::exists(dest));
  }

  // An INF that cannot be created: a directory stands in its place.
  options.external_inf = 0;
  fs::create_directories(fs::path(dest) / "usb_device.inf");
  run r = prepare(&options);
  EXPECT_EQ(r.result, TARN_ERR_ACCESS);
  EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] Failed to create file: " + inf_path() + "\n");
  EXPECT_FALSE(lock_is_held());
}

// `n` bytes of a fixed pseudo-random sequence: every byte value, NULs included.
std::string arbitrary_bytes(std::size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so the bytes are the same with any
  // standard library and a failure can be repeated.
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t word = generator();
    // Takes a word apart into four bytes, low byte first. The second condition stops inside the
    // last word when n is not a multiple of 4.
    for (std::size_t k = 0; k < 4 && i + k < n; ++k) bytes[i + k] = static_cast<char>((word >> (8 * k)) & 0xFF);
  }
  return bytes;
}

// What the INF holds for an expanded text: FF FE, then the text as the
// platform converts UTF-8 to UTF-16LE (ill-formed bytes become U+FFFD).
std::string inf_bytes_of(const std::string& text) {
  // Asks for the number of units first, then converts into a buffer of that size. The length is
  // passed in, so NULs in the text are converted like other characters and no terminator is added.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::vector<WCHAR> units(static_cast<std::size_t>(n));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(), n), n);
  // Two bytes for the mark and two per unit, which is why the offsets below start at 2 and 3.
  std::string bytes(2 + 2 * units.size(), '\0');
  bytes[0] = '\xFF';
  bytes[1] = '\xFE';
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 + 2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[3 + 2 * i] = static_cast<char>((units[i] >> 8) & 0xFF);
  }
  return bytes;
}

// Where two long texts part, for a message that does not print them whole.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Equal texts give an empty string, which the caller compares with "". If one text is the
  // beginning of the other, the position reported is the length of the shorter one.
  if (at == got.size() && at == want.size()) return "";
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
         std::to_string(at);
}

// Puts at `path` something that is there but cannot be opened for reading.
// Windows: a file another handle holds without sharing. Host: the template is
// opened by the C library, which no fault of the emulated machine reaches, and
// a file without permissions is still read by root; a Unix-domain socket
// cannot be opened by anyone.
void make_unopenable(const fs::path& path, HANDLE* held) {
#if defined(_WIN32)
  // The file holds a valid template, so a failure can only come from opening it. The handle goes
  // to the caller, who closes it after the call.
  write_file(path, "#INF_FILENAME#\r\n");
  *held = CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(*held, INVALID_HANDLE_VALUE) << GetLastError();
#else
  *held = nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminator in the address. The structure starts zeroed, so
  // copying the bytes without their NUL is enough.
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  // Binding creates the socket's entry in the file system, and the entry stays after the
  // descriptor is closed.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(bound, 0);
#endif
}

// An external template is user input: whatever stands at its path, the call
// ends with its result and its log lines, and a template that expands writes
// exactly its expansion, however large or ill-formed.
TEST_F(Prepare, ExternalTemplateBadInput) {
  const bool elevated = IsUserAnAdmin() != FALSE;
  options.skip_cat = elevated ? 1 : 0;
  options.external_inf = 1;
  char vendor[] = "Vendor of Many Tokens, Inc.";  // longer than its token: the output grows
  options.vendor_name = vendor;

  std::string no_tokens = arbitrary_bytes(4u << 20, 17);
  for (char& b : no_tokens)
    if (b == '#') b = '\0';
  std::string tokens, tokens_expanded;
  while (tokens.size() < (512u << 10)) {
    tokens += "#DEVICE_MANUFACTURER#|#NOT_A_TOKEN#|##INF_FILENAME#\r\n";
    tokens_expanded += "Vendor of Many Tokens, Inc.|#NOT_A_TOKEN#|#tokens.inf\r\n";
  }
  const std::string empty_expansion = "#LK_COMMA#";  // empty unless libusbK joined a libusb-win32 package
  const std::string random = arbitrary_bytes(256u << 10, 4);
  for (const token_entry* t = inf_tokens; t->name; ++t)
    ASSERT_EQ(random.find(std::string("#") + t->name + "#"), std::string::npos) << "pick another seed";

  enum kind { file, directory, unopenable };
  const std::string could_not = "libtarn:error [tarn_prepare_driver] Could not tokenize inf file ";
  struct template_case {
    const char* name;  // the template's file name
    kind what;
    const std::string* bytes;     // the file's contents
    int result;
    std::string err;               // exact
    const std::string* expanded;  // the INF's text on success
  } cases[] = {
      {"empty.inf", file, nullptr, TARN_ERR_ACCESS, could_not + "(-160)\n", nullptr},
      // Expands to nothing: a failure like any other, its buffer released (LeakSanitizer tells).
      {"empty_expansion.inf", file, &empty_expansion, TARN_ERR_ACCESS, could_not + "(0)\n", nullptr},
      {"directory.inf", directory, nullptr, TARN_ERR_ACCESS, could_not + "(-1812)\n", nullptr},
      {"unopenable.inf", unopenable, nullptr, TARN_ERR_ACCESS, could_not + "(-1812)\n", nullptr},
      {"no_tokens.inf", file, &no_tokens, TARN_SUCCESS, "", &no_tokens},
      {"tokens.inf", file, &tokens, TARN_SUCCESS, "", &tokens_expanded},
      {"random.inf", file, &random, TARN_SUCCESS, "", &random},
  };
  const fs::path tpl = dir.path() / "tpl";
  fs::create_directories(tpl);
  for (const template_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    const fs::path path = tpl / c.name;
    HANDLE held = nullptr;
    if (c.what == file) write_file(path, c.bytes ? *c.bytes : "");
    if (c.what == directory) fs::create_directories(path);
    if (c.what == unopenable) make_unopenable(path, &held);

    run r = prepare(dest.c_str(), utf8(path).c_str(), &options);
    if (held) CloseHandle(held);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err + (c.expanded ? unsignable_warning() : ""));
    std::string out = "libtarn:info [extract_binaries] Successfully extracted driver files to '" + dest + "'\n";
    if (c.expanded) {
      out += "libtarn:info [tarn_prepare_driver] Successfully created '" + inf_path(c.name) + "'\n";
      if (elevated) out += "libtarn:info [tarn_prepare_driver] .cat generation disabled by user\n";
      EXPECT_EQ(first_difference(read_file(fs::path(dest) / c.name), inf_bytes_of(*c.expanded)), "");
    } else {
      EXPECT_FALSE(fs::exists(fs::path(dest) / c.name));
    }
    EXPECT_EQ(r.out, out);
    EXPECT_FALSE(lock_is_held());
  }
}

// A template that is the INF the call would write is refused before anything
// is written, whichever way its path is spelled.
TEST_F(Prepare, TemplateThatIsTheInfIsRefused) {
  fs::create_directories(dest);
  const std::string template_text = "#INF_FILENAME#\r\n";
  write_file(fs::path(dest) / "usb_device.inf", template_text);
  options.external_inf = 1;
  std::string upper_dest = dest;
  const std::size_t last = upper_dest.find_last_of("/\\");
  // Changes just the last part of the path, "pkg" to "PKG", and leaves the directories above it as
  // they are.
  for (std::size_t i = last + 1; i < upper_dest.size(); ++i) upper_dest[i] = static_cast<char>(std::toupper(upper_dest[i]));
  // Three spellings of one file: the plain one, one with "." and ".." in it, and a destination
  // that differs in case. Comparing the two path strings would miss the last two.
  const struct {
    std::string destination;
    std::string name;
  } cases[] = {
      {dest, dest + "\\usb_device.inf"},
      {dest, utf8(dir.path()) + "/pkg/./../pkg/usb_device.inf"},
      {upper_dest, dest + "/usb_device.inf"},  // Windows names are the same in any case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run r = prepare(c.destination.c_str(), c.name.c_str(), &options);
    EXPECT_EQ(r.result, TARN_ERR_INVALID_PARAM);
    EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] The template '" + c.name +
                         "' is the inf file to be written: choose another destination\n");
    EXPECT_EQ(r.out, "");
    // The template is still what the user wrote. Had the call gone on, the INF would have replaced
    // its own source.
    EXPECT_EQ(read_file(fs::path(dest) / "usb_device.inf"), template_text);
    EXPECT_FALSE(fs::exists(fs::path(dest) / "x86")) << "nothing is extracted";
    EXPECT_FALSE(lock_is_held());
  }
  // The same template written elsewhere is fine.
  const std::string other = utf8(dir.path() / "other");
  // Refusal depends on the place and not on the name: the INF here has the same file name as the
  // template but goes to another directory.
  run r = prepare(other.c_str(), (dest + "/usb_device.inf").c_str(), &options);
  ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
  EXPECT_EQ(from_utf16le(read_file(fs::path(other) / "usb_device.inf").substr(2)), "usb_device.inf\r\n");
}

// A destination that a path buffer cannot hold would be cut to another
// directory: it is refused before anything is made.
TEST_F(Prepare, DestinationOfAPathBufferOrMoreIsRefused) {
  const std::string base = utf8(dir.path()) + "/";
  // One character more than a path buffer of MAX_PATH holds beside its terminator. The message
  // must show the path whole, not as the buffer would have cut it.
  const std::string long_dest = base + std::string(MAX_PATH - base.size(), 'd');
  ASSERT_EQ(long_dest.size(), static_cast<std::size_t>(MAX_PATH));
  run r = prepare(long_dest.c_str(), "usb_device.inf", &options);
  EXPECT_EQ(r.result, TARN_ERR_RESOURCE);
  EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] Qualified path for inf file is too long: '" + long_dest +
                       "\\usb_device.inf\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "not even the cut directory is made";
  EXPECT_FALSE(lock_is_held());
}

#if !defined(_WIN32)
// A FIFO would block the read, and the preparation lock with it, until
// someone wrote to it: only a file on disk is a template.
TEST_F(Prepare, TemplateThatIsNoFileIsRefused) {
  const fs::path fifo = dir.path() / "fifo.inf";
  // A FIFO without a writer: opening it for reading would wait, so a call that does not look at
  // the file type first would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  options.external_inf = 1;
  run r = prepare(dest.c_str(), utf8(fifo).c_str(), &options);
  EXPECT_EQ(r.result, TARN_ERR_ACCESS);
  // Two lines for one failure: the tokenizer gives the reason and the preparation adds the general
  // message, with the same number as for a template that cannot be opened.
  EXPECT_EQ(r.err, "libtarn:error [tarn_tokenize_file] '" + utf8(fifo) +
                       "' is not a regular file\n"
                       "libtarn:error [tarn_prepare_driver] Could not tokenize inf file (-1812)\n");
  EXPECT_FALSE(fs::exists(fs::path(dest) / "fifo.inf"));
  EXPECT_FALSE(lock_is_held());
}

TEST_F(Prepare, MachineFailures) {
  // Version 6.0 is below what is supported. The call is refused before the destination is made.
  configure({{"windows", {{"major", 6}, {"minor", 0}, {"build", 6002}}}});
  run r = prepare(&options);
  EXPECT_EQ(r.result, TARN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] This version of Windows is no longer supported\n");
  EXPECT_FALSE(fs::exists(dest));

  configure({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}}, {"faults", {{"CreateMutexA", 5}}}});
  // The first call stored the version it detected. Without this reset the second would be refused
  // as 6.0 and would not reach the mutex.
  windows_version = -1;
  r = prepare(&options);
  EXPECT_EQ(r.result, TARN_ERR_RESOURCE);
  // A mutex that cannot be created gives its own result and, like a busy one, no log line.
  EXPECT_EQ(r.out + r.err, "");
}

// A write that does not reach the disk leaves no INF that looks complete:
// the call fails as for a file it could not create.
TEST_F(Prepare, InfThatCannotBeWrittenFails) {
  fs::create_directories(dest);
  // The INF can be opened through the link but not written, so the test reaches the write error
  // and not the creation error, although both end in the same message.
  fs::create_symlink("/dev/full", fs::path(dest) / "usb_device.inf");
  run r = prepare(&options);
  EXPECT_EQ(r.result, TARN_ERR_ACCESS);
  EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] Failed to create file: " + inf_path() + "\n");
  EXPECT_EQ(r.out.find("Successfully created '" + inf_path()), std::string::npos);
  // Checks the link itself, since its target /dev/full exists in any case.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dest) / "usb_device.inf"))) << "the cut INF goes";
}

TEST_F(Prepare, NoPathAndNoTemp) {
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TEMP"), nullptr));
  const char* host = std::getenv("TEMP");
  // Copies the value before the variable is removed, because the pointer from getenv may not stay
  // valid after that.
  std::string saved = host ? host : "";
  ::unsetenv("TEMP");
  run r = prepare(nullptr, "usb_device.inf", &options);
  SetEnvironmentVariableW(WIDE("TEMP"), WIDE("-"));
  // An unset variable and an empty one differ, so a variable that was not there is removed again
  // instead of being set to "".
  if (host) ::setenv("TEMP", saved.c_str(), 1); else ::unsetenv("TEMP");
  EXPECT_EQ(r.result, TARN_ERR_INVALID_PARAM);
  EXPECT_EQ(r.err, "libtarn:error [tarn_prepare_driver] No path provided and unable to use TEMP\n");
}
#endif

#if !defined(_WIN32)
// The lines one function wrote.
std::string lines_of(const std::string& text, const std::string& function) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Includes the newline in the line, so the pieces join up as they were. A last line without
    // one ends with the text.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    if (line.find("[" + function + "]") != std::string::npos) out += line;
    pos = end;
  }
  return out;
}

// How a catalog that cannot be made or signed counts: a warning before
// Windows 10 and with test signing, else the package's failure. The faults
// stop CreateCat at writing the file and SelfSignFile at making the key.
TEST_F(Prepare, CatalogOutcomesByVersionAndTestSigning) {
  // Version and test signing decide between warning and failure, and the fault decides which step
  // is reported. In the table an error result appears just where the major version is 10 and test
  // signing is off: TARN_ERR_CAT_MISSING when the catalog could not be made, TARN_ERR_UNSIGNED
  // when it could not be signed.
  struct outcome_case {
    int major, minor, build;
    bool test_signing;
    const char* fault;
    int result;
    const char* err;
  } cases[] = {
      {6, 1, 7601, false, "CryptCATPersistStore", TARN_SUCCESS, "libtarn:warning [tarn_prepare_driver] Could not create cat file\n"},
      {6, 3, 9600, false, "CryptCATPersistStore", TARN_SUCCESS, "libtarn:warning [tarn_prepare_driver] Could not create cat file\n"},
      {10, 0, 19045, false, "CryptCATPersistStore", TARN_ERR_CAT_MISSING, "libtarn:error [tarn_prepare_driver] Could not create cat file\n"},
      {10, 0, 19045, true, "CryptCATPersistStore", TARN_SUCCESS, "libtarn:warning [tarn_prepare_driver] Could not create cat file\n"},
      {10, 0, 22631, false, "CryptCATPersistStore", TARN_ERR_CAT_MISSING, "libtarn:error [tarn_prepare_driver] Could not create cat file\n"},
      {6, 1, 7601, false, "CryptGenKey", TARN_SUCCESS, "libtarn:warning [tarn_prepare_driver] Could not sign cat file\n"},
      {6, 3, 9600, true, "CryptGenKey", TARN_SUCCESS, "libtarn:warning [tarn_prepare_driver] Could not sign cat file\n"},
      {10, 0, 19045, false, "CryptGenKey", TARN_ERR_UNSIGNED, "libtarn:error [tarn_prepare_driver] Could not sign cat file\n"},
      {10, 0, 19045, true, "CryptGenKey", TARN_SUCCESS, "libtarn:warning [tarn_prepare_driver] Could not sign cat file\n"},
      {10, 0, 22631, false, "CryptGenKey", TARN_ERR_UNSIGNED, "libtarn:error [tarn_prepare_driver] Could not sign cat file\n"},
  };
  for (const outcome_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.build) +
                 (c.test_signing ? " test signing " : " ") + c.fault);
    fs::remove_all(dest);
    configure({{"user", {{"elevated", true}}},
               {"windows", {{"major", c.major}, {"minor", c.minor}, {"build", c.build}}},
               {"test_signing", c.test_signing},
               {"faults", {{c.fault, 5}}}});
    // Makes the call detect the version configured for this case instead of keeping the previous
    // one.
    windows_version = -1;
    run r = prepare(&options);
    EXPECT_EQ(r.result, c.result);
    // Filters the output by function because the catalog and signing functions may log lines of
    // their own about the fault.
    EXPECT_EQ(lines_of(r.err, "tarn_prepare_driver"), c.err);
    EXPECT_EQ(lines_of(r.out, "tarn_prepare_driver"),
              "libtarn:info [tarn_prepare_driver] Successfully created '" + inf_path() +
                  "'\n"
                  "libtarn:info [tarn_prepare_driver] Creating and self-signing a .cat file...\n"
                  "libtarn:info [tarn_prepare_driver] Test signing is: " +
                  (c.test_signing ? "Enabled" : "Disabled") + "\n");
    EXPECT_TRUE(fs::exists(fs::path(dest) / "usb_device.inf")) << "the INF stays";
    // A failed signing must not leave its temporary key container on the machine.
    EXPECT_TRUE(signing_test::no_key_container_left());
    EXPECT_FALSE(lock_is_held());
    // Takes the fault back, so that the next case meets its own fault and not this one as well.
    configure({{"faults", {{c.fault, nullptr}}}, {"test_signing", false}});
  }
}

// Signing needs an options record whose skip_signing is clear; skip_cat
// (and no elevation, above) leaves the catalog out.
TEST_F(Prepare, CatalogWithoutSigning) {
  configure({{"user", {{"elevated", true}}}});
  struct {
    const char* name;
    bool with_options;
    int skip_cat, skip_signing;
    bool cat;
    const char* last_line;
  } cases[] = {
      {"no options record", false, 0, 0, true, "libtarn:info [tarn_prepare_driver] Test signing is: Disabled\n"},
      {"skip_signing", true, 0, 1, true, "libtarn:info [tarn_prepare_driver] Test signing is: Disabled\n"},
      {"skip_cat", true, 1, 0, false, "libtarn:info [tarn_prepare_driver] .cat generation disabled by user\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    options = tarn_prepare_options{};
    options.skip_cat = c.skip_cat;
    options.skip_signing = c.skip_signing;
    // With a null options record the catalog is still made but not signed, the same outcome as
    // with skip_signing set.
    run r = prepare(c.with_options ? &options : nullptr);
    ASSERT_EQ(r.result, TARN_SUCCESS) << r.err;
    EXPECT_EQ(r.err, "");
    std::string mine = lines_of(r.out, "tarn_prepare_driver");
    // The text ends in a newline, so the search starts before it and finds the end of the line
    // above. With a single line the search finds nothing, npos + 1 wraps to 0 and the whole text
    // is taken.
    EXPECT_EQ(mine.substr(mine.rfind('\n', mine.size() - 2) + 1), c.last_line);
    // No output from the signing function shows that it was not run, while the catalog's presence
    // is checked on its own.
    EXPECT_EQ(r.out.find("[SelfSignFile]"), std::string::npos);
    EXPECT_EQ(fs::exists(fs::path(dest) / "usb_device.cat"), c.cat);
    EXPECT_EQ(inf_value(inf(), "DeviceID"), "\"VID_1234&PID_5678\"");
  }
}
#endif

// The catalog list: pieces between runs of CR and LF, trimmed, without
// empty pieces and comments, at most 16.
TEST(CatalogList, SplitsTrimsAndSkips) {
  // Line ends in several orders, a line of blanks, an indented comment and a last "#" without a
  // newline. Trimming must come before the comment check, or the indented one would pass as a
  // name, while the blank inside "c d.dll" has to stay.
  std::string text = "# comment\r\n\r\n  a.dll \t\n\n\rb.sys\r\n   \n  # indented comment\nc d.dll\n#";
  testing::internal::CaptureStderr();
  std::vector<const char*> names = cat_list_entries(text.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_STREQ(names[0], "a.dll");
  EXPECT_STREQ(names[1], "b.sys");
  EXPECT_STREQ(names[2], "c d.dll");
}

TEST(CatalogList, SixteenNamesAtMost) {
  // The limit from three sides: exactly full, one too many and several too many. The text has a
  // comment at the top and after each name, so the case of 16 also shows that comments do not use
  // up places.
  for (int count : {16, 17, 20}) {
    SCOPED_TRACE(count);
    std::string text = "# header\n";
    for (int i = 0; i < count; ++i) {
      text += 'f';
      text += std::to_string(i);
      text += ".dll\r\n# between\r\n";
    }
    testing::internal::CaptureStderr();
    std::vector<const char*> names = cat_list_entries(text.data());
    // One warning is expected however many names are left over, for 20 the same as for 17.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              count > 16 ? "libtarn:warning [tarn_prepare_driver] More than 16 cat entries - ignoring the rest\n" : "");
    // Has to hold before the last entry is read by its index. The first 16 names are kept, so that
    // entry is f15.dll.
    ASSERT_EQ(names.size(), 16u);
    EXPECT_STREQ(names[15], "f15.dll");
  }
}

}  // namespace
