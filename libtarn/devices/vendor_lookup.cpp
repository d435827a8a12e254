// tarn_get_vendor_name: a linear scan of the vendor table.
#include "libtarn/devices/vendor_names.h"
#include "libtarn/libtarn.h"

extern "C" const char* tarn_get_vendor_name(uint16_t vid) {
  for (std::size_t i = 0; i < vendor_count; ++i)
    if (vendor_table[i].vid == vid) return vendor_table[i].name;
  return nullptr;
}
