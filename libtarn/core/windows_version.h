// Which Windows we run on, and the host's native processor architecture.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// major << 4 | minor, with 0xA0 for Windows 10, 0xB0 for Windows 11 (build
// 20000 and later), 0 for NT before 5.1; -1 until detected or when detection
// failed (not NT, or a version part above 15).
extern int windows_version;

// The releases the library's decisions turn on, as windows_version codes.
inline constexpr int windows_xp = 0x51;
inline constexpr int windows_7 = 0x61;
inline constexpr int windows_8 = 0x62;
inline constexpr int windows_10 = 0xA0;
inline constexpr int windows_11 = 0xB0;

// Detects anew and sets windows_version.
void detect_windows_version();

// windows_version, detected first when it is still -1.
int current_windows_version();

// The host's native machine type (IMAGE_FILE_MACHINE_*); never fails. Asks
// the system on every call.
std::uint16_t GetPlatformArch();

// IsWow64Process2 (Windows 10 1709 and later), bound by name: older SDK
// headers do not declare it.
typedef BOOL(WINAPI* IsWow64Process2_fn)(HANDLE process, USHORT* process_machine, USHORT* native_machine);
