// Windows release detection. GetVersionExA reports at most 6.2 to programs
// that do not declare support for later releases, so a reported 6.2 or above
// is checked against VerifyVersionInfoA, which compares with the true one.
#include "libtarn/core/windows_version.h"

int windows_version = -1;

namespace {

// Whether the system's true version has `value` in the part `type_mask`
// (VER_MAJORVERSION or VER_MINORVERSION).
bool version_part_is(DWORD type_mask, DWORD value) {
  OSVERSIONINFOEXA probe = {};
  probe.dwOSVersionInfoSize = sizeof(probe);
  if (type_mask == VER_MAJORVERSION) probe.dwMajorVersion = value;
  else probe.dwMinorVersion = value;
  ULONGLONG equal = VerSetConditionMask(0, type_mask, VER_EQUAL);
  return VerifyVersionInfoA(&probe, type_mask, equal) != FALSE;
}

}  // namespace

void detect_windows_version() {
  windows_version = -1;

  OSVERSIONINFOEXA info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
    // Systems before NT 4 SP6 know only the plain record.
    info = {};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) return;
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return;

  DWORD major = info.dwMajorVersion;
  DWORD minor = info.dwMinorVersion;
  if (major > 6 || (major == 6 && minor >= 2)) {
    for (DWORD i = major; i <= 9; ++i) {
      if (!version_part_is(VER_MAJORVERSION, i)) continue;
      if (major < i) {
        major = i;
        minor = 0;
      }
      for (DWORD j = minor; j <= 9; ++j) {
        if (version_part_is(VER_MINORVERSION, j)) {
          minor = j;
          break;
        }
      }
      break;
    }
  }
  if (major > 15 || minor > 15) return;

  int code = static_cast<int>(major << 4 | minor);
  if (code == windows_10 && info.dwBuildNumber >= 20000) code = windows_11;
  // Every named release is XP or later; anything below is an NT before XP.
  if (code < windows_xp) code = 0;
  windows_version = code;
}

int current_windows_version() {
  if (windows_version == -1) detect_windows_version();
  return windows_version;
}
