// The installer program's restore mode: undoes what this tool did for one
// device. Its packages for the device's hardware ID leave the driver store,
// the device (when present and driven by one of them) is uninstalled and found
// anew, so that Windows picks its own driver, and the certificates the tool
// made for those packages leave Root and TrustedPublisher.
#pragma once

#include <string>

// `hardware_id` as the tool's INFs name the device ("USB\VID_1234&PID_5678"
// or with "&MI_01"); `device_id` the present device, or none. The status to
// report: 0, TARN_ERR_NOT_FOUND when nothing of this tool's was there for the
// device, or the error of a system call.
int restore_device(const char* device_id, const char* hardware_id);

// After a successful installation or staging of the package at `inf_path`,
// published as `published_name` ("oem4.inf"): the tool's earlier packages
// for the same hardware ID leave the store, as a restore removes them, so
// that repeated runs leave one package per device. A package a device still
// uses stays (it is not forced out); packages of others are never touched.
void remove_earlier_packages(const char* inf_path, const std::string& published_name);
