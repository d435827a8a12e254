// GetEnvironmentVariableW, SetEnvironmentVariableW (kernel32).
//
// The process environment is the host's (UTF-8); names compare ignoring
// case, as on Windows. A name the process environment lacks falls back to
// the machine's default environment ("/environment/<NAME>"), which stands in
// for the environment a Windows process starts with.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

extern char** environ;

namespace {

std::mutex g_lock;

// Names this process removed, so that the machine default does not show
// through; they belong to the machine they were removed on.
std::set<std::string>& removed_names() {
  static auto* root = new std::string;
  static auto* names = new std::set<std::string>;
  const std::string& current = emu::machine().root().string();
  if (*root != current) {
    *root = current;
    names->clear();
  }
  return *names;
}

bool valid_name(const std::string& name) { return !name.empty() && name.find('=') == std::string::npos; }

// The spelling the process environment has for `name`: the exact one first.
std::optional<std::string> process_name(const std::string& name) {
  if (std::getenv(name.c_str())) return name;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && eq != *e && emu::iequals(std::string_view(*e, static_cast<std::size_t>(eq - *e)), name))
      return std::string(*e, static_cast<std::size_t>(eq - *e));
  }
  return std::nullopt;
}

std::optional<std::string> machine_default(const std::string& name) {
  const nlohmann::json& config = emu::machine().config();
  auto env = config.find("environment");
  if (env == config.end() || !env->is_object()) return std::nullopt;
  auto it = env->find(name);
  if (it == env->end()) {
    for (it = env->begin(); it != env->end(); ++it)
      if (emu::iequals(it.key(), name)) break;
    if (it == env->end()) return std::nullopt;
  }
  if (!it->is_string()) emu::machine().config_error("/environment/" + it.key(), "not a string");
  return it->get<std::string>();
}

}  // namespace

extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  std::string name = emu::to_utf8(lpName);
  std::optional<std::string> value;
  if (valid_name(name)) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (auto spelled = process_name(name)) value = std::getenv(spelled->c_str());
    else if (!removed_names().count(emu::ascii_lower(name))) value = machine_default(name);
  }
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string wide = emu::to_wide(*value);
  DWORD length = static_cast<DWORD>(wide.size());
  // Too small: the size needed, terminator included; nothing is written.
  if (!lpBuffer || nSize <= length) return length + 1;
  wide.copy(lpBuffer, wide.size());
  lpBuffer[length] = 0;
  // An empty value also gives 0; the last error then says there was no error.
  if (length == 0) SetLastError(ERROR_SUCCESS);
  return length;
}

extern "C" BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  std::string name = emu::to_utf8(lpName);
  if (!valid_name(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  if (!lpValue) {
    while (auto spelled = process_name(name)) ::unsetenv(spelled->c_str());
    removed_names().insert(emu::ascii_lower(name));
    return TRUE;
  }
  // An existing variable keeps its spelling.
  std::string spelled = process_name(name).value_or(name);
  if (::setenv(spelled.c_str(), emu::to_utf8(lpValue).c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  removed_names().erase(emu::ascii_lower(name));
  return TRUE;
}
