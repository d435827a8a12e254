#include "core/crypto/der.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace emu::der {

namespace {

void put_length(bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::uint8_t digits[sizeof(std::size_t)];
  std::size_t count = 0;
  for (std::size_t v = n; v; v >>= 8) digits[count++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count) out.push_back(digits[--count]);
}

void put_base128(bytes& out, std::uint64_t v) {
  std::uint8_t digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(digits[--count] | 0x80));
  out.push_back(digits[0]);
}

}  // namespace

void append(bytes& to, const bytes& from) {
  std::size_t at = to.size();
  to.resize(at + from.size());
  if (!from.empty()) std::memcpy(&to[at], from.data(), from.size());
}

bytes tlv(std::uint8_t tag, const std::uint8_t* data, std::size_t size) {
  bytes out;
  out.reserve(size + 6);
  out.push_back(tag);
  put_length(out, size);
  std::size_t at = out.size();
  out.resize(at + size);
  if (size) std::memcpy(&out[at], data, size);
  return out;
}

bytes tlv(std::uint8_t tag, const bytes& contents) { return tlv(tag, contents.data(), contents.size()); }

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) append(out, p);
  return out;
}

bytes sequence(std::initializer_list<bytes> items) { return tlv(sequence_tag, concat(items)); }

bytes set_of(std::vector<bytes> items) {
  // X.690 11.6: ordered as octet strings, the shorter one padded with zeros.
  std::sort(items.begin(), items.end(), [](const bytes& a, const bytes& b) {
    std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
      if (x != y) return x < y;
    }
    return false;
  });
  bytes contents;
  for (const bytes& item : items) append(contents, item);
  return tlv(set_tag, contents);
}

bytes oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::uint64_t value = 0;
  bool digit = false;
  for (std::size_t i = 0; i <= dotted.size(); ++i) {
    if (i == dotted.size() || dotted[i] == '.') {
      if (!digit) return {};
      arcs.push_back(value);
      value = 0;
      digit = false;
    } else if (dotted[i] >= '0' && dotted[i] <= '9' && value < (UINT64_MAX - 9) / 10) {
      value = value * 10 + std::uint64_t(dotted[i] - '0');
      digit = true;
    } else {
      return {};
    }
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return {};
  bytes contents;
  put_base128(contents, arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put_base128(contents, arcs[i]);
  return tlv(oid_tag, contents);
}

bytes integer(std::int64_t value) {
  std::uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (56 - 8 * i));
  std::size_t start = 0;
  // Drop leading octets that only repeat the sign.
  while (start < 7 && ((be[start] == 0x00 && !(be[start + 1] & 0x80)) || (be[start] == 0xFF && (be[start + 1] & 0x80))))
    ++start;
  return tlv(integer_tag, be + start, 8 - start);
}

bytes null() { return bytes{null_tag, 0}; }

bytes octet_string(const std::uint8_t* data, std::size_t size) { return tlv(octet_string_tag, data, size); }
bytes octet_string(const bytes& data) { return tlv(octet_string_tag, data); }

bytes bmp_string(std::u16string_view text) {
  bytes contents;
  contents.reserve(text.size() * 2);
  for (char16_t c : text) {
    contents.push_back(static_cast<std::uint8_t>(c >> 8));
    contents.push_back(static_cast<std::uint8_t>(c));
  }
  return tlv(bmp_string_tag, contents);
}

bytes utc_time(std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return tlv(utc_time_tag, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

bytes algorithm(std::string_view dotted) { return sequence({oid(dotted), null()}); }

std::size_t header_length(const std::uint8_t* data, std::size_t size, std::size_t* content_length) {
  if (size < 2) return 0;
  std::size_t n = data[1];
  std::size_t header = 2;
  if (n & 0x80) {
    std::size_t count = n & 0x7F;
    if (count == 0 || count > sizeof(std::size_t) || size < 2 + count) return 0;
    n = 0;
    for (std::size_t i = 0; i < count; ++i) n = (n << 8) | data[2 + i];
    header += count;
  }
  if (n > size - header) return 0;
  *content_length = n;
  return header;
}

}  // namespace emu::der
