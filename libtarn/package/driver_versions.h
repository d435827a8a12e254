// Which driver types this host can prepare, and the payload's file versions.
#pragma once

#include "libtarn/libtarn.h"
#include "platform/win32.h"

// One record per driver type WinUSB..USBSER; filled when dwSignature != 0.
extern VS_FIXEDFILEINFO payload_versions[4];

// TARN_SUCCESS and the type's version record in `info`, or an error code.
int get_version_info(int driver_type, VS_FIXEDFILEINFO* info);
