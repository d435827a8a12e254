// Test fixtures that give each test a fresh emulated machine (host build)
// and check at teardown that the test left no handle open and no library
// loaded. On the Windows build the machine is the real one (or Wine's), and
// tests that need a configured machine are host-only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <nlohmann/json.hpp>
#endif

namespace tarn_test {

#if !defined(_WIN32)

// Whether host process `pid` still runs (a zombie has ended).
bool host_process_running(int pid);

// A fresh machine root with the default configuration, `patch` merged over
// it (RFC 7386 merge patch), selected through TARN_EMU_ROOT for this process
// and for the processes it starts.
class EmuMachine {
 public:
  explicit EmuMachine(const nlohmann::json& patch = nlohmann::json::object());
  ~EmuMachine();
  EmuMachine(const EmuMachine&) = delete;
  EmuMachine& operator=(const EmuMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Merges `patch` into the configuration and reloads it.
  void configure(const nlohmann::json& patch);

 private:
  std::filesystem::path root_;
  std::string saved_root_;
  bool had_root_ = false;
};

#endif

// Base fixture: a fresh machine per test (host) and the leak check.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
#if !defined(_WIN32)
  // Reconfigures this test's machine.
  void configure(const nlohmann::json& patch) { machine_->configure(patch); }
  const std::filesystem::path& machine_root() const { return machine_->root(); }
  std::unique_ptr<EmuMachine> machine_;
#endif
 private:
  std::size_t handles_at_start_ = 0;
};

// A directory of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarn_test
