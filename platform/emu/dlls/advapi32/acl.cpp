// InitializeAcl, AddAccessAllowedAce (advapi32): the DACLs of absolute
// descriptors, which CreateNamedPipeA honours (core/processes/security.h reads them
// back).
#include <windows.h>

#include <cstring>

#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/processes/security.h"

namespace {

constexpr BYTE allowed_ace = 0;

// Appends an ACE that allows `mask` to `sid`.
BOOL add_allowed_ace(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  if (!acl || !emu::valid_sid(sid)) {
    SetLastError(!acl ? ERROR_INVALID_ACL : ERROR_INVALID_SID);
    return FALSE;
  }
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  auto* bytes = reinterpret_cast<BYTE*>(acl);
  // The first free byte: after the header and every ACE so far.
  std::size_t used = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    WORD size;
    std::memcpy(&size, bytes + used + 2, sizeof size);
    used += size;
  }
  const DWORD sid_size = emu::sid_length(static_cast<const SID*>(sid));
  const WORD ace_size = static_cast<WORD>(8 + sid_size);
  if (used + ace_size > acl->AclSize) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  BYTE* ace = bytes + used;
  ace[0] = allowed_ace;
  ace[1] = 0;  // no inheritance flags
  std::memcpy(ace + 2, &ace_size, sizeof ace_size);
  std::memcpy(ace + 4, &mask, sizeof mask);
  std::memcpy(ace + 8, sid, sid_size);
  ++acl->AceCount;
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (emu::faulted<"InitializeAcl">()) return FALSE;
  if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > 0xFFFF) {
    SetLastError(pAcl ? ERROR_INSUFFICIENT_BUFFER : ERROR_NOACCESS);
    return FALSE;
  }
  if (dwAclRevision != ACL_REVISION && dwAclRevision != ACL_REVISION_DS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(pAcl, 0, sizeof(ACL));
  pAcl->AclRevision = static_cast<BYTE>(dwAclRevision);
  pAcl->AclSize = static_cast<WORD>(nAclLength & ~DWORD(3));  // DWORD-aligned, as Windows keeps it
  return TRUE;
}

extern "C" BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  if (emu::faulted<"AddAccessAllowedAce">()) return FALSE;
  return add_allowed_ace(pAcl, dwAceRevision, AccessMask, pSid);
}
