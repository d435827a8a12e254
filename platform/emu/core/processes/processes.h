// Child processes of the emulation: host executables started by
// CreateProcessW and ShellExecuteExW, and the handles that refer to them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <winnt.h>

#include "core/objects/handles.h"

namespace emu {

// One started child. Exit codes read as Windows gives them: all 32 bits of
// the code the child ended with (its exit record, below; a return of -12
// reads 0xFFFFFFF4, 259 reads STILL_ACTIVE), a death by signal as an
// NTSTATUS (SIGSEGV gives 0xC0000005), and the code given to terminate()
// after a kill. A child that leaves no record reads as its 8-bit exit status,
// sign-extended. The child is reaped here, also when every handle to it is
// closed before it ends.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int pidfd, std::filesystem::path exit_record)
      : pid_(pid), pidfd_(pidfd), exit_record_(std::move(exit_record)) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool exited();
  DWORD exit_code();  // STILL_ACTIVE while it runs
  // Kills it so that its exit code reads `code`; false when it had ended.
  bool terminate(DWORD code);
  // Readable once the child has ended (-1 when the kernel has no pidfd), for
  // waits over several objects.
  int pollable_fd() const { return pidfd_; }

 private:
  bool reap_locked(bool block);

  std::mutex lock_;
  pid_t pid_;
  int pidfd_;
  std::filesystem::path exit_record_;
  bool reaped_ = false;
  DWORD code_ = 0;
  std::optional<DWORD> kill_code_;
};

class ProcessObject : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::process;
  explicit ProcessObject(std::shared_ptr<ChildProcess> c) : child(std::move(c)) {}
  HandleKind kind() const override { return handle_kind; }
  bool waitable() const override { return true; }
  bool try_wait() override { return child->exited(); }
  int wait_fd() const override { return child->pollable_fd(); }
  std::shared_ptr<ChildProcess> child;
};

class LocalThread;  // a thread of this process (core/processes/threads.h)
bool local_thread_ended(LocalThread& thread);
int local_thread_fd(const LocalThread& thread);

// A child's main thread, taken to end with the process, or a thread of this
// process made by CreateThread.
class ThreadObject : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::thread;
  explicit ThreadObject(std::shared_ptr<ChildProcess> c) : child(std::move(c)) {}
  explicit ThreadObject(std::shared_ptr<LocalThread> l) : local(std::move(l)) {}
  HandleKind kind() const override { return handle_kind; }
  bool waitable() const override { return true; }
  bool try_wait() override { return local ? local_thread_ended(*local) : child->exited(); }
  int wait_fd() const override { return local ? local_thread_fd(*local) : child->pollable_fd(); }
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<LocalThread> local;
};

// What GetCurrentProcess gives.
inline HANDLE current_process_pseudo_handle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Finds the program that `name` (a Windows or host path, or a bare name)
// stands for, as Windows does: a relative name is taken relative to `base`
// (the working directory when empty); with `search`, a bare name is also
// looked for in the program's own directory, the working directory and along
// PATH; ".exe" is tried when the name has no extension and `add_exe` is set.
// 0 or a Windows error code.
DWORD find_program(std::u16string_view name, const std::filesystem::path& base, bool add_exe, bool search,
                   std::filesystem::path* program);

struct SpawnRequest {
  std::filesystem::path program;  // host path
  std::vector<std::string> argv;  // UTF-8
  std::optional<std::filesystem::path> directory;
  std::vector<std::pair<std::string, std::string>> environment;  // set over the inherited one
  // The child's descriptors 0, 1 and 2 (-1: /dev/null); without them it
  // shares the caller's.
  std::optional<std::array<int, 3>> std_fds;
};

// Starts the child; 0 or a Windows error code (ERROR_BAD_EXE_FORMAT for a
// file that is no program, ERROR_DIRECTORY for a bad working directory...).
//
// What runs, as Windows decides by the file's content rather than by an
// execute bit: a host executable (ELF) runs, and gets its execute bit when
// it lacks it (a program the tool wrote out); a Windows image (PE, "MZ")
// cannot run on the host, so the machine's "/programs/<file name>" says
// what it does instead (print lines and its arguments, exit with a code);
// other files run when they are executable (scripts), else they are no
// program.
DWORD spawn_process(const SpawnRequest& request, std::shared_ptr<ChildProcess>* child);

// The machine's process table: a child started by spawn_process finds in its
// environment the file of its entry (state/processes/), where it leaves the
// 32-bit code it ends with; a Linux exit status keeps only 8 bits. Taken
// when the program starts (a constructor of the emulation calls it once).
void take_process_entry();
// Whether this process was started by a process of the machine (through
// CreateProcessW or ShellExecuteExW), rather than being the first program.
bool started_by_machine();
// Writes `code` into this process's entry; nothing for the first program.
// Exiting (returning from main, exit()) does it by itself.
void record_exit_code(DWORD code);

}  // namespace emu
