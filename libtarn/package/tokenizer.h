// Template expansion: tokens written between a start and an end delimiter
// ("#NAME#") are replaced by the values of a token table.
#pragma once

struct token_entry {
  const char* name;  // nullptr ends a table
  char value[1024];
};

// The 16 INF/catalog tokens, in their fixed order, then the end entry.
extern token_entry inf_tokens[17];

// Recursive expansion makes at most this many passes: a text that still
// holds tokens after the last one (a value leading back to its own token)
// fails with TOKENIZE_ERR_TOO_DEEP, the negated Windows code
// ERROR_CIRCULAR_DEPENDENCY, and `*out` then holds nothing.
inline constexpr int tokenize_max_passes = 16;
inline constexpr long TOKENIZE_ERR_TOO_DEEP = -1059;

// Output length, or a negative error: -160 (bad arguments, empty input), -8
// (out of memory), -1812 (template or file not found or unreadable),
// TARN_ERR_RESOURCE (file buffer), TOKENIZE_ERR_TOO_DEEP. On success `*out`
// is a malloc'ed NUL-terminated result the caller frees. A negative `length`
// takes the text up to its NUL; an empty text then returns 0, `*out` untouched.
long tokenize_buffer(const char* text, long length, char** out, const token_entry* tokens,
                     const char* start, const char* end, int recursive);
long tokenize_resource(const char* template_name, char** out, const token_entry* tokens,
                       const char* start, const char* end, int recursive);
long tarn_tokenize_file(const char* path, char** out, const token_entry* tokens,
                        const char* start, const char* end, int recursive);
