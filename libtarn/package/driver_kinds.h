// What the library knows of each driver type: one row per type, in type order.
#pragma once

#include "libtarn/libtarn.h"

struct driver_kind {
  const char* display_name;      // the name messages give the type
  const char* inf_template;      // built-in INF template; nullptr: none
  const char* cat_template;      // built-in catalog list; nullptr: none
  const char* wcid_hardware_id;  // compatible ID of the generic (WCID) package; nullptr: none
  const char* version_probe;     // payload file whose version the INF carries; "" when never probed
};

// Indexed by TARN_DRIVER_WINUSB .. TARN_DRIVER_CUSTOM.
extern const driver_kind driver_kinds[TARN_DRIVER_COUNT];
