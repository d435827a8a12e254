// Keys of the unified device properties the product reads.
#pragma once

#include "devpropdef.h"

#ifdef __cplusplus
extern "C" {
#endif

// {540B947E-8B40-45BC-A8A2-6A0B894CBDA2}, 4: the product string the device
// reports on its bus.
extern const DEVPROPKEY DEVPKEY_Device_BusReportedDeviceDesc;

#ifdef __cplusplus
}
#endif
