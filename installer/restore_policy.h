// The machine policy that keeps Windows from creating a restore point for
// each device installation, turned on for the time of an installation.
#pragma once

#include "platform/win32.h"

// The "DisableSystemRestore" value found before the installation; -1
// (0xFFFFFFFF) while none was found.
extern DWORD saved_restore_value;

// disable: put back first what an earlier run changed and never put back,
// then write down the current setting durably (under the product's own key)
// and switch restore points off. Otherwise put back what the disabling call
// changed, once, and drop what was written down; a setting that call did not
// change (because it never ran, or did not know the value it would have
// replaced) is left alone. A restore that fails is sent as a warning, and
// its record waits for the next run. Needs a single-threaded COM apartment.
bool set_restore_point_policy(bool disable);
