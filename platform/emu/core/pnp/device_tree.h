// The machine's device tree, as Device Manager would show it: an array in
// the order the system enumerates the devices. It starts as "/devices" of the
// machine configuration and lives in the machine state (core/machine/live_state.h),
// so a driver installed by one process shows in every other. setupapi,
// cfgmgr32, newdev and advapi32 (through driver keys) all answer from here.
//
// One device:
//   "instance_id":       "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1"  (required)
//   "present":           true when left out
//   "hardware_ids", "compatible_ids", "upper_filters", "lower_filters":
//                        lists of strings
//   "service", "device_desc", "bus_reported_desc", "manufacturer",
//   "friendly_name", "class", "class_guid":  strings
//   "config_flags":      a number
//   "driver_key":        {"name": "{36fc9e60-c465-11cf-8056-444553540000}\\0003",
//                         "values": {"DriverVersion": "10.0.19041.1", ...}}
//                        (values as in reg_data.h)
// A property the device does not have is left out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <guiddef.h>

#include "core/files/reg_data.h"

namespace emu {

std::size_t device_count();

// A DEVINST is the device's position + 1, so 0 is no device; the root of
// the tree has a number of its own.
constexpr DWORD root_devinst = 0x7FFF0000;
DWORD device_devinst(std::size_t index);
std::optional<std::size_t> device_index(DWORD devinst);

std::string device_instance_id(std::size_t index);
bool device_present(std::size_t index);
// Whether installing (or uninstalling) a driver on the device asks for a restart
// ("reboot_required" of the device; left out: false).
bool device_needs_reboot(std::size_t index);

// The enumerator of an instance ID: the text before its first "\".
std::string instance_enumerator(const std::string& instance_id);

enum class PropertyLookup { found, absent, not_modelled };

// A device registry property (SPDRP_*). `not_modelled` for properties the
// tree does not hold at all.
PropertyLookup device_registry_property(std::size_t index, DWORD property, RegData* data);

// The bus-reported description, or none.
std::optional<std::u16string> device_bus_reported_desc(std::size_t index);

// The setup class GUID, or none.
std::optional<GUID> device_class_guid(std::size_t index);

// The driver key ("name" and "values"), or none when the device has none.
std::optional<nlohmann::json> device_driver_key(std::size_t index);

// The device whose instance ID is `instance_id` (compared without regard to
// case, as Windows compares them), present or not.
std::optional<std::size_t> find_device(const std::string& instance_id);

// The hardware IDs, then the compatible IDs.
std::vector<std::string> device_ids(std::size_t index);

// Changes one device of the tree under the machine-wide lock (the device
// object as described above).
void update_device(std::size_t index, const std::function<void(nlohmann::json& device)>& change);

// Plugs the device in or removes it, as a user would (host-only tests use
// it to bring a removed device back); false when there is no such device.
bool plug_device(const std::string& instance_id, bool present);

}  // namespace emu
