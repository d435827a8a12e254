#include "core/processes/processes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <winbase.h>

#include "core/files/paths.h"
#include "core/machine/clock.h"
#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

extern char** environ;

namespace emu {

namespace fs = std::filesystem;

namespace {

// NTSTATUS codes a crashed Windows program exits with.
constexpr DWORD status_illegal_instruction = 0xC000001D;
constexpr DWORD status_integer_divide_by_zero = 0xC0000094;
// What the C runtime's abort() exits with on Windows.
constexpr DWORD abort_exit_code = 3;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// `file` itself, then `file` + ".exe" when asked for and it has no extension.
std::vector<fs::path> spellings(const fs::path& file, bool add_exe) {
  std::vector<fs::path> out{file};
  if (add_exe && !file.filename().has_extension()) out.push_back(fs::path(file.string() + ".exe"));
  return out;
}

// The first spelling that is a file; failing that, the first that exists
// (a directory, which cannot be started).
bool pick(const std::vector<fs::path>& candidates, fs::path* found) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const fs::path& c : candidates) {
      if (path_exists(c) && (pass == 1 || !is_dir(c))) {
        *found = c;
        return true;
      }
    }
  }
  return false;
}

DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ETXTBSY: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG: return ERROR_BAD_ENVIRONMENT;
    default: return ERROR_GEN_FAILURE;
  }
}

// Whether the environment entry "NAME=value" is the variable `name`.
bool is_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

enum class ImageKind { host, windows, other };

ImageKind image_kind(const fs::path& program) {
  char magic[4] = {};
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ImageKind::other;
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  if (n == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0) return ImageKind::host;
  if (n >= 2 && magic[0] == 'M' && magic[1] == 'Z') return ImageKind::windows;
  return ImageKind::other;
}

// What a Windows image does instead of running: a shell that prints the
// configured lines, then the arguments on one line, and exits with the
// code. Lines and arguments are the shell's parameters, never its script.
DWORD stand_in(const fs::path& program, std::vector<std::string>* argv, DWORD* exit_code) {
  const nlohmann::json& config = machine().config();
  const std::string file = ascii_lower(program.filename().string());
  const nlohmann::json* entry = nullptr;
  if (config.contains("programs") && config["programs"].is_object())
    for (const auto& [name, value] : config["programs"].items())
      if (ascii_lower(name) == file) entry = &value;
  if (!entry) {
    err("process", "%s is a Windows image, which cannot run on the host; /programs/%s in the machine configuration "
        "says what it does instead", program.c_str(), file.c_str());
    return ERROR_BAD_EXE_FORMAT;
  }
  std::vector<std::string> lines;
  bool print_arguments = true;
  int code = 0;
  try {
    lines = entry->value("output", std::vector<std::string>{});
    print_arguments = entry->value("print_arguments", true);
    code = entry->value("exit_code", 0);
  } catch (const nlohmann::json::exception& e) {
    machine().config_error("/programs/" + file, e.what());
  }
  std::vector<std::string> out = {
      "sh", "-c",
      "code=$1; n=$2; shift 2\n"
      "while [ \"$n\" -gt 0 ]; do printf '%s\\n' \"$1\"; shift; n=$((n - 1)); done\n"
      "if [ $# -gt 0 ]; then printf '%s\\n' \"$*\"; fi\n"
      "exit \"$code\"",
      program.filename().string(), std::to_string(code & 0xFF), std::to_string(lines.size())};
  out.insert(out.end(), lines.begin(), lines.end());
  if (print_arguments && argv->size() > 1) out.insert(out.end(), argv->begin() + 1, argv->end());
  trace("process", "%s stands in as a shell", program.c_str());
  *argv = std::move(out);
  *exit_code = static_cast<DWORD>(code);
  return 0;
}

// --- the process table ---------------------------------------------------------

// "<parent pid> <entry file>", set for every child the machine starts.
constexpr const char* process_entry_variable = "TARN_EMU_PROCESS";

// This process's entry; a plain buffer, since it is written at exit, when
// static objects may already be gone.
char g_entry[4096];
bool g_started_by_machine = false;
pid_t g_entry_owner = 0;  // a copy made by fork() is not the child of the entry

void write_entry(const char* file, DWORD code) {
  int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[16];
  int n = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(code));
  ssize_t written = ::write(fd, text, static_cast<std::size_t>(n));
  (void)written;
  ::close(fd);
}

void on_process_exit(int status, void*) { record_exit_code(static_cast<DWORD>(status)); }

// A fresh entry for a child about to start: the table's file for it, none
// left from an earlier process of the same name.
fs::path new_process_entry() {
  static std::atomic<unsigned> started{0};
  fs::path entry = machine().state_dir("processes") /
                   (std::to_string(::getpid()) + "-" + std::to_string(++started));
  ::unlink(entry.c_str());
  return entry;
}

// The code a child that exited with `status` ended with: its entry's 32 bits
// when they agree with the status, else the status sign-extended (a child
// that wrote no entry).
DWORD exit_code_of(const fs::path& entry, int status) {
  DWORD code = static_cast<DWORD>(static_cast<std::int32_t>(static_cast<std::int8_t>(status & 0xFF)));
  int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return code;
  char text[16] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  char* end = nullptr;
  unsigned long long recorded = n > 0 ? std::strtoull(text, &end, 10) : 0;
  if (n > 0 && end != text && recorded <= 0xFFFFFFFFull && (recorded & 0xFF) == static_cast<unsigned>(status & 0xFF))
    code = static_cast<DWORD>(recorded);
  return code;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// --- ChildProcess -----------------------------------------------------------

ChildProcess::~ChildProcess() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(lock_);
    running = !reap_locked(false);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (!running) return;
  // Every handle is gone but the child runs on (Windows does not kill it):
  // someone must still collect it when it ends.
  pid_t pid = pid_;
  try {
    std::thread([pid, entry = exit_record_] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ::unlink(entry.c_str());
    }).detach();
  } catch (const std::system_error&) {
    err("process", "cannot start a thread to collect child %d", static_cast<int>(pid));
  }
}

bool ChildProcess::reap_locked(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return false;
  reaped_ = true;
  if (r < 0) {
    // Collected behind our back (SIGCHLD ignored): the code is lost.
    err("process", "child %d vanished: %s", static_cast<int>(pid_), std::strerror(errno));
    code_ = 0;
  } else if (WIFEXITED(status)) {
    // Eight bits survive on Linux; the rest are in the child's entry.
    code_ = exit_code_of(exit_record_, WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGKILL && kill_code_) code_ = *kill_code_;
    else if (sig == SIGSEGV || sig == SIGBUS) code_ = STATUS_ACCESS_VIOLATION;
    else if (sig == SIGILL) code_ = status_illegal_instruction;
    else if (sig == SIGFPE) code_ = status_integer_divide_by_zero;
    else if (sig == SIGABRT) code_ = abort_exit_code;
    else code_ = STATUS_CONTROL_C_EXIT;
  }
  ::unlink(exit_record_.c_str());
  return true;
}

bool ChildProcess::exited() {
  std::lock_guard<std::mutex> lock(lock_);
  return reap_locked(false);
}

DWORD ChildProcess::exit_code() {
  std::lock_guard<std::mutex> lock(lock_);
  return reap_locked(false) ? code_ : STILL_ACTIVE;
}

bool ChildProcess::terminate(DWORD code) {
  std::lock_guard<std::mutex> lock(lock_);
  if (reap_locked(false)) return false;
  // Not yet collected, so the pid cannot have been reused.
  kill_code_ = code;
  ::kill(pid_, SIGKILL);
  return true;
}

// --- finding and starting programs --------------------------------------------

DWORD find_program(std::u16string_view name, const fs::path& base, bool add_exe, bool search, fs::path* program) {
  if (name.empty()) return ERROR_PATH_NOT_FOUND;
  fs::path file = host_path(name);
  bool has_dir = name.find_first_of(u"\\/") != std::u16string_view::npos || (name.size() >= 2 && name[1] == u':');
  if (has_dir || !search) {
    if (file.is_relative() && !base.empty()) file = base / file;
    if (pick(spellings(file, add_exe), program)) return 0;
    // A program named by the command line is searched for, and a search
    // only ever misses the file.
    fs::path parent = file.parent_path();
    return !search && !parent.empty() && !is_dir(parent) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  }
  // A bare name: the given directory, the program's own directory, the
  // working directory, then PATH.
  std::vector<fs::path> dirs;
  if (!base.empty()) dirs.push_back(base);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.push_back(self.parent_path());
  dirs.push_back(fs::current_path(ec));
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs.emplace_back(std::string(dir));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const fs::path& dir : dirs)
    if (pick(spellings(dir / file, add_exe), program)) return 0;
  return ERROR_FILE_NOT_FOUND;
}

// A test machine can have a host program run in place of a program of the
// given name, whatever its image: /programs/<name>/run.
std::optional<fs::path> run_instead(const fs::path& program) {
  const nlohmann::json& config = machine().config();
  if (!config.contains("programs") || !config["programs"].is_object()) return std::nullopt;
  const std::string file = ascii_lower(program.filename().string());
  for (const auto& [name, value] : config["programs"].items())
    if (ascii_lower(name) == file && value.is_object() && value.contains("run") && value["run"].is_string())
      return fs::path(value["run"].get<std::string>());
  return std::nullopt;
}

namespace {

// --- spawn_process's steps ------------------------------------------------------

// The program file, made absolute since the child changes its directory
// before it starts it; a Windows error for a directory or file that is not
// there.
DWORD locate_program(const SpawnRequest& request, fs::path* program) {
  if (request.directory && !is_dir(*request.directory)) return ERROR_DIRECTORY;
  std::error_code ec;
  *program = fs::absolute(request.program, ec);
  if (ec) *program = request.program;
  if (!path_exists(*program)) return is_dir(program->parent_path()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (is_dir(*program)) return ERROR_ACCESS_DENIED;
  return 0;
}

// What the host runs for `program`, decided by its content: a Windows image
// through its stand-in (whose exit code goes to the child's `entry`), a host
// program as it is.
DWORD host_program(fs::path* program, std::vector<std::string>* argv, const fs::path& entry) {
  if (std::optional<fs::path> instead = run_instead(*program)) {
    trace("process", "%s runs in place of %s", instead->c_str(), program->c_str());
    *program = *instead;
  }
  switch (image_kind(*program)) {
    case ImageKind::windows: {
      DWORD code = 0;
      if (DWORD e = stand_in(*program, argv, &code)) return e;
      // The shell keeps 8 bits of it; the entry holds all 32.
      write_entry(entry.c_str(), code);
      *program = "/bin/sh";
      break;
    }
    case ImageKind::host:
      // A program written out by the tool has no execute bit yet.
      if (::access(program->c_str(), X_OK) != 0) {
        struct stat st {};
        if (::stat(program->c_str(), &st) != 0 ||
            ::chmod(program->c_str(), st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
          return error_from_errno(errno);
        trace("process", "made %s executable", program->c_str());
      }
      break;
    case ImageKind::other:
      // Windows has no execute bit: a file that cannot run is no program.
      if (::access(program->c_str(), X_OK) != 0) return errno == EACCES ? ERROR_BAD_EXE_FORMAT : error_from_errno(errno);
      break;
  }
  return 0;
}

// The caller's environment with the request's variables set over it, and
// the variable that tells the child its process entry.
std::vector<std::string> child_environment(const SpawnRequest& request, const fs::path& entry) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view variable(*e);
    bool replaced = is_variable(variable, process_entry_variable);
    for (const auto& [name, value] : request.environment)
      if (is_variable(variable, name)) replaced = true;
    if (!replaced) env.emplace_back(variable);
  }
  for (const auto& [name, value] : request.environment) env.push_back(name + "=" + value);
  env.push_back(std::string(process_entry_variable) + "=" + std::to_string(::getpid()) + " " + entry.string());
  return env;
}

// The null-terminated array posix_spawn takes; `strings` outlives it.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& text : strings) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child starts with: its directory, its standard descriptors, and
// no signal blocked or ignored, as a Windows program.
class SpawnSetup {
 public:
  explicit SpawnSetup(const SpawnRequest& request) {
    posix_spawn_file_actions_init(&actions_);
    if (request.directory) posix_spawn_file_actions_addchdir_np(&actions_, request.directory->c_str());
    if (request.std_fds) redirect(*request.std_fds);
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  // Through descriptors above all of them, so that one source cannot be
  // overwritten before it is used.
  void redirect(const std::array<int, 3>& fds) {
    int spare = 3;
    for (int fd : fds) spare = std::max(spare, fd + 1);
    for (int i = 0; i < 3; ++i) {
      int fd = fds[static_cast<std::size_t>(i)];
      if (fd >= 0) posix_spawn_file_actions_adddup2(&actions_, fd, spare + i);
      else posix_spawn_file_actions_addopen(&actions_, spare + i, "/dev/null", O_RDWR, 0);
    }
    for (int i = 0; i < 3; ++i) {
      posix_spawn_file_actions_adddup2(&actions_, spare + i, i);
      posix_spawn_file_actions_addclose(&actions_, spare + i);
    }
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

DWORD spawn_process(const SpawnRequest& request, std::shared_ptr<ChildProcess>* child) {
  fs::path program;
  if (DWORD e = locate_program(request, &program)) return e;
  std::vector<std::string> argv = request.argv;
  const fs::path entry = new_process_entry();
  if (DWORD e = host_program(&program, &argv, entry)) return e;
  const std::vector<std::string> env = child_environment(request, entry);
  std::vector<char*> args = c_strings(argv), envp = c_strings(env);

  pid_t pid = -1;
  int rc = -1;
  {
    SpawnSetup setup(request);
    rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(), envp.data());
  }
  if (rc != 0) {
    trace("process", "cannot start %s: %s", program.c_str(), std::strerror(rc));
    ::unlink(entry.c_str());
    // The directory was checked above; a failing change of it is a race.
    return error_from_errno(rc);
  }
  trace("process", "started %s as %d", program.c_str(), static_cast<int>(pid));
  *child = std::make_shared<ChildProcess>(pid, open_pidfd(pid), entry);
  return 0;
}

void take_process_entry() {
  const char* value = std::getenv(process_entry_variable);
  if (!value) return;
  const std::string text = value;
  // Not for the programs this one starts by other means than the machine.
  ::unsetenv(process_entry_variable);
  // Only the child it was made for: a program that inherited the variable
  // through another is not that child.
  char* end = nullptr;
  long parent = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != ' ' || parent != static_cast<long>(::getppid())) return;
  const std::string file = end + 1;
  if (file.empty() || file.size() >= sizeof g_entry) return;
  std::memcpy(g_entry, file.c_str(), file.size() + 1);
  g_entry_owner = ::getpid();
  g_started_by_machine = true;
  ::on_exit(on_process_exit, nullptr);
}

bool started_by_machine() { return g_started_by_machine; }

void record_exit_code(DWORD code) {
  if (g_entry[0] && ::getpid() == g_entry_owner) write_entry(g_entry, code);
}

}  // namespace emu
