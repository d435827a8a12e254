// The tool's end of the installer pipe, created for one installation.
#include <cstdlib>
#include <memory>

#include "common/unique_handle.h"
#include "libtarn/core/text.h"
#include "libtarn/install/pipe_server.h"
#include "libtarn/package/user_files.h"

namespace {

// A security descriptor whose list admits only the invoking user,
// Administrators and SYSTEM: the elevated installer runs as one of them, and
// nobody else may open the pipe.
class pipe_security {
 public:
  pipe_security() {
    user_.reset(GetSid());
    if (!user_ || !ConvertStringSidToSidA("S-1-5-32-544", admins_.put()) ||
        !ConvertStringSidToSidA("S-1-5-18", system_.put()))
      return;
    PSID sids[] = {user_.get(), admins_.get(), system_.get()};
    DWORD size = sizeof(ACL);
    // An allowed entry: its header and access mask (8 bytes), then the SID.
    for (PSID sid : sids) size += 8 + GetLengthSid(sid);
    acl_.reset(static_cast<ACL*>(std::calloc(1, size)));
    if (!acl_ || !InitializeAcl(acl_.get(), size, ACL_REVISION)) return;
    for (PSID sid : sids)
      if (!AddAccessAllowedAce(acl_.get(), ACL_REVISION, GENERIC_ALL, sid)) return;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE))
      return;
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    valid_ = true;
  }

  SECURITY_ATTRIBUTES* get() { return valid_ ? &attributes_ : nullptr; }

 private:
  local_memory user_, admins_, system_;
  std::unique_ptr<ACL, free_deleter> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

}  // namespace

HANDLE create_server_pipe() {
  pipe_security security;
  if (!security.get()) return INVALID_HANDLE_VALUE;
  // The first instance, or nothing: a name some other program already
  // serves would hand our installer to it.
  return CreateNamedPipeA(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                          PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, 0, security.get());
}
