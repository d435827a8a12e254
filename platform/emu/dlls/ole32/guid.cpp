// CoCreateGuid and StringFromGUID2 (ole32).
//
// GUIDs are random (version 4, RFC 4122 variant) as Windows makes them.
#include <objbase.h>
#include <windows.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "core/machine/debug.h"

// Makes random GUIDs from kernel random bytes and formats GUIDs as braced uppercase text.
extern "C" HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  // Straight from the kernel: a GUID needs no cryptographic library set up.
  unsigned char bytes[16];
  ssize_t got;
  // A signal can interrupt the call before it delivers anything; that case is tried again, and
  // other errors fall through to the length check.
  while ((got = getrandom(bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    emu::err("ole32", "CoCreateGuid: no random bytes");
    return E_FAIL;
  }
  pguid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                 static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  pguid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  // Keeps the low 12 random bits and sets the version digit to 4: bytes AB CD become 0xABCD, then
  // 0x0BCD, then 0x4BCD.
  pguid->Data3 = static_cast<WORD>(((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) pguid->Data4[i] = bytes[8 + i];
  // Must follow the copy loop, which would overwrite it. The top two bits become 10, so 0xFF turns
  // into 0xBF.
  pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

extern "C" int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  constexpr int length = 39;  // braces, 32 digits, 4 dashes, terminator
  // The size counts characters, not bytes, and includes the terminator: 38 is refused, 39 is
  // enough.
  if (!lpsz || cchMax < length) return 0;
  char text[length];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(rguid.Data1), rguid.Data2, rguid.Data3, rguid.Data4[0], rguid.Data4[1],
                rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
  // The text is plain ASCII, so widening each char is exact; the loop also copies the terminator.
  for (int i = 0; i < length; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
  return length;
}
