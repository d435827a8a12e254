// Whether the Windows build of a test runs under Wine. Cases where Wine is
// known to differ from Windows are skipped or relaxed there, each naming the
// difference.
#pragma once

#include "platform/win32.h"

namespace tarn_test {

inline bool running_on_wine() {
#if defined(_WIN32)
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

}  // namespace tarn_test
