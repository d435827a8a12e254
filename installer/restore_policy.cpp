#include "installer/restore_policy.h"

#include <memory>

#include "common/unique_handle.h"
#include "protocol/installer_pipe.h"
#include "protocol/previous_drivers.h"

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

// The value found, written down before it is changed: a run that never puts
// it back (killed, timed out, or its restore failed) leaves the next run what
// to restore. A REG_DWORD is the value; an empty REG_NONE says there was none.
// In the product key's view, so that both builds of this program see one record.
const char* const record_key = "SOFTWARE\\libtarn";
const char* const record_value = "SavedDisableSystemRestore";
const REGSAM record_view = PRODUCT_KEY_VIEW;

// What the disabling call did, so that the restore undoes exactly that.
bool value_written = false;   // it wrote the value (which the restore then undoes)
bool value_existed = false;   // the value it replaced existed (saved_restore_value holds it)

struct com_releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};

// The setting as it was before an installation changed it.
struct setting {
  bool existed = false;
  DWORD value = 0;
};

// The record left by this or an earlier run; ERROR_FILE_NOT_FOUND when there
// is none.
LONG read_record(setting* found) {
  registry_key key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, record_key, 0, KEY_QUERY_VALUE | record_view, key.put());
  if (result != ERROR_SUCCESS) return result;
  DWORD type = 0, value = 0, size = sizeof(value);
  result = RegQueryValueExA(key.get(), record_value, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (result != ERROR_SUCCESS) return result;
  if (type == REG_DWORD && size == sizeof(value)) {
    *found = {true, value};
  } else if (type == REG_NONE && size == 0) {
    *found = {false, 0};
  } else {
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

// On disk before the policy is changed.
LONG write_record(const setting& found) {
  registry_key key;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, record_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE | record_view, nullptr, key.put(), nullptr);
  if (result != ERROR_SUCCESS) return result;
  result = found.existed ? RegSetValueExA(key.get(), record_value, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&found.value), sizeof(found.value))
                         : RegSetValueExA(key.get(), record_value, 0, REG_NONE, nullptr, 0);
  if (result != ERROR_SUCCESS) return result;
  return RegFlushKey(key.get());
}

LONG delete_record() {
  registry_key key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, record_key, 0, KEY_SET_VALUE | record_view, key.put());
  if (result == ERROR_SUCCESS) result = RegDeleteValueA(key.get(), record_value);
  return result == ERROR_FILE_NOT_FOUND ? LONG(ERROR_SUCCESS) : result;
}

// The machine's group policy object with its "Settings" key open.
struct policy_settings {
  std::unique_ptr<IGroupPolicyObject, com_releaser> policy;
  registry_key machine_root;
  registry_key settings;
  bool key_existed = false;
};

// Opens or creates "Settings" below the policy's machine root.
bool open_settings_key(policy_settings* open) {
  DWORD disposition = 0;
  LONG result = RegCreateKeyExA(open->machine_root.get(), settings_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, open->settings.put(), &disposition);
  if (result != ERROR_SUCCESS) {
    pipe_log("RegCreateKeyEx failed - error %x", static_cast<unsigned>(result));
    return false;
  }
  open->key_existed = disposition == REG_OPENED_EXISTING_KEY;
  return true;
}

bool open_policy_settings(policy_settings* open) {
  IGroupPolicyObject* raw = nullptr;
  HRESULT hr = CoCreateInstance(clsid_group_policy_object, nullptr, CLSCTX_INPROC_SERVER, iid_group_policy_object,
                                reinterpret_cast<void**>(&raw));
  if (FAILED(hr)) {
    pipe_log("CoCreateInstance failed; hr = %x", static_cast<unsigned>(hr));
    return false;
  }
  open->policy.reset(raw);
  hr = open->policy->OpenLocalMachineGPO(GPO_OPEN_LOAD_REGISTRY);
  if (FAILED(hr)) {
    pipe_log("OpenLocalMachineGPO failed - error %x", static_cast<unsigned>(hr));
    return false;
  }
  hr = open->policy->GetRegistryKey(GPO_SECTION_MACHINE, open->machine_root.put());
  if (FAILED(hr)) {
    pipe_log("GetRegistryKey failed - error %x", static_cast<unsigned>(hr));
    return false;
  }
  return open_settings_key(open);
}

// Writes 1 (to disable) or puts `before` back, closes the key and applies
// the change. False (logged) when either failed.
bool apply(policy_settings& open, bool disable, const setting& before) {
  const DWORD one = 1;
  LONG result = disable || before.existed
                    ? RegSetValueExA(open.settings.get(), value_name, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(disable ? &one : &before.value), sizeof(DWORD))
                    : RegDeleteValueA(open.settings.get(), value_name);
  // Already gone (a run killed between its record and its change) is what
  // the restore is for.
  if (!disable && !before.existed && result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
  if (result != ERROR_SUCCESS)
    pipe_log("RegSetValueEx / RegDeleteValue failed - error %x", static_cast<unsigned>(result));
  if (disable && result == ERROR_SUCCESS) value_written = true;
  open.settings.reset();

  GUID extension = registry_extension;
  GUID tool = tool_identifier;
  HRESULT hr = open.policy->Save(TRUE, disable ? TRUE : FALSE, &extension, &tool);
  if (result != ERROR_SUCCESS || FAILED(hr)) {
    pipe_log("unable to apply DisableSystemRestore policy - error %x", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

// The value before this run's change, read from the settings key; false
// (logged) when it is there but cannot be put back as it was.
bool read_current(policy_settings& open, setting* found) {
  *found = {};
  if (!open.key_existed) return true;
  DWORD type = 0, value = 0, size = sizeof(value);
  LONG result =
      RegQueryValueExA(open.settings.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (result == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value))) result = ERROR_INVALID_DATA;
  if (result == ERROR_SUCCESS) {
    *found = {true, value};
  } else if (result != ERROR_FILE_NOT_FOUND) {
    // A value we could not put back is not replaced.
    pipe_log("failed to read original DisableSystemRestore value - error %x", static_cast<unsigned>(result));
    return false;
  }
  return true;
}

// Puts `before` back; the record goes once that is done. A setting that
// could not be put back keeps its record for the next run, and the user is
// told.
bool restore_from(policy_settings& open, const setting& before) {
  if (!apply(open, false, before)) {
    pipe_warn("could not restore the system restore point creation setting; the next installation will try again");
    return false;
  }
  LONG result = delete_record();
  if (result != ERROR_SUCCESS)
    pipe_log("failed to remove the saved DisableSystemRestore value - error %x", static_cast<unsigned>(result));
  return true;
}

// What an earlier run changed and never put back goes back first, so that it
// is not taken for the user's own setting. False when it cannot be.
bool restore_what_an_earlier_run_left(policy_settings& open) {
  setting recorded;
  LONG record = read_record(&recorded);
  if (record == ERROR_FILE_NOT_FOUND) return true;
  if (record != ERROR_SUCCESS) {
    // The value it holds may be ours: it is not taken for the user's.
    pipe_log("failed to read the saved DisableSystemRestore value - error %x", static_cast<unsigned>(record));
    return false;
  }
  if (!restore_from(open, recorded) || !open_settings_key(&open)) return false;
  pipe_log("restored the system restore point creation setting left by an earlier installation");
  return true;
}

// Restore points have no such policy before Windows Vista.
bool windows_has_no_restore_policy() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion < 6;
}

// The policy's settings open. A restore that cannot open them is not tried
// again by this run: the record stays for the next one, and the user is told.
bool open_for(bool disable, policy_settings* open) {
  if (open_policy_settings(open)) return true;
  if (!disable) {
    value_written = false;
    pipe_warn("could not restore the system restore point creation setting; the next installation will try again");
  }
  return false;
}

// Puts back what this run's disabling replaced; tried once.
bool restore_this_runs_change(policy_settings& open) {
  const setting before{value_existed, saved_restore_value};
  value_written = false;
  if (!restore_from(open, before)) return false;
  pipe_log("successfully restored the system restore point creation setting");
  return true;
}

// The user's setting read and written down, before it is changed; what an
// earlier run left goes back first.
bool record_the_users_setting(policy_settings& open) {
  if (!restore_what_an_earlier_run_left(open)) return false;
  setting found;
  if (!read_current(open, &found)) return false;
  LONG result = write_record(found);
  if (result != ERROR_SUCCESS) {
    pipe_log("failed to save original DisableSystemRestore value - error %x", static_cast<unsigned>(result));
    return false;
  }
  value_existed = found.existed;
  saved_restore_value = found.existed ? found.value : 0xFFFFFFFF;
  return true;
}

// Writes 1 and saves the policy. A run that disabled already keeps its
// first record; a record made for a change that did not happen goes again.
bool disable_restore_points(policy_settings& open) {
  if (!value_written && !record_the_users_setting(open)) return false;
  if (!apply(open, true, setting{})) {
    if (!value_written) delete_record();  // nothing was changed
    return false;
  }
  pipe_log("successfully disabled the system restore point creation setting");
  return true;
}

}  // namespace

bool set_restore_point_policy(bool disable) {
  if (windows_has_no_restore_policy()) return true;
  // Nothing of ours to put back; this run's restore is tried once.
  if (!disable && !value_written) return true;

  policy_settings open;
  if (!open_for(disable, &open)) return false;
  return disable ? disable_restore_points(open) : restore_this_runs_change(open);
}
