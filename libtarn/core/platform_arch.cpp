// The host's native machine type, for picking the installer program and the
// payload of the right architecture.
#include "libtarn/core/log.h"
#include "libtarn/core/unique_handle.h"
#include "libtarn/core/windows_version.h"

std::uint16_t GetPlatformArch() {
  // Only what LoadLibraryA gave is freed again; a handle from
  // GetModuleHandleA holds no reference of ours.
  module_handle loaded(LoadLibraryA("Kernel32"));
  HMODULE kernel32 = loaded.get();
  if (!kernel32) kernel32 = GetModuleHandleA("Kernel32");
  if (!kernel32) {
    loaded.reset(LoadLibraryA("Kernel32"));
    kernel32 = loaded.get();
  }

  IsWow64Process2_fn is_wow64_process2 = nullptr;
  if (kernel32) {
    is_wow64_process2 = reinterpret_cast<IsWow64Process2_fn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "IsWow64Process2")));
  }
  USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  if (is_wow64_process2 && is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine))
    return native_machine;

  tarn_log(LOG_WARNING, "GetPlatformArch", "Note: Underlying Windows architecture was guessed and may be incorrect...");
  return IMAGE_FILE_MACHINE_AMD64;
}
