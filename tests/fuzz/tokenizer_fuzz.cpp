// Fuzz target of the template tokenizer: tokenize_buffer on any bytes, with
// any of a few delimiter pairs, with and without recursion, and
// tarn_tokenize_file on the same bytes written to a file. Every result is
// checked against a plain reference expansion.
//
// Input: one control byte, then the text.
//   bits 0-1  delimiters: "#"/"#", "{{"/"}}", "<"/">", "#"/"##"
//   bit 2     recursive
//   bits 3-4  0: explicit length, 1: up to the first NUL (negative length),
//             2: through a file, 3: a path that is no file (directory, missing)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libtarn/package/tokenizer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tokenizer_fuzz: %s\n", what);
  std::abort();
}

struct delimiters {
  const char* start;
  const char* end;
};
const delimiters kDelimiters[] = {{"#", "#"}, {"{{", "}}"}, {"<", ">"}, {"#", "##"}};

// The table: the 16 template tokens with values that exercise the edges: empty
// values, delimiters inside values, a value leading back to its own token,
// a value filling its buffer.
token_entry tokens[17];

void init_tokens() {
  std::memcpy(tokens, inf_tokens, sizeof tokens);
  const char* values[16] = {
      "usb_device.inf", "usb_device.cat", "#DEVICE_DESCRIPTION#", "VID_1234&PID_5678", "{GUID}",
      "<INF_FILENAME>", "06/02/2012", "6.1.7600.16385", "#USE_DEVICE_INTERFACE_GUID#", "01011",
      "{{KMDF_VERSION}}", "", "##", "#LK_X86_DLL", "", nullptr,
  };
  for (int i = 0; i < 16; ++i) {
    if (values[i]) {
      std::strncpy(tokens[i].value, values[i], sizeof tokens[i].value - 1);
    } else {
      std::memset(tokens[i].value, 'v', sizeof tokens[i].value);  // no terminator
    }
  }
}

std::size_t value_length(const token_entry& t) {
  const void* nul = std::memchr(t.value, '\0', sizeof t.value);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - t.value) : sizeof t.value;
}

// The expansion written as plainly as possible. Returns false when a
// recursive expansion runs out of passes.
bool reference(std::string text, const delimiters& d, bool recursive, std::string* result, bool* empty_pass) {
  const std::string s = d.start, e = d.end;
  *empty_pass = false;
  for (int pass = 1;; ++pass) {
    std::string out;
    std::size_t pos = 0, replaced = 0;
    while (text.size() - pos > s.size() + e.size()) {
      std::size_t p = text.find(s, pos);
      if (p == std::string::npos || text.size() - p < s.size() + e.size()) break;
      out.append(text, pos, p - pos);
      pos = p + s.size();
      const token_entry* match = nullptr;
      for (const token_entry* t = tokens; t->name; ++t) {
        std::string name = t->name;
        if (text.size() - pos >= name.size() + e.size() && text.compare(pos, name.size(), name) == 0 &&
            text.compare(pos + name.size(), e.size(), e) == 0) {
          match = t;
          break;
        }
      }
      if (match) {
        out.append(match->value, value_length(*match));
        pos += std::strlen(match->name) + e.size();
        ++replaced;
      } else {
        out += s;
      }
    }
    out.append(text, pos, std::string::npos);
    if (!recursive || replaced == 0) {
      *result = out;
      return true;
    }
    if (pass == tokenize_max_passes) return false;
    if (out.empty()) {
      *empty_pass = true;
      return true;
    }
    text = out;
  }
}

// What the tokenizer must answer for `text`.
long expected_result(const std::string& text, const delimiters& d, bool recursive, std::string* out) {
  if (text.empty()) return -160;
  bool empty_pass = false;
  if (!reference(text, d, recursive, out, &empty_pass)) return TOKENIZE_ERR_TOO_DEEP;
  if (empty_pass) return -160;
  return static_cast<long>(out->size());
}

void check(long n, char* out, const std::string& text, const delimiters& d, bool recursive, bool nul_terminated) {
  std::string expected;
  long want;
  if (nul_terminated && text.empty()) {
    want = 0;
  } else {
    want = expected_result(text, d, recursive, &expected);
  }
  if (n != want) fail("result differs from the reference");
  if (n > 0 || (n == 0 && !(nul_terminated && text.empty()))) {
    if (!out) fail("no output for a result");
    if (out[n] != '\0') fail("output not terminated");
    if (std::memcmp(out, expected.data(), static_cast<std::size_t>(n)) != 0) fail("output differs from the reference");
  }
}

char file_path[64];
char directory_path[64];

void remove_scratch() {
  std::remove(file_path);
  rmdir(directory_path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_tokens();
  std::snprintf(directory_path, sizeof directory_path, "/tmp/tarn-fuzz-%ld", static_cast<long>(getpid()));
  std::snprintf(file_path, sizeof file_path, "%s/template.inf", directory_path);
  if (mkdir(directory_path, 0700) != 0) fail("cannot create the scratch directory");
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const delimiters& d = kDelimiters[control & 3];
  const bool recursive = (control & 4) != 0;
  const unsigned mode = (control >> 3) & 3;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  char sentinel = 0;
  char* out = &sentinel;
  long n;
  switch (mode) {
    case 0:
      n = tokenize_buffer(input.data(), static_cast<long>(input.size()), &out, tokens, d.start, d.end, recursive);
      if (input.empty()) {
        if (n != -160 || out != &sentinel) fail("length 0 must be refused without touching out");
        return 0;
      }
      if (n < 0 && n != -8 && out != nullptr) fail("a failed expansion left a result");
      check(n, out == &sentinel ? nullptr : out, input, d, recursive, false);
      break;
    case 1: {
      const std::string text(input.c_str());  // up to the first NUL
      n = tokenize_buffer(input.c_str(), -1, &out, tokens, d.start, d.end, recursive);
      if (text.empty()) {
        if (n != 0 || out != &sentinel) fail("an empty text must return 0 without touching out");
        return 0;
      }
      check(n, out, text, d, recursive, true);
      break;
    }
    case 2: {
      std::FILE* f = std::fopen(file_path, "wb");
      if (!f) fail("cannot write the scratch file");
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
      out = nullptr;
      n = tarn_tokenize_file(file_path, &out, tokens, d.start, d.end, recursive);
      if (input.empty()) {
        if (n != -160) fail("an empty file must be refused");
        return 0;
      }
      check(n, out, input, d, recursive, false);
      break;
    }
    default:
      n = tarn_tokenize_file((input.size() & 1) ? directory_path : "/tmp/tarn-fuzz-missing/none.inf", &out, tokens,
                             d.start, d.end, recursive);
      if (n != -1812 || out != &sentinel) fail("a path that is no file must be refused with -1812");
      return 0;
  }
  if (n >= 0 && out != &sentinel) std::free(out);
  return 0;
}
