// Template expansion: every "#NAME#" whose NAME is in the token table is
// replaced by its value; everything else, line ends included, is copied
// through unchanged.
#include "libtarn/package/tokenizer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>

#include "common/stdio_file.h"
#include "common/unique_handle.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/libtarn.h"
#include "libtarn/package/resource_table.h"
#include "platform/win32.h"

token_entry inf_tokens[17] = {
    {"INF_FILENAME", ""},
    {"CAT_FILENAME", ""},
    {"DEVICE_DESCRIPTION", ""},
    {"DEVICE_HARDWARE_ID", ""},
    {"DEVICE_INTERFACE_GUID", ""},
    {"DEVICE_MANUFACTURER", ""},
    {"DRIVER_DATE", ""},
    {"DRIVER_VERSION", ""},
    {"USE_DEVICE_INTERFACE_GUID", ""},
    {"WDF_VERSION", ""},
    {"KMDF_VERSION", ""},
    {"LK_COMMA", ""},
    {"LK_DLL", ""},
    {"LK_X86_DLL", ""},
    {"LK_EQ_X86", ""},
    {"LK_EQ_X64", ""},
    {nullptr, ""},
};

namespace {

constexpr long kBadArguments = -static_cast<long>(ERROR_BAD_ARGUMENTS);
constexpr long kNoMemory = -static_cast<long>(ERROR_NOT_ENOUGH_MEMORY);
constexpr long kNotFound = -static_cast<long>(ERROR_RESOURCE_DATA_NOT_FOUND);

// A value is a NUL-terminated string in its 1024-byte buffer; one that fills
// the buffer is taken up to its end rather than read past it.
std::size_t value_length(const token_entry& t) {
  const void* nul = std::memchr(t.value, '\0', sizeof t.value);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - t.value) : sizeof t.value;
}

// The growing output of one pass: grows to what is needed plus 1024 bytes,
// so a template whose tokens add less than that needs no reallocation.
class output {
 public:
  ~output() { std::free(data_); }

  bool reserve(std::size_t capacity) {
    data_ = static_cast<char*>(std::malloc(capacity));
    capacity_ = capacity;
    return data_ != nullptr;
  }

  bool append(const char* bytes, std::size_t n) {
    if (length_ + n >= capacity_) {
      // The result's length must stay representable as the return value.
      if (n > static_cast<std::size_t>(LONG_MAX) - 1024 - length_) return fail();
      std::size_t capacity = length_ + n + 1024;
      char* grown = static_cast<char*>(std::realloc(data_, capacity));
      if (!grown) return fail();
      data_ = grown;
      capacity_ = capacity;
    }
    if (n) std::memcpy(data_ + length_, bytes, n);
    length_ += n;
    return true;
  }

  // Terminates the text (append keeps a byte free for it) and hands it over.
  char* finish() {
    data_[length_] = '\0';
    char* result = data_;
    data_ = nullptr;
    return result;
  }

  std::size_t length() const { return length_; }

 private:
  bool fail() {
    std::free(data_);
    data_ = nullptr;
    return false;
  }

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

// One pass over `text`. Returns the output length or a negative error;
// `*replaced` counts the tokens replaced.
long expand_once(const char* text, std::size_t length, char** out, const token_entry* tokens, const char* start,
                 const char* end, unsigned long* replaced) {
  const std::size_t s = std::strlen(start);
  const std::size_t e = std::strlen(end);

  output result;
  if (length > static_cast<std::size_t>(LONG_MAX) - 1024 || !result.reserve(length + 1024)) {
    *out = nullptr;
    return kNoMemory;
  }

  std::size_t pos = 0;
  *replaced = 0;
  while (length - pos > s + e) {
    // A token needs its start delimiter and at least s + e bytes from there.
    std::size_t p = pos;
    const std::size_t last = length - (s + e);
    while (p <= last && std::memcmp(text + p, start, s) != 0) ++p;
    if (p > last) break;

    if (!result.append(text + pos, p - pos)) {
      *out = nullptr;
      return kNoMemory;
    }
    pos = p + s;

    const token_entry* match = nullptr;
    for (const token_entry* t = tokens; t->name; ++t) {
      const std::size_t n = std::strlen(t->name);
      if (length - pos >= n + e && std::memcmp(text + pos + n, end, e) == 0 &&
          std::memcmp(text + pos, t->name, n) == 0) {
        match = t;
        break;
      }
    }
    bool ok;
    if (match) {
      ok = result.append(match->value, value_length(*match));
      pos += std::strlen(match->name) + e;
      ++*replaced;
    } else {
      // Not a token: keep the delimiter and scan again right after it, since
      // it may have been the end delimiter of an unknown name.
      ok = result.append(start, s);
    }
    if (!ok) {
      *out = nullptr;
      return kNoMemory;
    }
  }

  if (!result.append(text + pos, length - pos)) {
    *out = nullptr;
    return kNoMemory;
  }
  const long produced = static_cast<long>(result.length());
  *out = result.finish();
  return produced;
}

}  // namespace

long tokenize_buffer(const char* text, long length, char** out, const token_entry* tokens, const char* start,
                     const char* end, int recursive) {
  if (!text || !out || !tokens || !start || !end || length == 0 || !*start || !*end) return kBadArguments;
  if (length < 0) {
    length = static_cast<long>(std::strlen(text));
    if (length == 0) return 0;
  }

  unsigned long replaced = 0;
  long result = expand_once(text, static_cast<std::size_t>(length), out, tokens, start, end, &replaced);
  if (result < 0 || !recursive) return result;

  // Repeated passes until one replaces nothing. A value leading back to its
  // own token would repeat forever, so the passes are bounded.
  for (int pass = 1; replaced != 0; ++pass) {
    char* previous = *out;
    if (pass == tokenize_max_passes) {
      std::free(previous);
      *out = nullptr;
      return TOKENIZE_ERR_TOO_DEEP;
    }
    if (result == 0) {
      // The later pass has no input; never leave the caller a released buffer.
      std::free(previous);
      *out = nullptr;
      return kBadArguments;
    }
    result = expand_once(previous, static_cast<std::size_t>(result), out, tokens, start, end, &replaced);
    std::free(previous);
    if (result < 0) return result;
  }
  return result;
}

long tokenize_resource(const char* template_name, char** out, const token_entry* tokens, const char* start,
                       const char* end, int recursive) {
  const resource* r = find_template(template_name);
  if (!r) return kNotFound;
  return tokenize_buffer(reinterpret_cast<const char*>(r->data), static_cast<long>(r->size), out, tokens, start, end,
                         recursive);
}

long tarn_tokenize_file(const char* path, char** out, const token_entry* tokens, const char* start, const char* end,
                        int recursive) {
  const char* const function = "tarn_tokenize_file";
  if (!path) return kNotFound;

  // Through the system, so that a template is found wherever a Windows path
  // names it. A directory does not open without backup semantics.
  wide_ptr wide_path(utf8_to_wide(path));
  if (!wide_path) return kNotFound;
  file_handle file(CreateFileW(wide_path.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return kNotFound;
  // Only a file on disk is a template: reading a pipe or a device may never
  // end, and the preparation lock would be held all that time.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    tarn_log(LOG_ERROR, function, "'%s' is not a regular file", path);
    return kNotFound;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
  if (fd == -1) return kNotFound;
  file.release();  // the descriptor owns it now

  stdio_file stream(_fdopen(fd, "rb"));
  if (!stream) {
    _close(fd);
    return kNotFound;
  }

  if (std::fseek(stream.get(), 0, SEEK_END) != 0) return kNotFound;
  const long size = std::ftell(stream.get());
  if (size < 0) return kNotFound;
  if (std::fseek(stream.get(), 0, SEEK_SET) != 0) return kNotFound;

  // The buffer holds the file and a terminator; a size whose expansion could
  // not be represented is as unallocatable as a buffer that is not there.
  std::unique_ptr<char, free_deleter> buffer;
  if (static_cast<unsigned long>(size) < static_cast<unsigned long>(LONG_MAX) - 1024) {
    buffer.reset(static_cast<char*>(std::calloc(static_cast<std::size_t>(size) + 1, 1)));
  }
  if (!buffer) {
    tarn_log(LOG_ERROR, function, "Could not allocate tokenization buffer");
    return TARN_ERR_RESOURCE;
  }

  if (std::fread(buffer.get(), 1, static_cast<std::size_t>(size), stream.get()) != static_cast<std::size_t>(size)) {
    tarn_log(LOG_ERROR, function, "Could not read file to tokenize");
    return kNotFound;
  }

  return tokenize_buffer(buffer.get(), size, out, tokens, start, end, recursive);
}
