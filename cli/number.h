// Numbers on the command line read as the C runtime's strtol/strtoul with
// base 0 read them where long is 32 bits (Windows), but only whole: a value
// that is not all number, or does not fit the field it is for, is refused
// rather than cut into another device's ID. Linux's long is 64 bits, so the
// tool carries its own conversion to behave alike on both.
#pragma once

#include <cstdint>

namespace cli {

// The values a field takes. A sign is accepted only where the field is signed.
struct number_field {
  bool is_signed;
  int64_t min;
  int64_t max;
};

constexpr number_field u8_field{false, 0, UINT8_MAX};
constexpr number_field u16_field{false, 0, UINT16_MAX};
constexpr number_field u32_field{false, 0, UINT32_MAX};
constexpr number_field s32_field{true, INT32_MIN, INT32_MAX};

// Leading white space, a sign (signed fields only), then decimal, "0x"
// hexadecimal or leading-0 octal digits up to the end of the text. False
// when there are no digits, anything follows them, or the value is outside
// the field.
bool read_number(const char* text, const number_field& field, int64_t* value);

}  // namespace cli
