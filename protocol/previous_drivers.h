// What the installation and the restore of a device share besides the pipe:
// the installer program's argument for a restore, and the key of the
// product's own where the installation records what a device had before.
#pragma once

#include <string>

#include "platform/win32.h"

// The installer program restores the device the tool serves when this is its
// argument instead of an INF name.
inline constexpr char INSTALLER_RESTORE_ARGUMENT[] = "--restore";

// The registry view of the product's own key, "SOFTWARE\libtarn": the 64-bit
// one, so that the x86 and x64 builds of both programs see the same records
// on 64-bit Windows (a 32-bit program would otherwise be sent to
// WOW6432Node).
inline constexpr REGSAM PRODUCT_KEY_VIEW = KEY_WOW64_64KEY;

// Below HKEY_LOCAL_MACHINE, in PRODUCT_KEY_VIEW: one subkey per device, named by its instance ID
// with each "\" as "#" (a key name holds no "\"), with the REG_SZ values
// below (empty for a device that had no driver).
inline constexpr char PREVIOUS_DRIVERS_KEY[] = "SOFTWARE\\libtarn\\PreviousDrivers";
inline constexpr char PREVIOUS_SERVICE_VALUE[] = "Service";
inline constexpr char PREVIOUS_INF_VALUE[] = "InfPath";
inline constexpr char PREVIOUS_VERSION_VALUE[] = "DriverVersion";
inline constexpr char PREVIOUS_PROVIDER_VALUE[] = "ProviderName";

// A device's driver as the record (or the device) has it.
struct driver_state {
  bool present = false;  // a present device was found
  std::string service, inf, version, provider;
};

// "HidUsb 10.0.19041.1 (input.inf, Microsoft)", or "no driver".
std::string describe(const driver_state& state);

// The record's key below HKEY_LOCAL_MACHINE for `device_id`.
std::string previous_driver_key(const char* device_id);

// The record of `device_id`; false when there is none.
bool read_previous_driver(const char* device_id, driver_state* state);

// A REG_SZ value of `key` (at most 255 characters), or empty.
std::string registry_text(HKEY key, const char* value);
