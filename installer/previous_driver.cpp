#include "installer/previous_driver.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "common/dll.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "installer/install_error.h"
#include "installer/own_packages.h"
#include "installer/system_dlls.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"
#include "protocol/previous_drivers.h"

namespace {

std::string property_text(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  char text[256] = "";
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                         sizeof text - 1, nullptr))
    return {};
  text[sizeof text - 1] = '\0';
  return text;
}

}  // namespace

void for_each_present_device(const std::function<void(const char* id, HDEVINFO, SP_DEVINFO_DATA*)>& visit) {
  system_dll cfgmgr32("Cfgmgr32", send_missing_function);
  auto get_device_id = DLL_FIND(cfgmgr32, CM_Get_Device_IDA);
  if (!get_device_id) return;
  device_info_set devices(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  if (!devices) return;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices.get(), index, &device); ++index) {
    char id[256] = "";
    if (get_device_id(device.DevInst, id, sizeof id, 0) == CR_SUCCESS) visit(id, devices.get(), &device);
  }
}

std::string device_inf_path(HDEVINFO devices, SP_DEVINFO_DATA* device) {
  HKEY key = SetupDiOpenDevRegKey(devices, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  if (!key || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return {};
  registry_key owner(key);
  return registry_text(key, "InfPath");
}

bool visit_present_device(const char* device_id, const std::function<void(HDEVINFO, SP_DEVINFO_DATA*)>& visit) {
  if (!device_id || !*device_id) return false;
  bool found = false;
  for_each_present_device([&](const char* id, HDEVINFO devices, SP_DEVINFO_DATA* device) {
    if (found || !equals_ignoring_case(id, device_id)) return;
    found = true;
    visit(devices, device);
  });
  return found;
}

driver_state current_driver(const char* device_id) {
  driver_state state;
  state.present = visit_present_device(device_id, [&](HDEVINFO devices, SP_DEVINFO_DATA* device) {
    state.service = property_text(devices, device, SPDRP_SERVICE);
    HKEY key = SetupDiOpenDevRegKey(devices, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key && key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
      registry_key owner(key);
      state.inf = registry_text(key, "InfPath");
      state.version = registry_text(key, "DriverVersion");
      state.provider = registry_text(key, "ProviderName");
    }
  });
  return state;
}

bool record_previous_driver(const char* device_id) {
  driver_state state = current_driver(device_id);
  if (!state.present || (!state.inf.empty() && is_own_package(state.inf))) return false;
  driver_state recorded;
  if (read_previous_driver(device_id, &recorded)) return false;
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, previous_driver_key(device_id).c_str(), 0, nullptr, 0,
                                KEY_WRITE | PRODUCT_KEY_VIEW, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    registry_key owner(key);
    const std::pair<const char*, const std::string*> values[] = {{PREVIOUS_SERVICE_VALUE, &state.service},
                                                                 {PREVIOUS_INF_VALUE, &state.inf},
                                                                 {PREVIOUS_VERSION_VALUE, &state.version},
                                                                 {PREVIOUS_PROVIDER_VALUE, &state.provider}};
    for (const auto& [name, text] : values) {
      result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                              static_cast<DWORD>(text->size() + 1));
      if (result != ERROR_SUCCESS) break;
    }
  }
  if (result != ERROR_SUCCESS) {
    pipe_log("could not record the previous driver of %s: %s", device_id,
             win_error_text(static_cast<DWORD>(result)));
    // A record with values missing would read as a device that had no driver.
    forget_previous_driver(device_id);
    return false;
  }
  pipe_log("recorded the previous driver of %s: %s", device_id, describe(state).c_str());
  return true;
}

void forget_previous_driver(const char* device_id) {
  if (device_id && *device_id) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, previous_driver_key(device_id).c_str(), PRODUCT_KEY_VIEW, 0);
}
