// What a device had before this tool replaced its driver, kept under the
// product's own key (protocol/previous_drivers.h) so that a restore can say
// what it gave back.
#pragma once

#include <functional>
#include <string>

#include "platform/win32.h"
#include "protocol/previous_drivers.h"

// Calls `visit` with each present USB device and its instance ID.
void for_each_present_device(const std::function<void(const char* id, HDEVINFO, SP_DEVINFO_DATA*)>& visit);

// The driver key's "InfPath" of a device of `devices`, or empty.
std::string device_inf_path(HDEVINFO devices, SP_DEVINFO_DATA* device);

// Calls `visit` with the present USB device whose instance ID is
// `device_id` (compared without regard to case); false when there is none.
bool visit_present_device(const char* device_id, const std::function<void(HDEVINFO, SP_DEVINFO_DATA*)>& visit);

// The present device `device_id`'s driver now.
driver_state current_driver(const char* device_id);

// Before an installation: records the device's driver unless it is one of
// this tool's (the record of the first installation stays) or the device is
// not present. True when this call wrote the record (all of it: a record
// that could not be written whole is not left behind).
bool record_previous_driver(const char* device_id);

// Removes the record of `device_id`.
void forget_previous_driver(const char* device_id);
