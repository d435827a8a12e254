// The host's native machine type, for picking the installer program and the
// payload of the right architecture.

#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/windows_version.h"

namespace {

// The machine type of a processor architecture of GetNativeSystemInfo, or
// IMAGE_FILE_MACHINE_UNKNOWN.
std::uint16_t machine_of(WORD processor_architecture) {
  switch (processor_architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
      return IMAGE_FILE_MACHINE_I386;
    case PROCESSOR_ARCHITECTURE_AMD64:
      return IMAGE_FILE_MACHINE_AMD64;
    case PROCESSOR_ARCHITECTURE_ARM64:
      return IMAGE_FILE_MACHINE_ARM64;
    case PROCESSOR_ARCHITECTURE_ARM:
      return IMAGE_FILE_MACHINE_ARMNT;
    default:
      return IMAGE_FILE_MACHINE_UNKNOWN;
  }
}

}  // namespace

std::uint16_t GetPlatformArch() {
  const char* const function = "GetPlatformArch";
  dll_library kernel32("Kernel32");
  // Absent before Windows 10 1709.
  auto* is_wow64_process2 = DLL_FIND_FN(kernel32, IsWow64Process2);
  USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  if (is_wow64_process2 && is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine))
    return native_machine;

  // Older systems tell the native processor here; only an architecture this
  // library does not know is guessed.
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  std::uint16_t machine = machine_of(info.wProcessorArchitecture);
  if (machine != IMAGE_FILE_MACHINE_UNKNOWN) return machine;

  tarn_log(LOG_WARNING, function, "Note: Underlying Windows architecture was guessed and may be incorrect...");
  return IMAGE_FILE_MACHINE_AMD64;
}
