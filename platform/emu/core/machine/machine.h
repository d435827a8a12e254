// The emulated machine: its root directory and its configuration.
//
// The root is TARN_EMU_ROOT when set, else a per-user default. A root that is
// missing or empty is set up as the default machine on first use; a root
// whose configuration is missing or unreadable, or holds a value of the
// wrong type (a section of the default machine that is no object or array,
// a value read as another type), ends the process with status 125 and a
// message naming the file and the key (a test double must not guess).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <winnt.h>

namespace emu {

class Machine {
 public:
  Machine(std::filesystem::path root, nlohmann::json config);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_file() const { return root_ / "machine.json"; }
  const nlohmann::json& config() const { return config_; }
  // Different for every machine this process loads (see reload_machine).
  std::uint64_t generation() const { return generation_; }

  // The value at a JSON pointer ("/windows/major"), or the fallback when the
  // key is absent. A value of the wrong type, or a level above it that is no
  // object, is a configuration error.
  template <class T>
  T get(const char* pointer, T fallback) const {
    nlohmann::json::json_pointer p(pointer);
    if (!has(pointer)) return fallback;
    try {
      return config_.at(p).get<T>();
    } catch (const nlohmann::json::exception& e) {
      config_error(pointer, e.what());
    }
  }
  bool has(const char* pointer) const;

  // Machine-wide runtime state (named objects, stores...) lives here.
  std::filesystem::path state_dir(const char* name) const;

  [[noreturn]] void config_error(const std::string& key, const std::string& what) const;

 private:
  std::filesystem::path root_;
  nlohmann::json config_;
  std::uint64_t generation_;
};

// The machine of this process, loaded on first use.
const Machine& machine();

// Drops the loaded configuration so the next machine() reads the root anew
// (tests switch machines between cases this way).
void reload_machine();

std::filesystem::path default_root();
nlohmann::json default_machine_config();

// Writes the default machine, with `patch` merged over it (RFC 7386), into
// `root`, creating the directory.
void write_machine(const std::filesystem::path& root, const nlohmann::json& patch = nlohmann::json::object());

// The error a configured fault injects into `api`, if any ("/faults/<api>").
std::optional<DWORD> injected_fault(const char* api);

[[noreturn]] void fatal(const std::string& message);

}  // namespace emu
