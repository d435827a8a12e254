// The tool's read loop over the installer pipe.
#include "libtarn/install/read_loop.h"

#include <climits>
#include <cstdlib>

#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/install/pipe_server.h"
#include "libtarn/install/progress_dialog.h"

namespace {

const char* const function = "install_driver_internal";

// How long the loop waits for the child before it tries again after an
// unexpected failure (nothing tells when such a failure has passed), and how
// long what the child wrote just before its end may take to arrive (nothing
// signals output in flight once its writer is gone).
constexpr DWORD retry_ms = 100;
// How long a terminated child may take to be gone.
constexpr DWORD termination_wait_ms = 5000;
// Reads and waits that may fail in a row before the pipe counts as failed:
// a failure that does not pass would otherwise be retried for ever.
constexpr int failed_tries_limit = 10;

}  // namespace

child_wait wait_for_child(HANDLE process, DWORD ms) {
  HANDLE cancel = progress_cancel_event();
  HANDLE handles[2] = {process, cancel};
  DWORD wait = WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, ms);
  if (wait == WAIT_OBJECT_0) return child_wait::ended;
  if (wait == WAIT_OBJECT_0 + 1) return child_wait::cancelled;
  if (wait == WAIT_TIMEOUT) return child_wait::timed_out;
  return child_wait::failed;
}

void terminate_child(HANDLE process) {
  TerminateProcess(process, 0);
  WaitForSingleObject(process, termination_wait_ms);
}

namespace {

class read_loop {
 public:
  read_loop(HANDLE pipe, HANDLE event, HANDLE process, DWORD client_pid)
      : pipe_(pipe),
        event_(event),
        process_(process),
        cancel_(progress_cancel_event()),
        client_pid_(client_pid),
        launched_(GetTickCount()) {}

  // A read still pending must not complete into freed memory.
  ~read_loop() {
    if (pending_) {
      DWORD ignored = 0;
      CancelIo(pipe_);
      GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
    }
    if (connecting_) cancel_connect();
  }
  read_loop(const read_loop&) = delete;
  read_loop& operator=(const read_loop&) = delete;

  int run() {
    // One spare byte, so that a message filling the buffer can be terminated.
    buffer_.reset(static_cast<char*>(std::malloc(size_ + 1)));
    if (!buffer_) {
      tarn_log(LOG_ERROR, function, "Unable to allocate buffer: aborting");
      terminate_child();  // nothing would serve it
      return TARN_ERR_RESOURCE;
    }
    while (!done_) read_once();
    return result_;
  }

 private:
  void read_once() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    ResetEvent(event_);
    // The count a ReadFile on an overlapped handle reports is not to be
    // trusted (it is 0 with ERROR_MORE_DATA): the record's count is.
    DWORD ignored = 0;
    BOOL ok = ReadFile(pipe_, buffer_.get() + offset_, static_cast<DWORD>(size_ - offset_), &ignored, &overlapped_);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    pending_ = error == ERROR_IO_PENDING;
    // A wait for the client that ended is told by this read.
    if (error != ERROR_PIPE_LISTENING) connect_ended_ = false;
    // Only these say that a client has opened the pipe.
    bool client_there = error == ERROR_SUCCESS || error == ERROR_MORE_DATA || error == ERROR_IO_PENDING;
    if (client_there && !client_checked_ && !check_client()) return;
    switch (error) {
      case ERROR_SUCCESS:
        if (DWORD count = 0; sync_count(ERROR_SUCCESS, &count)) completed(count);
        return;
      case ERROR_BROKEN_PIPE:
        end_after_broken_pipe();
        return;
      case ERROR_MORE_DATA:
        if (DWORD count = 0; sync_count(ERROR_MORE_DATA, &count)) overflowed(false, count);
        return;
      case ERROR_PIPE_LISTENING:
        // The child has not opened the pipe yet. One that has ended never
        // will; one that lets the time-out pass from its launch is given up.
        if (child_ended_)
          retry_later();
        else if (connect_ended_)
          connect_failed();
        else if (listened_too_long())
          give_up();
        else
          wait_for_client();
        return;
      case ERROR_IO_PENDING:
        wait_for_completion();
        return;
      default:
        tarn_log(LOG_ERROR, function, "Could not read from pipe (sync): %s", windows_error_text(error));
        if (may_try_again()) retry_later();
        return;
    }
  }

  bool listened_too_long() const { return GetTickCount() - launched_ >= pipe_state.read_timeout_ms; }

  // What is left of the listening time-out.
  DWORD listening_left() const {
    if (pipe_state.read_timeout_ms == INFINITE) return INFINITE;
    DWORD listened = GetTickCount() - launched_;
    return listened >= pipe_state.read_timeout_ms ? 0 : pipe_state.read_timeout_ms - listened;
  }

  // Waits for the child to open the pipe, for its end, for the dialog to give
  // up, or for the listening time-out, whichever comes first. A client that
  // came meanwhile, or is there already, is read at once: the read tells
  // whether it is there.
  void wait_for_client() {
    connect_overlapped_ = OVERLAPPED{};
    connect_overlapped_.hEvent = event_;
    ResetEvent(event_);
    if (ConnectNamedPipe(pipe_, &connect_overlapped_)) return;
    DWORD error = GetLastError();
    // Between the read and this call, or just before the call, the child
    // came (and perhaps went again: its messages are still there to read).
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) return;
    if (error != ERROR_IO_PENDING) {
      tarn_log(LOG_ERROR, function, "Could not wait for the installer to open the pipe: %s",
               windows_error_text(error));
      if (may_try_again()) retry_later();
      return;
    }
    connecting_ = true;
    HANDLE handles[3] = {event_, process_, cancel_};
    DWORD wait = WaitForMultipleObjects(cancel_ ? 3 : 2, handles, FALSE, listening_left());
    if (wait == WAIT_OBJECT_0) {
      // Its result is looked at only if the read finds no client.
      connecting_ = false;
      connect_ended_ = true;
      return;
    }
    if (wait != WAIT_OBJECT_0 + 1 && wait != WAIT_OBJECT_0 + 2 && wait != WAIT_TIMEOUT) {
      wait_failed();  // before the cancel takes its last error
      cancel_connect();
      return;
    }
    cancel_connect();
    if (wait == WAIT_OBJECT_0 + 2) {
      cancelled();
    } else if (wait == WAIT_OBJECT_0 + 1) {
      // One more read takes a client that came just before the end.
      child_ended_ = true;
    } else {
      give_up();
    }
  }

  // The wait for the client ended without one: its cause counts as a
  // failed try.
  void connect_failed() {
    connect_ended_ = false;
    DWORD ignored = 0;
    DWORD error = GetOverlappedResult(pipe_, &connect_overlapped_, &ignored, FALSE) ? ERROR_PIPE_LISTENING
                                                                                   : GetLastError();
    tarn_log(LOG_ERROR, function, "Could not wait for the installer to open the pipe: %s", windows_error_text(error));
    if (may_try_again()) retry_later();
  }

  void cancel_connect() {
    connecting_ = false;
    DWORD ignored = 0;
    CancelIo(pipe_);
    GetOverlappedResult(pipe_, &connect_overlapped_, &ignored, TRUE);
  }

  // The count of a read that ended at once, from its record. A record that
  // cannot be read leaves nothing to serve.
  bool sync_count(DWORD read_error, DWORD* count) {
    BOOL ok = GetOverlappedResult(pipe_, &overlapped_, count, FALSE);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_SUCCESS || error == read_error) return true;
    tarn_log(LOG_ERROR, function, "Could not read from pipe (sync): %s", windows_error_text(error));
    pipe_failed();
    return false;
  }

  void wait_for_completion() {
    while (pending_ && !done_) {
      HANDLE handles[3] = {event_, process_, cancel_};
      DWORD wait = WaitForMultipleObjects(cancel_ ? 3 : 2, handles, FALSE, pipe_state.read_timeout_ms);
      if (wait == WAIT_OBJECT_0) {
        pending_ = false;
        DWORD count = 0;
        if (GetOverlappedResult(pipe_, &overlapped_, &count, FALSE)) {
          completed(count);
          return;
        }
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) {
          end_after_broken_pipe();
        } else if (error == ERROR_MORE_DATA) {
          overflowed(true, count);
        } else {
          // Whatever the read held is lost: going on would serve the
          // installer with a message missing, its status perhaps.
          tarn_log(LOG_ERROR, function, "Could not read from pipe (async): %s", windows_error_text(error));
          pipe_failed();
        }
        return;
      }
      if (wait == WAIT_OBJECT_0 + 2) {
        cancelled();
      } else if (wait == WAIT_OBJECT_0 + 1) {
        // What the child wrote just before it ended may still be on its
        // way (its status among it): take that first.
        if (WaitForSingleObject(event_, retry_ms) != WAIT_OBJECT_0) finish(exit_code_result());
      } else if (wait == WAIT_TIMEOUT) {
        give_up();
      } else {
        // The read stays pending: wait for it again.
        wait_failed();
      }
    }
  }

  void completed(DWORD count) {
    failed_tries_ = 0;
    std::size_t length = offset_ + count;
    offset_ = 0;
    if (int r = process_message(buffer_.get(), static_cast<DWORD>(length)); r != 0) finish(r);
  }

  // The message goes on beyond the buffer: keep what was read, double the
  // buffer and read the rest behind it.
  void overflowed(bool async, DWORD count) {
    failed_tries_ = 0;
    offset_ += count;
    char* grown = size_ <= INT_MAX / 2 ? static_cast<char*>(std::realloc(buffer_.get(), size_ * 2 + 1)) : nullptr;
    if (!grown) {
      tarn_log(LOG_ERROR, function, async ? "Unable to realloc buffer: aborting" : "unable to realloc buffer: aborting");
      finish(TARN_ERR_RESOURCE);
      return;
    }
    static_cast<void>(buffer_.release());
    buffer_.reset(grown);
    size_ *= 2;
    tarn_log(LOG_DEBUG, function,
             async ? "Message overflow (async) - increasing buffer size to %d bytes"
                   : "message overflow (sync) - increasing buffer size to %d bytes",
             static_cast<int>(size_));
  }

  // The client must be the program this installation started, before a
  // single byte of it is served.
  bool check_client() {
    client_checked_ = true;
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe_, &pid)) {
      tarn_log(LOG_ERROR, function, "Could not identify the client of the installer pipe: %s", windows_error_text(0));
      pipe_failed();
      return false;
    }
    if (pid == client_pid_) return true;
    tarn_log(LOG_ERROR, function, "The installer pipe was opened by another process - aborting");
    terminate_child();
    finish(TARN_ERR_ACCESS);
    return false;
  }

  // A read or wait failed (and said so): true while it may be tried again;
  // after the last try the pipe has failed.
  bool may_try_again() {
    if (++failed_tries_ < failed_tries_limit) return true;
    pipe_failed();
    return false;
  }

  void wait_failed() {
    tarn_log(LOG_ERROR, function, "Could not read from pipe (wait): %s", windows_error_text(0));
    may_try_again();
  }

  // Nothing more can be read: the child is not left without its tool.
  void pipe_failed() {
    tarn_log(LOG_ERROR, function, "The installer pipe failed - aborting");
    terminate_child();
    finish(TARN_ERR_IO);
  }

  // Waits a little for the child before a read is retried. Once it has
  // ended, one more read takes what it may have written meanwhile; after
  // that its end is the end of the installation.
  void retry_later() {
    if (child_ended_) {
      finish(exit_code_result());
      return;
    }
    switch (wait_for_child(process_, retry_ms)) {
      case child_wait::ended:
        child_ended_ = true;
        return;
      case child_wait::cancelled:
        cancelled();
        return;
      case child_wait::failed:
        wait_failed();
        return;
      case child_wait::timed_out:
        return;
    }
  }

  // The progress dialog gave up on this installation.
  void cancelled() {
    terminate_child();
    finish(TARN_ERR_TIMEOUT);
  }

  void give_up() {
    tarn_log(LOG_ERROR, function, "Installer failed to respond - aborting");
    terminate_child();
    finish(TARN_ERR_TIMEOUT);
  }

  // The child has closed its end; it gets the inactivity time-out to end,
  // and a dialog that gives up meanwhile is honoured at once.
  void end_after_broken_pipe() {
    switch (wait_for_child(process_, pipe_state.read_timeout_ms)) {
      case child_wait::ended:
        finish(exit_code_result());
        return;
      case child_wait::cancelled:
        cancelled();
        return;
      case child_wait::timed_out:
        terminate_child();
        finish(TARN_ERR_TIMEOUT);
        return;
      case child_wait::failed:
        // The next read finds the pipe broken again and waits once more.
        wait_failed();
        return;
    }
  }

  void terminate_child() { ::terminate_child(process_); }

  int exit_code_result() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return TARN_ERR_OTHER;
    if (code == 0) return TARN_SUCCESS;
    if (code == STILL_ACTIVE) return TARN_ERR_TIMEOUT;
    return TARN_ERR_OTHER;
  }

  void finish(int result) {
    result_ = result;
    done_ = true;
  }

  HANDLE pipe_, event_, process_;
  HANDLE cancel_;  // set when a progress dialog gives up; none without one
  DWORD client_pid_;
  DWORD launched_;  // machine ticks when the child had been started
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  // The wait for the child to open the pipe (ConnectNamedPipe): pending, or
  // ended before the read that tells whether it brought the client.
  OVERLAPPED connect_overlapped_{};
  bool connecting_ = false;
  bool connect_ended_ = false;
  bool client_checked_ = false;
  bool child_ended_ = false;
  bool done_ = false;
  int failed_tries_ = 0;  // reads and waits failed in a row
  int result_ = TARN_SUCCESS;
  std::unique_ptr<char, free_deleter> buffer_;
  std::size_t size_ = 512;
  std::size_t offset_ = 0;
};

}  // namespace

int serve_child(HANDLE pipe, HANDLE event, HANDLE process, DWORD client_pid) {
  read_loop loop(pipe, event, process, client_pid);
  return loop.run();
}
