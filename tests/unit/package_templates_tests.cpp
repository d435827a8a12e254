// The eight templates: how they are stored, and each one expanded with a
// fixed token set, compared byte for byte with an expected file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libtarn/package/resource_table.h"
#include "libtarn/package/tokenizer.h"
#include "tests/unit/package_test_support.h"

namespace {

using package_test::data_dir;
using package_test::read_file;

// Checks the templates in two states: as stored bytes, and after tokenize_resource has filled them
// in for one fixed device. The fixture works on its own copy of inf_tokens, clears each value and
// then sets those of the device. The LK tokens stay empty until set_libusbk_tokens is called, and
// that call is the whole difference between the plain libusb0 package and the one that also
// carries libusbK. Expanded text is compared with files under data/ byte for byte, so spaces left
// by empty tokens count too.
struct stored_case {
  const char* name;
  bool byte_order_mark;
  bool final_line_end;
  bool tabs;
};

const stored_case kTemplates[] = {
    {"winusb.inf.in", false, false, false}, {"libusb0.inf.in", false, true, false},
    {"libusbk.inf.in", true, true, true},   {"usbser.inf.in", false, true, false},
    {"winusb.cat.in", false, false, false}, {"libusb0.cat.in", false, false, false},
    {"libusbk.cat.in", false, false, false}, {"usbser.cat.in", false, true, false},
};

std::string template_bytes(const char* name) {
  const resource* r = find_template(name);
  // A fatal assertion cannot be used in a function that returns a value. A missing template gives
  // an empty string instead, and the caller's ASSERT_FALSE on empty ends the test.
  EXPECT_NE(r, nullptr) << name;
  return r ? std::string(reinterpret_cast<const char*>(r->data), static_cast<std::size_t>(r->size)) : "";
}

// Line ends, byte order mark and tabs survive only when the templates are
// stored as binary files; a converting checkout would break them.
TEST(Templates, AreAsciiWithCrLfLineEnds) {
  for (const auto& t : kTemplates) {
    SCOPED_TRACE(t.name);
    std::string b = template_bytes(t.name);
    ASSERT_FALSE(b.empty());
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(b.rfind(bom, 0) == 0, t.byte_order_mark);
    // The three bytes of the mark are all above 0x7F and would fail the ASCII check below.
    if (t.byte_order_mark) b.erase(0, bom.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
      // Without the cast, a byte of 0x80 or more could be a negative char and pass the ASSERT_LT.
      const unsigned char c = static_cast<unsigned char>(b[i]);
      ASSERT_LT(c, 0x80) << "non-ASCII byte at " << i;
      if (c == '\n') {
        ASSERT_TRUE(i > 0 && b[i - 1] == '\r') << "bare LF at " << i;
      }
      // Together with the LF check this makes CR and LF appear only as pairs. The bounds test
      // comes first, so a CR as the last byte fails without a read past the end.
      if (c == '\r') {
        ASSERT_TRUE(i + 1 < b.size() && b[i + 1] == '\n') << "bare CR at " << i;
      }
    }
    // The size test protects the subtraction, which would wrap around on a text shorter than two
    // bytes.
    EXPECT_EQ(b.size() >= 2 && b.compare(b.size() - 2, 2, "\r\n") == 0, t.final_line_end);
    EXPECT_EQ(b.find('\t') != std::string::npos, t.tabs);
  }
}

// The token values of one prepared device.
void set_token(token_entry* tokens, const char* name, const char* value) {
  // The table has no count; an entry with a null name ends it.
  for (token_entry* t = tokens; t->name; ++t) {
    if (std::strcmp(t->name, name) == 0) {
      // strncpy fills the rest of the range with zeros, so a short value leaves nothing of a
      // longer earlier one.
      std::strncpy(t->value, value, sizeof t->value - 1);
      return;
    }
  }
  // A misspelt or renamed token fails here instead of quietly expanding to nothing.
  ADD_FAILURE() << "no token " << name;
}

class TemplateExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies as many bytes as tokens_ has, so inf_tokens must be at least that large and its
    // null-named end must lie within the copy.
    std::memcpy(tokens_, inf_tokens, sizeof tokens_);
    // inf_tokens is shared by the process and may hold values from earlier work. Clearing them
    // makes the result depend only on what is set below.
    for (token_entry* t = tokens_; t->name; ++t) t->value[0] = '\0';
    set_token(tokens_, "INF_FILENAME", "usb_device.inf");
    set_token(tokens_, "CAT_FILENAME", "usb_device.cat");
    set_token(tokens_, "DEVICE_DESCRIPTION", "Test Device");
    set_token(tokens_, "DEVICE_HARDWARE_ID", "VID_1234&PID_5678");
    set_token(tokens_, "DEVICE_INTERFACE_GUID", "{4B1D9F2A-6C3E-4F58-9A7B-0C2D4E6F8A1B}");
    set_token(tokens_, "DEVICE_MANUFACTURER", "Acme Corp.");
    set_token(tokens_, "DRIVER_DATE", "06/02/2012");
    set_token(tokens_, "DRIVER_VERSION", "6.1.7600.16385");
    set_token(tokens_, "USE_DEVICE_INTERFACE_GUID", "AddDeviceInterfaceGUID");
    set_token(tokens_, "WDF_VERSION", "01011");
    set_token(tokens_, "KMDF_VERSION", "1.11");
  }

  void set_libusbk_tokens() {
    set_token(tokens_, "LK_COMMA", ",");
    set_token(tokens_, "LK_DLL", "libusbk.dll");
    set_token(tokens_, "LK_X86_DLL", "libusbk_x86.dll");
    set_token(tokens_, "LK_EQ_X86", "= 1,x86");
    set_token(tokens_, "LK_EQ_X64", "= 1,amd64");
  }

  std::string expand(const char* name) {
    char* out = nullptr;
    // The final 0 asks for a single pass, so token values are inserted as they are.
    long n = tokenize_resource(name, &out, tokens_, "#", "#", 0);
    EXPECT_GT(n, 0) << name;
    std::string text = n > 0 ? std::string(out, static_cast<std::size_t>(n)) : "";
    // The output buffer belongs to the caller. After a failure that left out null, free does
    // nothing.
    std::free(out);
    return text;
  }

  // SetUp fills eleven names and set_libusbk_tokens five more; with the null-named end that makes
  // 17.
  token_entry tokens_[17];
};

TEST_F(TemplateExpansion, GivesTheExpectedFiles) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"winusb.inf.in", "winusb.inf"}, {"libusb0.inf.in", "libusb0.inf"}, {"libusbk.inf.in", "libusbk.inf"},
      {"usbser.inf.in", "usbser.inf"}, {"winusb.cat.in", "winusb.cat"}, {"libusb0.cat.in", "libusb0.cat"},
      {"libusbk.cat.in", "libusbk.cat"}, {"usbser.cat.in", "usbser.cat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(expand(c.name) == read_file(data_dir() / c.expected)) << "differs from data/" << c.expected;
  }
}

TEST_F(TemplateExpansion, LibusbKTokensExtendTheLibusb0Package) {
  // Has to run before expand, which reads tokens_ at the time of the call.
  set_libusbk_tokens();
  EXPECT_TRUE(expand("libusb0.inf.in") == read_file(data_dir() / "libusb0_lk.inf"));
  EXPECT_TRUE(expand("libusb0.cat.in") == read_file(data_dir() / "libusb0_lk.cat"));
  EXPECT_NE(expand("libusb0.inf.in").find("\r\nlibusb0.dll, libusb0_x86.dll , libusbk.dll , libusbk_x86.dll\r\n"),
            std::string::npos);
}

TEST_F(TemplateExpansion, LinesThatMatterStandAsExpected) {
  const std::string winusb = expand("winusb.inf.in");
  for (const char* line : {"DeviceID   = \"VID_1234&PID_5678\"", "%DeviceName% = USB_Install, USB\\%DeviceID%",
                           "DriverVer   = 06/02/2012, 6.1.7600.16385",
                           "HKR,,CoInstallers32,0x00010000,\"WdfCoInstaller01011.dll,WdfCoInstaller\","
                           "\"WinUSBCoInstaller2.dll\""}) {
    // The line ends on both sides force a match of the whole line. A longer line that merely
    // contains the text does not count.
    EXPECT_NE(winusb.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
  }
  std::size_t count = 0;
  // Each search resumes one byte after the previous hit, and npos ends the loop before at is
  // incremented.
  for (std::size_t at = 0; (at = winusb.find("WdfCoInstaller01011.dll", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 4u);

  // Empty LK tokens leave their spaces behind.
  const std::string libusb0 = expand("libusb0.inf.in");
  EXPECT_NE(libusb0.find("libusb0_x86.dll = 1,x86\r\n \r\n"), std::string::npos);
  EXPECT_NE(libusb0.find("libusb0.dll     = 1,amd64\r\n     \r\nlibusb0_x86.dll = 1,x86\r\n"), std::string::npos);
  EXPECT_NE(libusb0.find("[libusb_files_dll]\r\nlibusb0.dll\r\n\r\n"), std::string::npos);
  // With the LK tokens set, this line ends in " , libusbk.dll , libusbk_x86.dll". With the two
  // commas and two names gone, its four spaces remain.
  EXPECT_NE(libusb0.find("[libusb_files_dll_x86]\r\nlibusb0.dll, libusb0_x86.dll    \r\n"), std::string::npos);
  EXPECT_NE(libusb0.find("[libusb_files_dll_wow64]\r\nlibusb0.dll, libusb0_x86.dll    \r\n"), std::string::npos);

  // The byte order mark has to stay in front of the text, directly before the first comment sign.
  EXPECT_EQ(expand("libusbk.inf.in").rfind("\xEF\xBB\xBF;", 0), 0u);
  EXPECT_EQ(expand("usbser.inf.in").rfind("; usb_device.inf\r\n", 0), 0u);
}

}  // namespace
