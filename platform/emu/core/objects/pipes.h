// Named pipes of the machine, shared by every process on the same root.
//
// An instance is a listening AF_UNIX SOCK_SEQPACKET socket in the abstract
// namespace (a record keeps a message's boundaries); its name is random per
// instance. In the root's state, pipes/<hash of the name>:
//   .lock   the creator holds an exclusive flock while the instance lives,
//           which a dead creator drops, so creating a taken name fails;
//   .json   the instance: its socket, directions, buffer size and the access
//           its security descriptor grants;
//   .<instance>.claim  made (O_EXCL) by the one client the instance takes;
//           later clients get ERROR_PIPE_BUSY until the instance closes.
// Messages larger than the socket takes travel as a memfd passed with the
// record, so any size works as on Windows.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <winbase.h>

#include "core/objects/file_lock.h"
#include "core/objects/overlapped.h"

namespace emu {

class PipeEnd : public IoObject {
 public:
  static constexpr HandleKind handle_kind = HandleKind::pipe;
  ~PipeEnd() override;
  HandleKind kind() const override { return handle_kind; }

  DWORD try_read(void* buffer, DWORD size, DWORD* done) override;
  DWORD try_write(const void* data, DWORD size, DWORD* done) override;
  int poll_fd() const override;
  DWORD try_connect(bool waited) override;
  bool overlapped() const override { return overlapped_; }

  bool server() const { return server_; }
  // The process at the client or server end: 0 or a Windows error.
  DWORD client_pid(DWORD* pid);
  DWORD server_pid(DWORD* pid);
  // The connected socket, for a child's standard handles (-1 if none yet).
  int connected_fd();
  // FlushFileBuffers: returns once the peer has taken every message this end
  // wrote (a message it reads in parts counts as taken once its first part
  // is read); 0, or ERROR_BROKEN_PIPE when the peer has closed its end.
  DWORD flush();

 private:
  friend DWORD create_pipe_server(std::u16string_view, DWORD, DWORD, DWORD, DWORD, DWORD,
                                  const SECURITY_ATTRIBUTES*, std::shared_ptr<PipeEnd>*);
  friend DWORD open_pipe_client(std::u16string_view, DWORD, DWORD, const SECURITY_ATTRIBUTES*,
                                std::shared_ptr<PipeEnd>*);
  PipeEnd() = default;
  bool accept_locked();
  DWORD receive_locked();
  DWORD send_locked(const void* data, DWORD size);

  mutable std::mutex lock_;
  bool server_ = false;
  bool overlapped_ = false;
  bool message_read_ = false;
  bool may_read_ = false, may_write_ = false;
  int send_buffer_ = 0;
  int listen_fd_ = -1;
  int fd_ = -1;
  // The message being handed out in parts.
  std::vector<char> message_;
  std::size_t offset_ = 0;
  bool have_message_ = false;
  // Server only: the name's lock and files.
  std::unique_ptr<FileLock> name_lock_;
  std::string info_file_, claim_file_;
};

// Whether `name` is a local pipe name ("\\.\pipe\...").
bool is_pipe_name(std::u16string_view name);

// CreateNamedPipe's work: 0 or the Windows error.
DWORD create_pipe_server(std::u16string_view name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                         DWORD out_buffer, DWORD in_buffer, const SECURITY_ATTRIBUTES* sa,
                         std::shared_ptr<PipeEnd>* end);

// CreateFile's work on a pipe name: 0 or the Windows error.
DWORD open_pipe_client(std::u16string_view name, DWORD access, DWORD flags, const SECURITY_ATTRIBUTES* sa,
                       std::shared_ptr<PipeEnd>* end);

}  // namespace emu
