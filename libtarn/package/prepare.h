// Internals of tarn_prepare_driver that the tests reach directly.
#pragma once

#include <vector>

// The most file names a catalog list contributes; the INF makes one more.
inline constexpr unsigned max_cat_entries = 16;

// Splits an expanded catalog list in place into its file names: the pieces
// between runs of CR and LF, trimmed of blanks, without empty pieces and "#"
// comments, at most max_cat_entries (a warning names the cut). The names
// point into `list`.
std::vector<const char*> cat_list_entries(char* list);
