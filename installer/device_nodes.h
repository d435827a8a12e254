// Asking the Plug and Play manager to pick the new driver up.
#pragma once

// Enumerates the node of `device_id` (none: the root of the device tree)
// again, retrying the installation; 0, or -1 after reporting why.
int reenumerate_device(const char* device_id);

// Marks the removed USB devices whose first hardware ID is `hardware_id`
// for reinstallation, so that they get the staged driver when they return.
void flag_phantom_devices(const char* hardware_id);
