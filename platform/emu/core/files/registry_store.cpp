/*
 * Keeps the registry as one flat JSON object that maps full key paths to objects of values, seeded
 * from the machine configuration. Readers search a copy of it; writers pass a callback to
 * update_keys that edits the object and returns true only if it changed something. Paths are
 * normalized by registry_key_name and names compared without regard to case, while stored
 * spellings are kept. Parent keys need no entry of their own: a key also exists if another key
 * lies below it.
 */
#include "core/files/registry_store.h"

#include <winerror.h>

#include "core/machine/live_state.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace emu {

namespace {

// Passing each value through RegData and back checks it and stores it in the form the writers use,
// so a bad value is reported with its place in the configuration.
nlohmann::json seed_registry(const nlohmann::json& section) {
  nlohmann::json keys = nlohmann::json::object();
  if (section.is_null()) return keys;
  if (!section.is_object()) machine().config_error("/registry", "an object of key paths was expected");
  for (auto it = section.begin(); it != section.end(); ++it) {
    std::string where = "/registry/" + it.key();
    if (!it->is_object()) machine().config_error(where, "an object of values was expected");
    nlohmann::json values = nlohmann::json::object();
    for (auto v = it->begin(); v != it->end(); ++v)
      values[v.key()] = reg_data_to_json(reg_data_from_json(*v, where + "/" + v.key()));
    keys[registry_key_name(it.key())] = values;
  }
  return keys;
}

// Returns a copy, so changes made to it do not reach the stored state; those go through
// update_keys.
nlohmann::json keys() { return *read_state("registry", "/registry", seed_registry); }

void update_keys(const std::function<bool(nlohmann::json& keys)>& change) {
  update_state("registry", "/registry", seed_registry, change);
}

// JSON lookup is by exact spelling, so a scan is needed to ignore case. The iterator points into
// `all` and is good only while that object lives.
nlohmann::json::iterator find_key(nlohmann::json& all, const std::string& path) {
  std::string name = registry_key_name(path);
  for (auto it = all.begin(); it != all.end(); ++it)
    if (iequals(it.key(), name)) return it;
  return all.end();
}

nlohmann::json::iterator find_value(nlohmann::json& values, const std::string& name) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (iequals(it.key(), name)) return it;
  return values.end();
}

bool is_below(const std::string& key, const std::string& parent) {
  // The separator test keeps siblings apart: "AB\C" is not below "A", because its character at
  // index 1 is "B". The size test demands at least one character after the separator.
  return key.size() > parent.size() + 1 && key[parent.size()] == '\\' && iequals(key.substr(0, parent.size()), parent);
}

// A key exists when it was created or has subkeys.
bool exists_in(nlohmann::json& all, const std::string& path) {
  std::string name = registry_key_name(path);
  // An empty name is the root above all keys, which needs no entry.
  if (name.empty() || find_key(all, path) != all.end()) return true;
  for (auto it = all.begin(); it != all.end(); ++it)
    if (is_below(it.key(), name)) return true;
  return false;
}

}  // namespace

std::string registry_key_name(const std::string& path) {
  std::string out;
  for (char c : path) {
    // Drops leading and repeated separators, so at most one can be left at the end: "\A\\B\"
    // becomes "A\B".
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool registry_key_exists(const std::string& path) {
  nlohmann::json all = keys();
  return exists_in(all, path);
}

// Returns whether the key was already there, not whether the call succeeded. Creating "A\B" stores
// only that entry, and "A" then exists through it.
bool registry_create_key(const std::string& path) {
  bool existed = false;
  update_keys([&](nlohmann::json& all) {
    existed = exists_in(all, path);
    if (existed) return false;
    all[registry_key_name(path)] = nlohmann::json::object();
    return true;
  });
  return existed;
}

DWORD registry_delete_key(const std::string& path) {
  DWORD result = ERROR_FILE_NOT_FOUND;
  update_keys([&](nlohmann::json& all) {
    auto it = find_key(all, path);
    if (it == all.end()) return false;
    // The stored spelling is used to look for subkeys, and the whole object is scanned before
    // anything is erased, so a refusal leaves it untouched.
    std::string name = it.key();
    for (auto k = all.begin(); k != all.end(); ++k)
      if (is_below(k.key(), name)) {
        result = ERROR_ACCESS_DENIED;  // RegDeleteKey refuses a key with subkeys
        return false;
      }
    all.erase(it);
    result = ERROR_SUCCESS;
    return true;
  });
  return result;
}

std::optional<RegData> registry_value(const std::string& path, const std::string& name) {
  nlohmann::json all = keys();
  auto key = find_key(all, path);
  if (key == all.end()) return std::nullopt;
  auto value = find_value(*key, name);
  // The value iterator belongs to the key's own object, so it must be compared with that object's
  // end, not with the end of `all`.
  if (value == key->end()) return std::nullopt;
  return reg_data_from_json(*value, "registry " + registry_key_name(path) + "/" + name);
}

DWORD registry_set_value(const std::string& path, const std::string& name, const RegData& data) {
  DWORD result = ERROR_FILE_NOT_FOUND;
  update_keys([&](nlohmann::json& all) {
    auto key = find_key(all, path);
    if (key == all.end()) {
      if (!exists_in(all, path)) return false;
      // A key known only through its subkeys gets its entry now, as a place for the value. A key
      // that does not exist at all is not created.
      key = all.emplace(registry_key_name(path), nlohmann::json::object()).first;
    }
    auto value = find_value(*key, name);
    // Setting "FOO" where "Foo" is stored overwrites "Foo"; using the new spelling would leave two
    // values whose names differ only in case.
    std::string stored = value == key->end() ? name : value.key();
    (*key)[stored] = reg_data_to_json(data);
    result = ERROR_SUCCESS;
    return true;
  });
  return result;
}

DWORD registry_delete_value(const std::string& path, const std::string& name) {
  // Stays the answer whether the key or the value is missing; callers cannot tell which.
  DWORD result = ERROR_FILE_NOT_FOUND;
  update_keys([&](nlohmann::json& all) {
    auto key = find_key(all, path);
    if (key == all.end()) return false;
    auto value = find_value(*key, name);
    if (value == key->end()) return false;
    key->erase(value);
    result = ERROR_SUCCESS;
    return true;
  });
  return result;
}

}  // namespace emu
