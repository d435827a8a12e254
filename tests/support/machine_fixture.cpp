/*
 * Gives a test its own directory, or a whole emulated machine rooted in one, and undoes it
 * afterwards. On the host build the machine is chosen through a process-wide environment variable
 * followed by a reload, so only one can be current at a time. The fixture builds it before the
 * test and, before dropping it, checks for leftover handles, libraries and child processes, the
 * last by scanning /proc.
 */
#include "tests/support/machine_fixture.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/objects/handles.h"
#include "core/machine/machine.h"
#include "dlls/modules.h"
#endif

namespace fs = std::filesystem;

namespace tarn_test {

namespace {

fs::path unique_dir(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    // create_directory returns false for a name already taken, so a returned path was made by this
    // call and its owner may delete it.
    fs::path p = base / (std::string(prefix) + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
}

#if !defined(_WIN32)

struct host_process {
  char state;  // 'Z': ended, not yet reaped
  int parent;
};

// What /proc says of host process `pid`: "pid (name) state ppid ...", whose
// name may hold spaces and parentheses.
bool read_host_process(const fs::path& proc_dir, host_process* out) {
  std::ifstream stat(proc_dir / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The last ')' ends the name: in "7 (a) b) S 1" it is at index 7, so the state is at 9 and the
  // parent at 11.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos || line.size() < close + 4) return false;
  out->state = line[close + 2];
  out->parent = std::atoi(line.c_str() + close + 4);
  return true;
}

// This process's children that still run, the programs the emulated
// CreateProcessW and ShellExecuteExW started among them.
std::vector<int> running_children() {
  std::vector<int> found;
  std::error_code ec;
  for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
    host_process p;
    // Entries that are no process, or whose process has just gone, have no readable stat and are
    // skipped.
    if (read_host_process(entry->path(), &p) && p.parent == getpid() && p.state != 'Z')
      found.push_back(std::atoi(entry->path().filename().c_str()));
  }
  return found;
}

// Children that were ended a moment ago may still be on their way out.
std::vector<int> children_left_running() {
  std::vector<int> left = running_children();
  // Polls for about two seconds at most, stopping as soon as no child is left.
  for (int i = 0; i < 200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = running_children();
  }
  return left;
}

#endif

}  // namespace

#if !defined(_WIN32)
bool host_process_running(int pid) {
  host_process p;
  return read_host_process(fs::path("/proc") / std::to_string(pid), &p) && p.state != 'Z';
}
#endif

TempDir::TempDir() : path_(unique_dir("tarn-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

#if !defined(_WIN32)

EmuMachine::EmuMachine(const nlohmann::json& patch) : root_(unique_dir("tarn-machine-")) {
  if (const char* old = std::getenv("TARN_EMU_ROOT")) {
    had_root_ = true;
    // Copied, since the setenv below may invalidate the pointer getenv gave.
    saved_root_ = old;
  }
  emu::write_machine(root_, patch);
  ::setenv("TARN_EMU_ROOT", root_.c_str(), 1);
  emu::reload_machine();
}

EmuMachine::~EmuMachine() {
  // Restored before the reload, so that the reload no longer sees the root deleted below.
  if (had_root_) ::setenv("TARN_EMU_ROOT", saved_root_.c_str(), 1);
  else ::unsetenv("TARN_EMU_ROOT");
  emu::reload_machine();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void EmuMachine::configure(const nlohmann::json& patch) {
  nlohmann::json config = emu::machine().config();
  // Merged over the current configuration, so successive calls add up.
  config.merge_patch(patch);
  emu::write_machine(root_, config);
  emu::reload_machine();
}

#endif

void MachineTest::SetUp() {
#if !defined(_WIN32)
  machine_ = std::make_unique<EmuMachine>();
  // Counted once the machine is up, so the baseline includes whatever its setup opened.
  handles_at_start_ = emu::open_handle_count();
#endif
}

void MachineTest::TearDown() {
#if !defined(_WIN32)
  // EXPECT, not ASSERT: a failed check must not skip the others or the reset.
  EXPECT_EQ(emu::open_handle_count(), handles_at_start_) << "the test left emulated handles open";
  EXPECT_EQ(emu::extra_module_loads(), 0) << "the test left a library loaded";
  EXPECT_EQ(children_left_running(), std::vector<int>{}) << "the test left a program running";
  machine_.reset();
#endif
}

}  // namespace tarn_test
