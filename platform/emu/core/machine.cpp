/*
 * Loads the process's machine on demand: machine() finds the root, sets it up if it is unset,
 * parses machine.json and keeps the result until reload_machine drops it. Failures end in fatal(),
 * so callers get no error value to check. Loading runs under g_machine_lock, which is not
 * recursive, so whatever load_machine reaches, write_machine included, must not call machine().
 */
#include "core/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "core/setup_log.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

std::mutex g_machine_lock;
std::unique_ptr<Machine> g_machine;

// A directory with nothing in it but, perhaps, the configuration another
// process is just writing (see write_machine).
bool is_unset_root(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind("machine.json.part-", 0) != 0) return false;
  // A directory that cannot be listed gives an empty loop with ec set, and must not pass for an
  // empty one.
  return !ec;
}

nlohmann::json read_config(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fatal("cannot read the machine configuration " + file.string() + ": " + std::strerror(errno));
  nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  if (config.is_discarded() || !config.is_object())
    fatal("the machine configuration " + file.string() + " is not a valid JSON object");
  return config;
}

std::unique_ptr<Machine> load_machine() {
  fs::path root = default_root();
  std::error_code ec;
  fs::path file = root / "machine.json";
  // A root holding only machine.json.part-812 is set up, while one holding notes.txt but no
  // machine.json is left alone and ends in the fatal below, so a mistyped root is not filled with
  // a machine.
  if (!fs::exists(root, ec) || (!fs::exists(file, ec) && is_unset_root(root))) write_machine(root);
  if (!fs::exists(file, ec)) fatal("the machine root " + root.string() + " has no configuration " + file.string());
  return std::make_unique<Machine>(root, read_config(file));
}

}  // namespace

Machine::Machine(fs::path root, nlohmann::json config) : root_(std::move(root)), config_(std::move(config)) {
  static std::atomic<std::uint64_t> generations{0};
  // Counts from 1, so the 0 of a default CachedState matches no machine.
  generation_ = ++generations;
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
  std::lock_guard<std::mutex> lock(g_machine_lock);
  if (!g_machine) g_machine = load_machine();
  // The lock covers the pointer, not later use: the reference is valid until reload_machine()
  // destroys the object.
  return *g_machine;
}

void reload_machine() {
  std::lock_guard<std::mutex> lock(g_machine_lock);
  g_machine.reset();
}

fs::path default_root() {
  // A variable set to an empty string counts as unset and the next choice is tried.
  if (const char* root = std::getenv("TARN_EMU_ROOT"); root && *root) return fs::path(root);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "libtarn" / "machine";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / "libtarn" / "machine";
  return fs::temp_directory_path() / "libtarn-machine";
}

void write_machine(const fs::path& root, const nlohmann::json& patch) {
  nlohmann::json config = default_machine_config();
  // Objects merge key by key, a null removes its key and an array is replaced whole: a patch of
  // {"windows":{"major":6}} leaves the other keys of windows as they were.
  config.merge_patch(patch);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) fatal("cannot create the machine root " + root.string() + ": " + ec.message());
  // Written aside and renamed into place, so that a process reading the
  // root meanwhile (two first uses of one root at once) never sees half a file.
  fs::path file = root / "machine.json";
  fs::path part = root / ("machine.json.part-" + std::to_string(::getpid()));
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << config.dump(2) << "\n";
    out.close();
    if (!out) fatal("cannot write the machine configuration " + part.string());
  }
  fs::rename(part, file, ec);
  if (ec) fatal("cannot write the machine configuration " + file.string() + ": " + ec.message());
  // A Windows machine has a setup log from its first boot.
  write_setup_log_header(root, config);
}

std::optional<DWORD> injected_fault(const char* api) {
  const Machine& m = machine();
  std::string pointer = std::string("/faults/") + api;
  // Presence decides, not the value: a fault configured as 0 returns an optional holding 0, which
  // differs from no fault.
  if (!m.has(pointer.c_str())) return std::nullopt;
  return m.get<DWORD>(pointer.c_str(), 0);
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "emu: %s\n", message.c_str());
  std::fflush(stderr);
  // Ends at once without static destructors or exit handlers, so it can be called with locks held.
  std::_Exit(125);
}

}  // namespace emu
