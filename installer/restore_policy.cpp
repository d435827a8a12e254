#include "installer/restore_policy.h"

#include <memory>

#include "libtarn/core/unique_handle.h"
#include "protocol/installer_pipe.h"

DWORD saved_restore_value = 0xFFFFFFFF;

namespace {

// The published identifiers of the group policy object and of its registry
// extension, and this program's own tool identifier.
const GUID clsid_group_policy_object = {0xEA502722, 0xA23D, 0x11D1, {0xA7, 0xD3, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
const GUID iid_group_policy_object = {0xEA502723, 0xA23D, 0x11D1, {0xA7, 0xD3, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
const GUID registry_extension = {0x35378EAC, 0x683F, 0x11D2, {0xA8, 0x9A, 0x00, 0xC0, 0x4F, 0xBB, 0xCF, 0xA2}};
const GUID tool_identifier = {0x3D271CFC, 0x2BC6, 0x4AC2, {0xB6, 0x33, 0x3B, 0xDF, 0xF5, 0xBD, 0xAB, 0x2A}};

const char* const settings_key = "Software\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings";
const char* const value_name = "DisableSystemRestore";

// What the disabling call did, so that the restore undoes exactly that.
bool value_written = false;   // it wrote the value (which the restore then undoes)
bool value_existed = false;   // the value it replaced existed (saved_restore_value holds it)

struct com_releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};

}  // namespace

bool set_restore_point_policy(bool disable) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion < 6)
    return true;
  // Nothing of ours to put back.
  if (!disable && !value_written) return true;

  IGroupPolicyObject* raw = nullptr;
  HRESULT hr = CoCreateInstance(clsid_group_policy_object, nullptr, CLSCTX_INPROC_SERVER, iid_group_policy_object,
                                reinterpret_cast<void**>(&raw));
  if (FAILED(hr)) {
    pipe_log("CoCreateInstance failed; hr = %x", static_cast<unsigned>(hr));
    return false;
  }
  std::unique_ptr<IGroupPolicyObject, com_releaser> policy(raw);
  hr = policy->OpenLocalMachineGPO(GPO_OPEN_LOAD_REGISTRY);
  if (FAILED(hr)) {
    pipe_log("OpenLocalMachineGPO failed - error %x", static_cast<unsigned>(hr));
    return false;
  }
  registry_key machine_root;
  hr = policy->GetRegistryKey(GPO_SECTION_MACHINE, machine_root.put());
  if (FAILED(hr)) {
    pipe_log("GetRegistryKey failed - error %x", static_cast<unsigned>(hr));
    return false;
  }
  registry_key settings;
  DWORD disposition = 0;
  LONG result = RegCreateKeyExA(machine_root.get(), settings_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, settings.put(), &disposition);
  if (result != ERROR_SUCCESS) {
    pipe_log("RegCreateKeyEx failed - error %x", static_cast<unsigned>(result));
    return false;
  }

  if (disable && !value_written) {
    value_existed = false;
    if (disposition == REG_OPENED_EXISTING_KEY) {
      DWORD type = 0, value = 0, size = sizeof(value);
      result = RegQueryValueExA(settings.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
      if (result == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value))) result = ERROR_INVALID_DATA;
      if (result == ERROR_SUCCESS) {
        saved_restore_value = value;
        value_existed = true;
      } else if (result != ERROR_FILE_NOT_FOUND) {
        // A value we could not put back is not replaced.
        pipe_log("failed to read original DisableSystemRestore value - error %x", static_cast<unsigned>(result));
        return false;
      }
    }
  }

  if (disable) {
    DWORD one = 1;
    result = RegSetValueExA(settings.get(), value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                            sizeof(one));
    if (result == ERROR_SUCCESS) value_written = true;
  } else if (value_existed) {
    result = RegSetValueExA(settings.get(), value_name, 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&saved_restore_value), sizeof(saved_restore_value));
  } else {
    result = RegDeleteValueA(settings.get(), value_name);
  }
  if (result != ERROR_SUCCESS)
    pipe_log("RegSetValueEx / RegDeleteValue failed - error %x", static_cast<unsigned>(result));
  else if (!disable)
    value_written = false;
  settings.reset();

  GUID extension = registry_extension;
  GUID tool = tool_identifier;
  hr = policy->Save(TRUE, disable ? TRUE : FALSE, &extension, &tool);
  if (result != ERROR_SUCCESS || FAILED(hr)) {
    pipe_log("unable to apply DisableSystemRestore policy - error %x", static_cast<unsigned>(hr));
    return false;
  }
  pipe_log("successfully %s the system restore point creation setting", disable ? "disabled" : "restored");
  return true;
}
