// UTF-8 / UTF-16 conversions for the emulation's own use (the product goes
// through MultiByteToWideChar and WideCharToMultiByte).
#pragma once

#include <string>
#include <string_view>

#include <winnt.h>

namespace emu {

using wstring = std::u16string;

std::size_t wide_length(const WCHAR* text);
// Lone surrogates become U+FFFD; `had_lone_surrogate`, when given, says
// whether there was one.
std::string to_utf8(std::u16string_view text, bool* had_lone_surrogate = nullptr);
std::string to_utf8(const WCHAR* text);          // null gives ""
std::u16string to_wide(std::string_view utf8);   // invalid bytes become U+FFFD

// ASCII case-insensitive comparison, as Windows compares names.
bool iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

}  // namespace emu
