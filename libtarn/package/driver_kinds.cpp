/*
 * Constant data for each driver type, from which get_version_info takes the payload file to probe.
 */
#include "libtarn/package/driver_kinds.h"

// Rows match tarn_driver_type by position only; reordering either side alone would pair types with
// the wrong files.
const driver_kind driver_kinds[TARN_DRIVER_COUNT] = {
    {"WinUSB", "winusb.inf.in", "winusb.cat.in", "MS_COMP_WINUSB", "winusbcoinstaller2.dll"},
    {"libusb0.sys", "libusb0.inf.in", "libusb0.cat.in", "MS_COMP_LIBUSB0", "libusb0.dll"},
    {"libusbK.sys", "libusbk.inf.in", "libusbk.cat.in", "MS_COMP_LIBUSBK", "libusbK.dll"},
    {"Generic USB CDC", "usbser.inf.in", "usbser.cat.in", "MS_COMP_USBSER", ""},
    {"user driver", nullptr, nullptr, nullptr, ""},
};
