// Reads and writes as ReadFile and WriteFile make them (and ConnectNamedPipe's wait for a client): synchronous, or
// overlapped with an OVERLAPPED record and its event, completed later by
// one I/O thread of the process; GetOverlappedResult and cancelling.
#pragma once

#include <memory>

#include <winbase.h>

#include "core/objects/handles.h"

namespace emu {

// An object ReadFile and WriteFile work on (pipe ends, files).
class IoObject : public Object {
 public:
  // One attempt that does not block: 0, or ERROR_MORE_DATA for the front
  // of a longer message, with the count in *done; ERROR_IO_PENDING when it
  // has to wait for poll_fd(); any other Windows error.
  virtual DWORD try_read(void* buffer, DWORD size, DWORD* done) = 0;
  virtual DWORD try_write(const void* data, DWORD size, DWORD* done) = 0;
  // What to poll (for reading or writing) after ERROR_IO_PENDING.
  virtual int poll_fd() const = 0;
  // ConnectNamedPipe's attempt that does not block: ERROR_IO_PENDING while
  // no client has come; once one has, 0 when the call has been waiting for
  // it (`waited`), else ERROR_PIPE_CONNECTED, or ERROR_NO_DATA when it has
  // closed its end again. Only a pipe's server end can.
  virtual DWORD try_connect(bool waited) {
    static_cast<void>(waited);
    return ERROR_INVALID_FUNCTION;
  }
  // Opened with FILE_FLAG_OVERLAPPED.
  virtual bool overlapped() const { return false; }
  // Pending I/O ends with ERROR_OPERATION_ABORTED when the handle closes.
  void handle_closed() override;
};

// ReadFile and WriteFile on `object` (last error and result as theirs).
BOOL transfer(const std::shared_ptr<IoObject>& object, bool write, void* buffer, DWORD size, DWORD* done,
              OVERLAPPED* overlapped);

// ConnectNamedPipe on `object` (last error and result as its): pending on an
// overlapped handle with a record, completed by the I/O thread when a client
// opens the pipe; else it waits for the client.
BOOL connect(const std::shared_ptr<IoObject>& object, OVERLAPPED* overlapped);

// GetOverlappedResult's answer for `overlapped`, waiting for it when asked.
BOOL overlapped_result(OVERLAPPED* overlapped, DWORD* done, bool wait);

// Cancels the pending I/O on `object`: of one record, or all of it
// (`overlapped` null), or only the calling thread's. The number cancelled.
int cancel_io(const IoObject* object, const OVERLAPPED* overlapped, bool this_thread_only);

}  // namespace emu
