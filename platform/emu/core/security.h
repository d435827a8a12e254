// The emulated user's identity and the checks Windows makes on the security
// attributes of a creating call (CreateFileW, SHCreateDirectoryExW).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <winbase.h>

namespace emu {

// A SID in its binary form (what a PSID points at).
using sid_bytes = std::vector<BYTE>;

// "S-1-5-21-..." to binary; false when the text is no SID string.
bool parse_sid(std::string_view text, sid_bytes* sid);
// The string form of a valid SID.
std::string format_sid(const SID* sid);
// Revision 1 and at most 15 sub-authorities.
bool valid_sid(const void* sid);
DWORD sid_length(const SID* sid);

// The machine user's SID ("/user/sid"); a malformed one is a configuration error.
sid_bytes user_sid();

// 0 when an object may be created with `sa`, else the Windows error: a
// descriptor that was never initialised, an owner that is not the user (or,
// elevated, the Administrators group). Only the owner is honoured; a DACL,
// SACL or group, which nothing here sets, fails loudly.
DWORD check_security_attributes(const SECURITY_ATTRIBUTES* sa);

}  // namespace emu
