// GetACP, MultiByteToWideChar, WideCharToMultiByte (kernel32).
//
// The machine has two code pages: UTF-8 and Windows-1252, its ANSI code page
// ("/machine/ansi_code_page", which may also be 65001 as with Windows'
// "use Unicode UTF-8" setting). Sizes, terminators and errors follow Windows:
// a length of -1 means NUL-terminated and the result then counts the
// terminator, an output size of 0 asks for the size, a short buffer gives
// ERROR_INSUFFICIENT_BUFFER.
#include <winbase.h>

#include <cstring>
#include <string>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace {

enum class Encoding { utf8, cp1252, none };

// Windows-1252 at 0x80-0x9F. The five bytes the code page leaves undefined
// map to the C1 controls of the same value, as Windows maps them.
const char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

UINT ansi_code_page() { return emu::machine().get<UINT>("/machine/ansi_code_page", 1252); }

Encoding encoding_of(UINT page) {
  if (page == CP_UTF8) return Encoding::utf8;
  if (page == 1252) return Encoding::cp1252;
  return Encoding::none;
}

// The encoding of `code_page`; Encoding::none with the last error set when
// the machine has no such code page (or the emulation lacks it: loudly).
Encoding resolve(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_THREAD_ACP: {
      UINT acp = ansi_code_page();
      Encoding e = encoding_of(acp);
      if (e == Encoding::none) {
        emu::fixme("kernel32", "ANSI code page %u", acp);
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      }
      return e;
    }
    case CP_OEMCP:
    case CP_MACCP:
    case CP_SYMBOL:
    case CP_UTF7:
      emu::fixme("kernel32", "code page %u", code_page);
      SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      return Encoding::none;
    default: {
      Encoding e = encoding_of(code_page);
      if (e == Encoding::none) SetLastError(ERROR_INVALID_PARAMETER);
      return e;
    }
  }
}

// UTF-8 to UTF-16, replacing ill-formed input as Wine does (the reference
// our conformance tests hold us to): a byte that cannot start a sequence becomes one U+FFFD; a sequence
// the input ends inside of becomes one U+FFFD for the rest of the input;
// otherwise a sequence that breaks off becomes one U+FFFD for the bytes up
// to the break. An overlong form, a surrogate or a value above U+10FFFF is
// seen at the first continuation byte, which then belongs to the bad
// sequence. `invalid` tells whether any replacement was made.
std::u16string decode_utf8(const unsigned char* s, std::size_t n, bool* invalid) {
  std::u16string out;
  out.reserve(n);
  *invalid = false;
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    std::size_t trail = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    bool bad = trail == 0;
    std::size_t j = i + 1;
    char32_t value = b & (0x7F >> (trail + 1));
    if (!bad && j + trail > n) {
      bad = true;
      j = n;
    }
    for (std::size_t k = 0; !bad && k < trail; ++k) {
      unsigned char c = s[j];
      if ((c & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      value = (value << 6) | (c & 0x3F);
      ++j;
      if (k == 0) {
        if (trail == 2) bad = value < 0x20 || (value >= 0x360 && value <= 0x37F);  // overlong, surrogate
        if (trail == 3) bad = value < 0x10 || value >= 0x110;                      // overlong, too high
      }
    }
    if (bad) {
      *invalid = true;
      out += static_cast<char16_t>(0xFFFD);
    } else if (value >= 0x10000) {
      value -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (value >> 10));
      out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
    i = j;
  }
  return out;
}

std::u16string decode_1252(const unsigned char* s, std::size_t n) {
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out += s[i] >= 0x80 && s[i] <= 0x9F ? cp1252_high[s[i] - 0x80] : static_cast<char16_t>(s[i]);
  return out;
}

// The Windows-1252 byte of `c`, or -1 when the code page has none.
int byte_1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (cp1252_high[i] == c) return 0x80 + i;
  return -1;
}

// Windows maps each UTF-16 unit on its own in a single-byte code page, so a
// surrogate pair becomes two default characters.
std::string encode_1252(const WCHAR* s, std::size_t n, DWORD flags, char default_char, bool* used_default) {
  std::string out;
  out.reserve(n);
  *used_default = false;
  for (std::size_t i = 0; i < n; ++i) {
    int b = byte_1252(static_cast<char16_t>(s[i]));
    if (b < 0) {
      if (!(flags & WC_NO_BEST_FIT_CHARS) && !*used_default)
        emu::fixme("kernel32", "best-fit mapping of U+%04X to code page 1252 not emulated",
                   static_cast<unsigned>(s[i]));
      *used_default = true;
      out += default_char;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

template <class Unit>
int deliver(const std::basic_string<Unit>& result, Unit* out, int out_size) {
  if (out_size == 0) return static_cast<int>(result.size());
  if (result.size() > static_cast<std::size_t>(out_size)) {
    std::memcpy(out, result.data(), static_cast<std::size_t>(out_size) * sizeof(Unit));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, result.data(), result.size() * sizeof(Unit));
  return static_cast<int>(result.size());
}

}  // namespace

extern "C" UINT WINAPI GetACP(void) { return ansi_code_page(); }

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || (!lpWideCharStr && cchWideChar) ||
      static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (emu::faulted<"MultiByteToWideChar">()) return 0;
  Encoding e = resolve(CodePage);
  if (e == Encoding::none) return 0;
  if (e == Encoding::utf8 && (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (e == Encoding::cp1252) {
    if (dwFlags & (MB_COMPOSITE | MB_USEGLYPHCHARS)) {
      EMU_NOT_IMPLEMENTED("kernel32", "composite and glyph characters");
      return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  }
  // Any negative length means NUL-terminated, as on Windows.
  std::size_t length = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::u16string result;
  if (e == Encoding::utf8) {
    bool invalid = false;
    result = decode_utf8(bytes, length, &invalid);
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    result = decode_1252(bytes, length);  // every byte is defined
  }
  return deliver(result, lpWideCharStr, cchWideChar);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (!lpMultiByteStr && cbMultiByte) ||
      static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (emu::faulted<"WideCharToMultiByte">()) return 0;
  Encoding e = resolve(CodePage);
  if (e == Encoding::none) return 0;
  std::size_t length = 0;
  if (cchWideChar < 0) {
    while (lpWideCharStr[length]) ++length;
    ++length;
  } else {
    length = static_cast<std::size_t>(cchWideChar);
  }
  std::string result;
  if (e == Encoding::utf8) {
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    if (lpDefaultChar || lpUsedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    bool invalid = false;
    result = emu::to_utf8(std::u16string_view(lpWideCharStr, length), &invalid);
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    if (dwFlags & (WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR)) {
      EMU_NOT_IMPLEMENTED("kernel32", "composite character checks");
      return 0;
    }
    // WC_ERR_INVALID_CHARS only concerns UTF-8; elsewhere it is ignored.
    if (dwFlags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    bool used = false;
    result = encode_1252(lpWideCharStr, length, dwFlags, lpDefaultChar ? *lpDefaultChar : '?', &used);
    if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  }
  return deliver(result, lpMultiByteStr, cbMultiByte);
}
