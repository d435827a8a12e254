// Tokens, SIDs and security descriptors (advapi32), as far as the product
// needs them: the current process's token for its user, the string forms of
// SIDs, and absolute descriptors that carry an owner and a DACL.
#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"
#include "core/objects/local_memory.h"
#include "core/processes/processes.h"
#include "core/processes/security.h"

namespace {

// A token of the current process; it holds the user as the machine had it
// when the token was opened.
class TokenObject : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::token;
  // The access mask is kept as requested at opening; GetTokenInformation tests it later.
  TokenObject(DWORD access, emu::sid_bytes user) : access_(access), user_(std::move(user)) {}
  emu::HandleKind kind() const override { return handle_kind; }
  DWORD access() const { return access_; }
  const emu::sid_bytes& user() const { return user_; }

 private:
  DWORD access_;
  emu::sid_bytes user_;
};

// The initialised absolute descriptor that the setters may change, or null
// with the last error set as Windows sets it.
SECURITY_DESCRIPTOR* absolute_descriptor(PSECURITY_DESCRIPTOR descriptor) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd) {
    SetLastError(ERROR_NOACCESS);
    return nullptr;
  }
  // InitializeSecurityDescriptor writes this revision, so a descriptor that is merely zeroed is
  // refused by the setters.
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return nullptr;
  }
  // A self-relative descriptor holds offsets where an absolute one holds pointers, so storing an
  // owner or DACL pointer in it would corrupt its layout.
  if (sd->Control & SE_SELF_RELATIVE) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return sd;
}

}  // namespace

extern "C" BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (emu::faulted<"OpenProcessToken">()) return FALSE;
  if (ProcessHandle != emu::current_process_pseudo_handle()) {
    if (emu::find_handle(ProcessHandle, emu::HandleKind::process)) {
      EMU_NOT_IMPLEMENTED("advapi32", "tokens of other processes");
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
    }
    return FALSE;
  }
  if (!TokenHandle) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *TokenHandle = emu::insert_handle(std::make_shared<TokenObject>(DesiredAccess, emu::user_sid()));
  return TRUE;
}

extern "C" BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                           LPVOID TokenInformation, DWORD TokenInformationLength,
                                           PDWORD ReturnLength) {
  auto token = emu::find_handle_as<TokenObject>(TokenHandle);
  if (!token) return FALSE;  // ERROR_INVALID_HANDLE
  if (!(token->access() & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (TokenInformationClass != TokenUser) {
    EMU_NOT_IMPLEMENTED("advapi32", ("token information class " + std::to_string(TokenInformationClass)).c_str());
    return FALSE;
  }
  if (!ReturnLength) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (emu::faulted<"GetTokenInformation">()) return FALSE;
  // TOKEN_USER, then the SID it points at.
  const emu::sid_bytes& sid = token->user();
  DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *ReturnLength = needed;
  if (!TokenInformation || TokenInformationLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(TokenInformation);
  BYTE* sid_copy = static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER);
  std::memcpy(sid_copy, sid.data(), sid.size());
  user->User.Sid = sid_copy;
  user->User.Attributes = 0;
  return TRUE;
}

extern "C" BOOL WINAPI IsValidSid(PSID pSid) { return emu::valid_sid(pSid) ? TRUE : FALSE; }

extern "C" DWORD WINAPI GetLengthSid(PSID pSid) {
  // Windows reads the count whatever the SID holds; so do we, for a valid one.
  if (!emu::valid_sid(pSid)) {
    // Zero stands for failure here, with the reason in the last error.
    SetLastError(ERROR_INVALID_SID);
    return 0;
  }
  return emu::sid_length(static_cast<const SID*>(pSid));
}

extern "C" BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  if (!emu::valid_sid(pSid1) || !emu::valid_sid(pSid2)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  DWORD n1 = emu::sid_length(static_cast<const SID*>(pSid1));
  DWORD n2 = emu::sid_length(static_cast<const SID*>(pSid2));
  // FALSE can mean different SIDs as well as an invalid one. Clearing the last error lets the
  // caller tell them apart: ERROR_SUCCESS means that both were valid and were compared.
  SetLastError(ERROR_SUCCESS);
  // The lengths are compared first, so memcmp runs only when n1 covers both SIDs and cannot read
  // past the shorter one.
  return n1 == n2 && std::memcmp(pSid1, pSid2, n1) == 0 ? TRUE : FALSE;
}

extern "C" BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid) {
  if (!Sid || !StringSid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!emu::valid_sid(Sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (emu::faulted<"ConvertSidToStringSidA">()) return FALSE;
  std::string text = emu::format_sid(static_cast<const SID*>(Sid));
  auto* block = static_cast<char*>(emu::local_alloc(text.size() + 1));
  if (!block) return FALSE;
  std::memcpy(block, text.c_str(), text.size() + 1);
  *StringSid = block;
  return TRUE;
}

extern "C" BOOL WINAPI ConvertStringSidToSidA(LPCSTR StringSid, PSID* Sid) {
  if (!StringSid || !Sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (emu::faulted<"ConvertStringSidToSidA">()) return FALSE;
  std::string text(StringSid);
  if (text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z') {
    EMU_NOT_IMPLEMENTED("advapi32", "SID aliases such as \"BA\"");
    return FALSE;
  }
  emu::sid_bytes sid;
  if (!emu::parse_sid(text, &sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* block = emu::local_alloc(sid.size());
  if (!block) return FALSE;
  std::memcpy(block, sid.data(), sid.size());
  *Sid = block;
  return TRUE;
}

extern "C" BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  if (!pSecurityDescriptor) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (emu::faulted<"InitializeSecurityDescriptor">()) return FALSE;
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  std::memset(sd, 0, sizeof *sd);
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

extern "C" BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                                  BOOL bOwnerDefaulted) {
  auto* sd = absolute_descriptor(pSecurityDescriptor);
  if (!sd) return FALSE;
  if (emu::faulted<"SetSecurityDescriptorOwner">()) return FALSE;
  sd->Owner = pOwner;  // the caller keeps the SID alive, as on Windows
  if (bOwnerDefaulted)
    sd->Control |= SE_OWNER_DEFAULTED;
  else
    sd->Control &= static_cast<SECURITY_DESCRIPTOR_CONTROL>(~SE_OWNER_DEFAULTED);
  return TRUE;
}

extern "C" BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                                 PACL pDacl, BOOL bDaclDefaulted) {
  auto* sd = absolute_descriptor(pSecurityDescriptor);
  if (!sd) return FALSE;
  if (emu::faulted<"SetSecurityDescriptorDacl">()) return FALSE;
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  sd->Dacl = nullptr;
  if (bDaclPresent) {
    sd->Control |= SE_DACL_PRESENT;
    sd->Dacl = pDacl;
    if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}
