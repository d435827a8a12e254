/*
 * Keeps each part of the live state in a JSON file that holds the state next to the configuration
 * section it was made from. A read takes the shared file lock and reuses the cached document if
 * the file is unchanged, otherwise it parses the file. A missing or outdated file sends the reader
 * through update_state, which seeds and saves it under the exclusive lock. The cache is shared by
 * the threads of the process and has its own mutex, taken while the file lock is held.
 */
#include "core/machine/live_state.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/machine/machine.h"
#include "core/objects/file_lock.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

// The lock is a file of its own, "devices.json.lock" beside "devices.json", because save replaces
// the data file: a lock on that would stay with the old inode while others locked the new one.
fs::path lock_file(const fs::path& file) {
  fs::path lock = file;
  lock += ".lock";
  return lock;
}

fs::path state_file(const char* name) { return machine().state_dir("live") / (std::string(name) + ".json"); }

nlohmann::json config_section(const char* pointer) {
  nlohmann::json::json_pointer p(pointer);
  const nlohmann::json& config = machine().config();
  // Checked first because at() throws for a missing path. A missing section becomes null, which
  // compares equal to a stored null, so such a part is not seeded again each time.
  return config.contains(p) ? config.at(p) : nlohmann::json();
}

// The stored document, or null when there is none or it was made from
// another configuration.
nlohmann::json load(const fs::path& file, const nlohmann::json& section) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  // A damaged file ends the process instead of counting as missing, since seeding again would
  // silently drop the changes made to the machine.
  if (doc.is_discarded() || !doc.is_object()) fatal("the machine state " + file.string() + " is not a valid JSON object");
  auto from = doc.find("from_configuration");
  // Compared by value, so new formatting or an edit to another section of machine.json keeps the
  // part; a changed value in this section discards it.
  if (from == doc.end() || *from != section) return nullptr;
  return doc;
}

// The caller must hold the file lock. `fresh` reports that the document was seeded just now and is
// not on disk yet.
nlohmann::json read_locked(const fs::path& file, const char* pointer, const StateSeed& seed, bool* fresh) {
  nlohmann::json section = config_section(pointer);
  nlohmann::json doc = load(file, section);
  *fresh = doc.is_null();
  if (*fresh) {
    doc = nlohmann::json::object();
    doc["from_configuration"] = section;
    doc["state"] = seed(section);
  }
  return doc;
}

void save(const fs::path& file, const nlohmann::json& doc) {
  fs::path part = file;
  // The part file lies in the same directory, so the rename stays within one file system and
  // replaces the old file in one step.
  part += ".part-" + std::to_string(::getpid());
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << "\n";
    // Closed before the check, so that an error in flushing the last buffered bytes is noticed
    // before the rename.
    out.close();
    if (!out) fatal("cannot write the machine state " + part.string());
  }
  std::error_code ec;
  fs::rename(part, file, ec);
  if (ec) fatal("cannot write the machine state " + file.string() + ": " + ec.message());
}

// The last document read of each part, and what the file was then: every
// write renames a new file into place, so another inode, time or size means
// another document.
struct CachedState {
  // The generation changes when the machine is loaded again, so a document checked against the
  // earlier configuration is not reused.
  std::uint64_t machine = 0;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  off_t size = -1;
  std::shared_ptr<const nlohmann::json> state;
};

std::mutex g_cache_lock;
// Keyed by full path, so that the same part under another root has its own entry. Documents are
// const and shared: a reader keeps its copy valid after the entry is replaced.
std::map<std::string, CachedState> g_cache;

bool identify(const fs::path& file, CachedState* id) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  id->machine = machine().generation();
  id->inode = st.st_ino;
  id->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id->size = st.st_size;
  return true;
}

bool same_file(const CachedState& a, const CachedState& b) {
  return a.machine == b.machine && a.inode == b.inode && a.mtime_ns == b.mtime_ns && a.size == b.size;
}

// The part, from the cache when the file has not changed; false when the file
// is missing or stale (`state` then holds a seeded document all the same).
bool read_cached(const fs::path& file, const char* config_pointer, const StateSeed& seed,
                 std::shared_ptr<const nlohmann::json>* state) {
  // Held from the stat to the end of the parse, so the identity stored in the cache belongs to the
  // document that was read.
  FileLock lock(lock_file(file), FileLock::Mode::shared, 0644);
  CachedState now;
  bool exists = identify(file, &now);
  {
    std::lock_guard<std::mutex> guard(g_cache_lock);
    auto it = g_cache.find(file.string());
    if (exists && it != g_cache.end() && same_file(it->second, now)) {
      *state = it->second.state;
      return true;
    }
  }
  bool fresh = false;
  nlohmann::json doc = read_locked(file, config_pointer, seed, &fresh);
  *state = std::make_shared<const nlohmann::json>(std::move(doc["state"]));
  // A seeded document matches no file on disk, so it must not enter the cache.
  if (!exists || fresh) return false;
  now.state = *state;
  std::lock_guard<std::mutex> guard(g_cache_lock);
  g_cache[file.string()] = now;
  return true;
}

}  // namespace

std::shared_ptr<const nlohmann::json> read_state(const char* name, const char* config_pointer, const StateSeed& seed) {
  fs::path file = state_file(name);
  std::shared_ptr<const nlohmann::json> state;
  if (read_cached(file, config_pointer, seed, &state)) return state;
  // Not made yet, or made from another configuration: made now, once.
  update_state(name, config_pointer, seed, [](nlohmann::json&) { return false; });
  read_cached(file, config_pointer, seed, &state);
  return state;
}

void update_state(const char* name, const char* config_pointer, const StateSeed& seed,
                  const std::function<bool(nlohmann::json& state)>& change) {
  fs::path file = state_file(name);
  FileLock lock(lock_file(file), FileLock::Mode::exclusive, 0644);
  bool fresh = false;
  nlohmann::json doc = read_locked(file, config_pointer, seed, &fresh);
  // The change is called first and so runs on a seeded document too. That document is saved even
  // when the change returns false, so a change that returns false must leave the state untouched.
  if (change(doc["state"]) || fresh) save(file, doc);
}

}  // namespace emu
