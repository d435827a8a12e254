// What --list prints: the machine's USB devices as the installation sees
// them, as an aligned table for people or as one JSON array for programs.
#pragma once

#include <cstdio>

#include "libtarn/libtarn.h"

namespace cli {

// One row per record of `list`, in list order, under a heading row; a list
// of none is the heading alone.
void print_device_table(std::FILE* out, const tarn_device* list);

// One JSON array, one object per record, and a line end.
void print_device_json(std::FILE* out, const tarn_device* list);

// Lists the devices (hubs and driven devices included) with `options` and
// prints them to `out`; TARN_SUCCESS, also for a machine without USB
// devices, or the list's error.
int list_devices(std::FILE* out, tarn_list_options options, bool json);

}  // namespace cli
