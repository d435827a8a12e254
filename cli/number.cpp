#include "cli/number.h"

namespace cli {

namespace {

struct parsed_number {
  bool has_sign = false;
  bool negative = false;
  bool has_digits = false;
  bool overflow = false;  // the magnitude does not fit in 32 bits
  uint32_t magnitude = 0;
  const char* end = nullptr;  // the first character not taken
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
// character that does not fit.
parsed_number parse(const char* p) {
  parsed_number n;
  while (is_space(*p)) p++;
  if (*p == '+' || *p == '-') {
    n.has_sign = true;
    n.negative = *p++ == '-';
  }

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
    n.has_digits = true;
    value = value * base + static_cast<uint64_t>(digit_value(*p));
    if (value > UINT32_MAX) {
      n.overflow = true;
      value = UINT32_MAX;
    }
  }
  n.magnitude = static_cast<uint32_t>(value);
  n.end = p;
  return n;
}

}  // namespace

bool read_number(const char* text, const number_field& field, int64_t* value) {
  parsed_number n = parse(text);
  if (!n.has_digits || *n.end != '\0' || n.overflow || (n.has_sign && !field.is_signed)) return false;
  const int64_t v = n.negative ? -static_cast<int64_t>(n.magnitude) : static_cast<int64_t>(n.magnitude);
  if (v < field.min || v > field.max) return false;
  *value = v;
  return true;
}

}  // namespace cli
