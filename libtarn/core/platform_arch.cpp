// The host's native machine type, for picking the installer program and the
// payload of the right architecture.
#include <type_traits>

#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/windows_version.h"

std::uint16_t GetPlatformArch() {
  dll_library kernel32("Kernel32");
  // Absent before Windows 10 1709: then the answer is a guess.
  auto* is_wow64_process2 = kernel32.find<std::remove_pointer_t<IsWow64Process2_fn>>("IsWow64Process2");
  USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  if (is_wow64_process2 && is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine))
    return native_machine;

  tarn_log(LOG_WARNING, "GetPlatformArch", "Note: Underlying Windows architecture was guessed and may be incorrect...");
  return IMAGE_FILE_MACHINE_AMD64;
}
