// Which Windows we run on, and the host's native processor architecture.
#pragma once

#include <cstdint>

// major << 4 | minor, with 0xA0 for Windows 10, 0xB0 for Windows 11 (build
// 20000 and later), 0 for NT before 5.1; -1 until detected or when detection
// failed.
extern int windows_version;

void detect_windows_version();

// windows_version, detected first when it is still -1.
int current_windows_version();

// The host's native machine type (IMAGE_FILE_MACHINE_*); never fails.
std::uint16_t GetPlatformArch();
