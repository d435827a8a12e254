#include "core/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/machine/machine_schema.h"
#include "core/pnp/setup_log.h"
#include "core/processes/processes.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

// Recursive: the configuration is checked through readers that ask for the
// machine themselves.
std::recursive_mutex g_machine_lock;
std::unique_ptr<Machine> g_machine;

// Every program of the machine takes its entry of the process table as it
// starts, so that its exit code reaches its parent whole (core/processes/processes.h).
__attribute__((constructor)) void take_process_entry_at_start() { take_process_entry(); }

// A directory with nothing in it but, perhaps, the configuration another
// process is just writing (see write_machine).
bool is_unset_root(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind("machine.json.part-", 0) != 0) return false;
  return !ec;
}

const char* type_name(const nlohmann::json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "true or false";
  if (value.is_number()) return "a number";
  return "null";
}

// Every section the default machine has as an object or an array is one, at
// any depth, so that no reader takes a misplaced section for an absent one.
// Single values (some take a name or a number) are checked where read.
void check_types(const nlohmann::json& config, const nlohmann::json& defaults, const std::string& at,
                 const fs::path& file) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    auto found = config.find(it.key());
    if (found == config.end()) continue;
    const std::string key = at + "/" + it.key();
    if ((it->is_object() || it->is_array()) && it->type() != found->type())
      fatal("the machine configuration " + file.string() + " has a bad value at " + key + ": " + type_name(*it) +
            " was expected");
    if (it->is_object()) check_types(*found, *it, key, file);
  }
}

nlohmann::json read_config(const fs::path& file) {
  const std::string what = "cannot read the machine configuration " + file.string() + ": ";
  std::error_code ec;
  if (fs::is_directory(file, ec)) fatal(what + "it is a directory");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal(what + std::strerror(errno));
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  const int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (read_error) fatal(what + std::strerror(read_error));
  nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
  if (config.is_discarded() || !config.is_object())
    fatal("the machine configuration " + file.string() + " is not a valid JSON object");
  check_types(config, default_machine_config(), "", file);
  return config;
}

std::unique_ptr<Machine> load_machine() {
  fs::path root = default_root();
  std::error_code ec;
  fs::path file = root / "machine.json";
  if (!fs::exists(root, ec) || (!fs::exists(file, ec) && is_unset_root(root))) write_machine(root);
  if (!fs::exists(file, ec)) fatal("the machine root " + root.string() + " has no configuration " + file.string());
  return std::make_unique<Machine>(root, read_config(file));
}

}  // namespace

Machine::Machine(fs::path root, nlohmann::json config) : root_(std::move(root)), config_(std::move(config)) {
  static std::atomic<std::uint64_t> generations{0};
  generation_ = ++generations;
}

bool Machine::has(const char* pointer) const {
  nlohmann::json::json_pointer p(pointer);
  // A level above the key that is no object cannot hold it: say so rather
  // than take the fallback.
  for (nlohmann::json::json_pointer parent = p.parent_pointer(); !parent.empty(); parent = parent.parent_pointer())
    if (config_.contains(parent) && !config_.at(parent).is_object())
      config_error(parent.to_string(), "an object was expected");
  return config_.contains(p);
}

fs::path Machine::state_dir(const char* name) const {
  fs::path dir = root_ / "state" / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fatal("cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

void Machine::config_error(const std::string& key, const std::string& what) const {
  fatal("the machine configuration " + config_file().string() + " has a bad value at " + key + ": " + what);
}

const Machine& machine() {
  std::lock_guard<std::recursive_mutex> lock(g_machine_lock);
  if (!g_machine) {
    g_machine = load_machine();
    // All of it, before any call reads a part: a bad value ends the process
    // before the program has done anything.
    check_machine_config(*g_machine);
    // A machine written by hand has a setup log from its first boot too.
    write_setup_log_header(g_machine->root(), g_machine->config());
  }
  return *g_machine;
}

void reload_machine() {
  std::lock_guard<std::recursive_mutex> lock(g_machine_lock);
  g_machine.reset();
}

fs::path default_root() {
  if (const char* root = std::getenv("TARN_EMU_ROOT"); root && *root) return fs::path(root);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "libtarn" / "machine";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / "libtarn" / "machine";
  return fs::temp_directory_path() / "libtarn-machine";
}

void write_machine(const fs::path& root, const nlohmann::json& patch) {
  nlohmann::json config = default_machine_config();
  config.merge_patch(patch);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) fatal("cannot create the machine root " + root.string() + ": " + ec.message());
  // Written aside and renamed into place, so that a process reading the
  // root meanwhile (two first uses of one root at once) never sees half a file.
  fs::path file = root / "machine.json";
  fs::path part = root / ("machine.json.part-" + std::to_string(::getpid()));
  const std::string text = config.dump(2) + "\n";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fatal("cannot write the machine configuration " + part.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(part.c_str());
      fatal("cannot write the machine configuration " + part.string() + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    fatal("cannot write the machine configuration " + part.string() + ": " + std::strerror(error));
  }
  fs::rename(part, file, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(part, ec);
    fatal("cannot write the machine configuration " + file.string() + ": " + why);
  }
  // A Windows machine has a setup log from its first boot.
  write_setup_log_header(root, config);
}

std::optional<DWORD> injected_fault(const char* api) {
  const Machine& m = machine();
  std::string pointer = std::string("/faults/") + api;
  if (!m.has(pointer.c_str())) return std::nullopt;
  return m.get<DWORD>(pointer.c_str(), 0);
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "emu: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(125);
}

}  // namespace emu
