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

// The machine user's SID ("/user/sid", or TARN_EMU_USER_SID in the
// environment for a process of another user); a malformed one is a
// configuration error.
sid_bytes user_sid();

// One entry of a DACL: an allow or deny ACE for a SID.
struct AccessEntry {
  sid_bytes sid;
  bool allow;
  ACCESS_MASK mask;
};

// The DACL that `sa` gives, from an absolute or self-relative descriptor:
// *given false when `sa` brings no descriptor or no DACL (default
// security), *null_dacl true for a NULL DACL (everyone may do anything).
// 0, or the Windows error for a malformed descriptor; ACE types other than
// allow and deny fail loudly.
DWORD read_dacl(const SECURITY_ATTRIBUTES* sa, bool* given, bool* null_dacl, std::vector<AccessEntry>* entries);

// The SIDs this process's token holds: the user, Everyone, Authenticated
// Users, Users, Interactive, and Administrators when elevated.
std::vector<sid_bytes> token_sids();

// Whether `entries` grant every bit of `wanted` to `sids`, walking the ACEs
// in order as Windows does (a deny of a bit not yet granted refuses).
bool dacl_grants(const std::vector<AccessEntry>& entries, const std::vector<sid_bytes>& sids, ACCESS_MASK wanted);

// 0 when an object may be created with `sa`, else the Windows error: a
// descriptor that was never initialised, an owner that is not the user (or,
// elevated, the Administrators group). Only the owner is honoured; a DACL,
// SACL or group, which nothing here sets, fails loudly.
DWORD check_security_attributes(const SECURITY_ATTRIBUTES* sa);

}  // namespace emu
