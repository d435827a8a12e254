// Internals of tarn_prepare_driver that the tests reach directly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most file names a catalog list contributes; the INF makes one more.
inline constexpr unsigned max_cat_entries = 16;

// Splits an expanded catalog list in place into its file names: the pieces
// between runs of CR and LF, trimmed of blanks, without empty pieces and "#"
// comments, at most max_cat_entries (a warning names the cut). The names
// point into `list`.
std::vector<const char*> cat_list_entries(char* list);

// `text` as the value of a quoted INF string: quotes and percent signs
// doubled, line breaks and other control characters made spaces, so that no
// value ends its string, its line or its section. At most `limit` bytes, cut
// between two characters and never inside a doubled pair.
std::string inf_string(const char* text, std::size_t limit);
