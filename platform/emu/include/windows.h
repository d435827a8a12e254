// The emulated Windows API, host builds only: our own declarations of what the
// product calls, under the SDK's header names.
#pragma once

#include "winnt.h"
#include "winerror.h"
#include "winbase.h"
#include "winuser.h"
#include "wingdi.h"
#include "winreg.h"
