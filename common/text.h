// UTF-8 <-> UTF-16 conversions and the ASCII text helpers every part uses:
// device IDs, file names and INF keys are ASCII, compared and lowered here
// without regard to case or locale.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32.h"

// New heap blocks, freed with free(); none (nullptr) on failure.
WCHAR* utf8_to_wide(const char* text);           // "" gives a new empty string
WCHAR* utf8_to_wide_nonempty(const char* text);  // "" gives none
char* wide_to_utf8(const WCHAR* text);           // text is never none

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using wide_ptr = std::unique_ptr<WCHAR, free_deleter>;
using utf8_ptr = std::unique_ptr<char, free_deleter>;

// Into a fixed buffer of `size` units: the units written including the
// terminator, or 0 when the text does not fit or cannot be converted (the
// system's last error says which).
int utf8_to_wide_buffer(const char* text, WCHAR* buffer, std::size_t size);
int wide_to_utf8_buffer(const WCHAR* text, char* buffer, std::size_t size);

// The first `length` bytes of `text` (no terminator needed) as UTF-16 in a
// new block, `*wide_length` units long, without a terminator; none when they
// cannot be converted.
wide_ptr utf8_to_wide_counted(const char* text, std::size_t length, std::size_t* wide_length);

// A text of the code page `code_page` (CP_ACP: the system's ANSI one, CP_UTF8)
// or a wide text as UTF-8; empty when it is empty or cannot be converted.
std::string code_page_to_utf8(UINT code_page, const char* text);
std::string wide_to_utf8_string(const WCHAR* text);

// Wide-string length (never the C library's wchar_t functions on WCHAR).
std::size_t wide_length(const WCHAR* text);

// ASCII case and comparisons.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
void ascii_lower(char* text);  // in place
void ascii_lower(WCHAR* text);
std::string ascii_lowered(std::string text);
// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// A copy of `text` in a new heap block (free()); none when out of memory.
char* copy_text(const char* text);

// The part of `path` after its last "\" or "/" (all of it when it has none).
const char* last_path_component(const char* path);
