// The installer program's work between opening the pipe and reporting:
// which device, which package, and the system calls that install it.
#pragma once

// Installs the package named by the command line for the device the tool
// serves, or stages it; the status to report (0 or a TARN_ERR_* code).
int run_installation(int argc, char** argv);

// The installation proper, for a device the tool has described: forces the
// package at `inf_path` onto the devices of `hardware_id` (none: stages it
// only), stages it when no such device is present, puts the restore-point
// policy back, and re-enumerates.
int install_or_stage(const char* device_id, const char* hardware_id, const char* inf_path);
