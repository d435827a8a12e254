// CoCreateGuid and StringFromGUID2.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/paths.h"
#include "tests/support/machine_fixture.h"

namespace {

// Checks that new GUIDs differ and carry the version and variant bits, and that a GUID's text form
// and buffer limit are right.
class GuidTest : public tarn_test::MachineTest {};

TEST_F(GuidTest, sAreRandomVersionFour) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  for (const GUID& g : {a, b}) {
    // The top four bits of Data3 hold the version.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The variant is the top two bits, binary 10.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
  }
}

TEST_F(GuidTest, TextIsBracedUpperCase) {
  const GUID g = {0xC689AAB8, 0x8E78, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
  WCHAR text[40];
  // The text has 38 characters, and the returned 39 includes the null.
  ASSERT_EQ(StringFromGUID2(g, text, 40), 39);
  EXPECT_EQ(wstring_t(text), tarn_test::wide(std::string("{C689AAB8-8E78-11D0-8C47-00C04FC295EE}")));
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
}

}  // namespace
