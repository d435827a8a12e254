// The installer program's restore mode: undoes what this tool did for one
// device. Its packages for the device's hardware ID leave the driver store,
// the device (when present and driven by one of them) is uninstalled and found
// anew, so that Windows picks its own driver, and the certificates the tool
// made for those packages leave Root and TrustedPublisher.
#pragma once

// `hardware_id` as the tool's INFs name the device ("USB\VID_1234&PID_5678"
// or with "&MI_01"); `device_id` the present device, or none. The status to
// report: 0, TARN_ERR_NOT_FOUND when nothing of this tool's was there for the
// device, or the error of a system call.
int restore_device(const char* device_id, const char* hardware_id);
