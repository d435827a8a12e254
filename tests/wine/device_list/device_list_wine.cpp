// Lists the USB devices with the library's tarn_create_list (options none)
// and asks SetupAPI directly what that list should hold: the present USB
// devices that have no driver key and whose identifier can be read. Exits 0
// when both agree (on a bare Wine prefix: no such device, TARN_ERR_NO_DEVICE
// and a head of none), 1 otherwise.
#include <cstdio>

#include "libtarn/libtarn.h"
#include "platform/win32.h"

namespace {

// -1 when the device set cannot be opened.
int driverless_usb_devices() {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return -1;
  HMODULE cfgmgr32 = LoadLibraryA("Cfgmgr32");
  auto get_id = cfgmgr32 ? reinterpret_cast<decltype(CM_Get_Device_IDA)*>(reinterpret_cast<void (*)(void)>(
                               GetProcAddress(cfgmgr32, "CM_Get_Device_IDA")))
                         : nullptr;
  int count = 0;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
    char text[256];
    if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(text),
                                          sizeof text, nullptr))
      continue;
    if (get_id && get_id(device.DevInst, text, sizeof text, 0) != CR_SUCCESS) continue;
    std::printf("driverless USB device %lu\n", static_cast<unsigned long>(i));
    ++count;
  }
  if (cfgmgr32) FreeLibrary(cfgmgr32);
  SetupDiDestroyDeviceInfoList(set);
  return count;
}

}  // namespace

int main() {
  const int expected_count = driverless_usb_devices();
  const int expected = expected_count > 0 ? TARN_SUCCESS : TARN_ERR_NO_DEVICE;

  tarn_set_log_level(LOG_WARNING);
  tarn_device sentinel{};
  tarn_device* list = &sentinel;
  const int result = tarn_create_list(&list, nullptr);
  int listed = 0;
  if (list != &sentinel)
    for (tarn_device* d = list; d; d = d->next) ++listed;

  std::printf("SetupAPI: %d driverless USB devices; tarn_create_list: %d (%s), %d listed\n", expected_count, result,
              tarn_strerror(result), listed);
  bool ok = result == expected && list != &sentinel && listed == (expected_count > 0 ? expected_count : 0);
  if (list != &sentinel) tarn_destroy_list(list);
  std::printf("%s\n", ok ? "agrees with SetupAPI" : "DIFFERS from SetupAPI");
  return ok ? 0 : 1;
}
