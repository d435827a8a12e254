// A small DER writer for the structures OpenSSL has no ready form for
// (catalog trust lists, Authenticode attributes, PKCS #7 v1.5 SignedData).
// Values are built bottom-up as complete encodings (tag, length, contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace emu::der {

using bytes = std::vector<std::uint8_t>;

enum Tag : std::uint8_t {
  integer_tag = 0x02,
  bit_string_tag = 0x03,
  octet_string_tag = 0x04,
  null_tag = 0x05,
  oid_tag = 0x06,
  ia5_string_tag = 0x16,
  utc_time_tag = 0x17,
  bmp_string_tag = 0x1E,
  sequence_tag = 0x30,
  set_tag = 0x31,
};

// Context-specific tags: [n] constructed (A0+n) or primitive (80+n).
constexpr std::uint8_t context(unsigned n, bool constructed) {
  return static_cast<std::uint8_t>((constructed ? 0xA0 : 0x80) | n);
}

bytes tlv(std::uint8_t tag, const bytes& contents);
bytes tlv(std::uint8_t tag, const std::uint8_t* data, std::size_t size);
bytes concat(std::initializer_list<bytes> parts);
void append(bytes& to, const bytes& from);

bytes sequence(std::initializer_list<bytes> items);
// SET OF: the encodings sorted as DER requires.
bytes set_of(std::vector<bytes> items);

// Dotted text "1.2.840..."; an empty result for malformed text.
bytes oid(std::string_view dotted);
bytes integer(std::int64_t value);
bytes null();
bytes octet_string(const std::uint8_t* data, std::size_t size);
bytes octet_string(const bytes& data);
// UTF-16 text as BMPString (big-endian, no terminator).
bytes bmp_string(std::u16string_view text);
bytes utc_time(std::time_t when);
// AlgorithmIdentifier with NULL parameters.
bytes algorithm(std::string_view dotted);

// The length of the tag and length octets of the encoding at `data`, or 0
// when they are malformed or run past `size`.
std::size_t header_length(const std::uint8_t* data, std::size_t size, std::size_t* content_length);

}  // namespace emu::der
