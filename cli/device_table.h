// What --list prints: the machine's USB devices as the installation sees
// them, as an aligned table for people or as one JSON array for programs.
#pragma once

#include <cstdio>

#include "libtarn/libtarn.h"

#include <string>

namespace cli {

// The device's driver as the list shows it: its service and version, or
// `none` when it is driverless.
std::string driver_text(const tarn_device& d, const char* none);

// The device record matches a listed device on all four identifiers; the
// description and the rest play no part.
bool same_device(const tarn_device& wanted, const tarn_device& listed);

// One row per record of `list`, in list order, under a heading row; a list
// of none is the heading alone.
void print_device_table(std::FILE* out, const tarn_device* list);

// One JSON array, one object per record, and a line end.
void print_device_json(std::FILE* out, const tarn_device* list);

// tarn_create_list, given a moment while another process lists (its lock
// refuses at once, and a detection rule may be listing): a list that could
// not be read must not pass for one without the device. The list's result.
int create_list_waiting(tarn_device** list, tarn_list_options* options);

// Lists the devices (hubs and driven devices included) with `options` and
// prints them to `out`; TARN_SUCCESS, also for a machine without USB
// devices, or the list's error.
int list_devices(std::FILE* out, tarn_list_options options, bool json);

}  // namespace cli
