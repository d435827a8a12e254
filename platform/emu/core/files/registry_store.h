// The machine's registry below HKEY_LOCAL_MACHINE (policies and whatever
// else programs write there), part "registry" of the live state
// (core/machine/live_state.h). It starts as "/registry" of the machine
// configuration: an object of key paths below HKLM, each an object of
// values as in core/files/reg_data.h, for example
//   {"SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings":
//        {"DisableSystemRestore": 0}}
// Key paths and value names compare without regard to case. Device driver
// keys are kept with their devices (core/pnp/device_tree.h), not here.
#pragma once

#include <optional>
#include <string>

#include <winnt.h>

#include "core/files/reg_data.h"

namespace emu {

// "A\\B\\" and "a\\b" name the same key; this is the form stored.
std::string registry_key_name(const std::string& path);

bool registry_key_exists(const std::string& path);
// Creates the key (and the keys above it); whether it existed before.
bool registry_create_key(const std::string& path);
// ERROR_FILE_NOT_FOUND for a missing key or one that has subkeys.
DWORD registry_delete_key(const std::string& path);

// The value, or none when the key or the value does not exist.
std::optional<RegData> registry_value(const std::string& path, const std::string& name);
// ERROR_FILE_NOT_FOUND when the key has gone meanwhile.
DWORD registry_set_value(const std::string& path, const std::string& name, const RegData& data);
DWORD registry_delete_value(const std::string& path, const std::string& name);

}  // namespace emu
