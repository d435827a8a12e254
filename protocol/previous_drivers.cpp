#include "protocol/previous_drivers.h"

#include "common/unique_handle.h"
#include "platform/win32.h"

std::string registry_text(HKEY key, const char* value) {
  char text[256] = "";
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  text[size < sizeof text ? size : sizeof text - 1] = '\0';
  return text;
}

std::string previous_driver_key(const char* device_id) {
  std::string name = PREVIOUS_DRIVERS_KEY;
  name += "\\";
  for (const char* p = device_id; *p; ++p) name += *p == '\\' ? '#' : *p;
  return name;
}

std::string describe(const driver_state& state) {
  if (state.service.empty() && state.inf.empty()) return "no driver";
  std::string text = state.service.empty() ? "(no service)" : state.service;
  if (!state.version.empty()) text += " " + state.version;
  if (!state.inf.empty() || !state.provider.empty()) text += " (" + state.inf + ", " + state.provider + ")";
  return text;
}

bool read_previous_driver(const char* device_id, driver_state* state) {
  if (!device_id || !*device_id) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, previous_driver_key(device_id).c_str(), 0, KEY_READ | PRODUCT_KEY_VIEW,
                    &key) != ERROR_SUCCESS)
    return false;
  registry_key owner(key);
  state->service = registry_text(key, PREVIOUS_SERVICE_VALUE);
  state->inf = registry_text(key, PREVIOUS_INF_VALUE);
  state->version = registry_text(key, PREVIOUS_VERSION_VALUE);
  state->provider = registry_text(key, PREVIOUS_PROVIDER_VALUE);
  return true;
}

