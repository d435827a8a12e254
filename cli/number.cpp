#include "cli/number.h"

namespace cli {

namespace {

struct parsed_number {
  bool negative = false;
  bool overflow = false;  // the magnitude does not fit in 32 bits
  uint32_t magnitude = 0;
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// White space, a sign, then digits of the base that the prefix selects
// ("0x"/"0X" hexadecimal, "0" octal, else decimal), up to the first
// character that does not fit. No digits gives 0.
parsed_number parse(const char* p) {
  parsed_number n;
  while (is_space(*p)) p++;
  if (*p == '+' || *p == '-') n.negative = *p++ == '-';

  uint32_t base = 10;
  if (p[0] == '0') {
    if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }

  uint64_t value = 0;
  for (; digit_value(*p) < static_cast<int>(base); p++) {
    value = value * base + static_cast<uint64_t>(digit_value(*p));
    if (value > UINT32_MAX) {
      n.overflow = true;
      value = UINT32_MAX;
    }
  }
  n.magnitude = static_cast<uint32_t>(value);
  return n;
}

}  // namespace

int32_t to_long32(const char* text) {
  parsed_number n = parse(text);
  if (n.negative) {
    if (n.overflow || n.magnitude > 0x80000000u) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(n.magnitude));
  }
  if (n.overflow || n.magnitude > 0x7FFFFFFFu) return INT32_MAX;
  return static_cast<int32_t>(n.magnitude);
}

uint32_t to_ulong32(const char* text) {
  parsed_number n = parse(text);
  if (n.overflow) return UINT32_MAX;
  return n.negative ? static_cast<uint32_t>(0u - n.magnitude) : n.magnitude;
}

}  // namespace cli
