/*
 * Converts typed registry values between three forms: JSON, the RegData structure, and the byte
 * layouts of the wide and ANSI functions. Text types live in `strings` without terminators and the
 * other types in `binary`; terminators are added when bytes are made and removed when hex text is
 * read. reg_data_to_json uses the short JSON form where it can and otherwise writes type and hex,
 * taking the bytes from wide_bytes, so reg_data_from_json must split text by the same layout.
 */
#include "core/files/reg_data.h"

#include <cstring>

#include <winreg.h>

#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace emu {

namespace {

// Windows-1252 in 0x80..0x9F; 0 where the code page has no character (those
// bytes map to the C1 controls of the same value, as Windows does).
const char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Searches the table backwards, from character to byte. In 1252, U+20AC sits at index 0 and gives
// 0x80. Under another code page only ASCII survives.
char ansi_char(char16_t c, unsigned code_page) {
  if (c < 0x80) return static_cast<char>(c);
  if (code_page != 1252) return '?';
  if (c >= 0xA0 && c <= 0xFF) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    // A zero slot stands for the control character of the same value: U+0081 matches at i = 1 and
    // gives 0x81.
    if (cp1252_high[i] == c || (cp1252_high[i] == 0 && c == 0x80 + i)) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string to_ansi(std::u16string_view text) {
  unsigned code_page = machine().get<unsigned>("/machine/ansi_code_page", 1252);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character outside the Basic Multilingual Plane is one character.
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      out += '?';
      ++i;
      continue;
    }
    out += ansi_char(text[i], code_page);
  }
  return out;
}

RegData reg_data_from_json(const nlohmann::json& value, const std::string& where) {
  RegData data;
  if (value.is_string()) {
    data.type = REG_SZ;
    data.strings.push_back(to_wide(value.get<std::string>()));
  } else if (value.is_array()) {
    data.type = REG_MULTI_SZ;
    for (const auto& s : value) {
      if (!s.is_string()) machine().config_error(where, "a list of strings was expected");
      data.strings.push_back(to_wide(s.get<std::string>()));
    }
  } else if (value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0)) {
    unsigned long long n = value.get<unsigned long long>();
    if (n > 0xFFFFFFFFull) machine().config_error(where, "a 32-bit value was expected");
    data.type = REG_DWORD;
    DWORD d = static_cast<DWORD>(n);
    data.binary.resize(sizeof(d));
    std::memcpy(data.binary.data(), &d, sizeof(d));
  } else if (value.is_object() && value.contains("type") && value.at("type").is_number_unsigned() &&
             value.contains("hex") && value.at("hex").is_string()) {
    data.type = value.at("type").get<DWORD>();
    std::string hex = value.at("hex").get<std::string>();
    // Digits are taken in pairs below, so an odd count would leave half a byte.
    if (hex.size() % 2) machine().config_error(where, "an even number of hexadecimal digits was expected");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      std::size_t used = 0;
      unsigned long byte = 0;
      try {
        byte = std::stoul(hex.substr(i, 2), &used, 16);
      } catch (const std::exception&) {
        used = 0;
      }
      // stoul stops quietly at a bad digit: "1g" gives 1 with used = 1. Requiring 2 catches that,
      // and the handler's 0 covers pairs with no digit at all.
      if (used != 2) machine().config_error(where, "hexadecimal digits were expected");
      data.binary.push_back(static_cast<BYTE>(byte));
    }
    if (data.type == REG_SZ || data.type == REG_MULTI_SZ || data.type == REG_EXPAND_SZ) {
      // Texts are kept as UTF-16 bytes in this form.
      std::u16string all(data.binary.size() / 2, u'\0');
      std::memcpy(all.data(), data.binary.data(), all.size() * 2);
      data.binary.clear();
      std::size_t start = 0;
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == u'\0') {
          // An empty string ends the list. In "a\0b\0\0" the terminators at 1 and 3 close "a" and
          // "b"; the one at 4 equals start and stops the loop.
          if (i == start && data.type == REG_MULTI_SZ) break;
          data.strings.push_back(all.substr(start, i - start));
          start = i + 1;
          // A single text ends at its first terminator, and whatever follows is ignored.
          if (data.type != REG_MULTI_SZ) break;
        }
    }
  } else {
    machine().config_error(where, "a string, a list of strings or a 32-bit number was expected");
  }
  return data;
}

nlohmann::json reg_data_to_json(const RegData& data) {
  // The short forms carry no type, so they are used only where reading them back gives the same
  // type. REG_EXPAND_SZ, or a REG_DWORD whose size is not four bytes, falls through to hex.
  if (data.type == REG_SZ && data.strings.size() == 1) return to_utf8(data.strings[0]);
  if (data.type == REG_MULTI_SZ) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::u16string& s : data.strings) list.push_back(to_utf8(s));
    return list;
  }
  if (data.type == REG_DWORD && data.binary.size() == sizeof(DWORD)) {
    DWORD d = 0;
    std::memcpy(&d, data.binary.data(), sizeof d);
    return d;
  }
  std::vector<BYTE> bytes = wide_bytes(data);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : bytes) {
    // High half first: 0x2f becomes "2f", the order the reader expects.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return nlohmann::json{{"type", data.type}, {"hex", hex}};
}

std::vector<BYTE> wide_bytes(const RegData& data) {
  if (data.type != REG_SZ && data.type != REG_MULTI_SZ && data.type != REG_EXPAND_SZ) return data.binary;
  std::u16string all;
  for (const std::u16string& s : data.strings) {
    all += s;
    all += u'\0';
  }
  // The list "a", "b" becomes five characters, a 0 b 0 0, or ten bytes. An empty list is a single
  // terminator, which reads back as empty.
  if (data.type == REG_MULTI_SZ) all += u'\0';
  std::vector<BYTE> bytes(all.size() * sizeof(char16_t));
  std::memcpy(bytes.data(), all.data(), bytes.size());
  return bytes;
}

// Follows the layout of wide_bytes with one byte per character, so the list "a", "b" takes five
// bytes. Sizes must be worked out separately for each form.
std::vector<BYTE> ansi_bytes(const RegData& data) {
  if (data.type != REG_SZ && data.type != REG_MULTI_SZ && data.type != REG_EXPAND_SZ) return data.binary;
  std::string all;
  for (const std::u16string& s : data.strings) {
    all += to_ansi(s);
    all += '\0';
  }
  if (data.type == REG_MULTI_SZ) all += '\0';
  return std::vector<BYTE>(all.begin(), all.end());
}

}  // namespace emu
