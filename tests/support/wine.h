// Whether the Windows build of a test runs under Wine, and the one marker for
// every place a test expects Wine to differ from Windows:
//
//   if (WINE_DIFFERS("Wine 8 takes February 29 of a common year")) continue;
//   SKIP_WHERE_WINE_DIFFERS("Wine creates directories past MAX_PATH - 12");
//
// Both name the difference. A case kept off the Windows build for such a
// reason says so in a comment starting "WINE_DIFFERS:", and the Python runners
// of the Windows build use the same tag, so `grep -rn WINE_DIFFERS tests`
// lists them all.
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

// True under Wine; `what` (a string literal) says how Wine differs.
#define WINE_DIFFERS(what) (static_cast<void>(sizeof(what)), ::tarn_test::running_on_wine())

// Skips the rest of the test under Wine, naming the difference.
#define SKIP_WHERE_WINE_DIFFERS(what) \
  if (::tarn_test::running_on_wine()) GTEST_SKIP() << "Wine differs from Windows: " what
