// Emulated sddl.h: the string forms of SIDs.
#pragma once

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// The text is a local-heap block (LocalFree it).
BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid);
// The SID is a local-heap block (LocalFree it).
BOOL WINAPI ConvertStringSidToSidA(LPCSTR StringSid, PSID* Sid);

#ifdef __cplusplus
}
#endif
