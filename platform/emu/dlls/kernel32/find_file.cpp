// FindFirstFileW, FindNextFileW, FindClose (kernel32).
//
// The directory is read whole when the listing starts. Entries come in
// NTFS order (by upper-cased name), "." and ".." first except at a drive
// root. The mask matches case-insensitively with '*' and '?'. Short names
// are not emulated (cAlternateFileName stays empty).
#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "core/files/paths.h"
#include "core/machine/text.h"
#include "core/objects/handles.h"

namespace fs = std::filesystem;

namespace {

// Serves directory searches from a snapshot held behind a handle. FindFirstFileW splits the
// pattern at its last separator, collects and sorts the matching names with their attributes and
// sizes, delivers the first entry and stores the list in a FindObject. FindNextFileW only advances
// that object's cursor, so files created or deleted after the first call do not change the
// listing. FindClose removes the handle.
struct Entry {
  std::u16string name;
  DWORD attributes;
  unsigned long long size;
};

class FindObject : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::find_file;
  explicit FindObject(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  emu::HandleKind kind() const override { return handle_kind; }
  // SetHandleInformation refuses objects that answer false here, so a search handle cannot be made
  // inheritable.
  bool kernel_object() const override { return false; }
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

// Only a to z are folded; other letters must be the same code unit to match.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool matches(const char16_t* mask, const char16_t* name) {
  if (*mask == 0) return *name == 0;
  if (*mask == u'*') {
    // Tries the rest of the mask against every suffix, the empty one included. For "*.txt" and
    // "a.txt", the suffix "a.txt" fails and ".txt" matches.
    for (const char16_t* n = name;; ++n) {
      if (matches(mask + 1, n)) return true;
      if (*n == 0) return false;
    }
  }
  // Keeps '?' from stepping past the terminator, as it must consume one character.
  if (*name == 0) return false;
  if (*mask != u'?' && upper(*mask) != upper(*name)) return false;
  return matches(mask + 1, name + 1);
}

std::u16string upper_name(const std::u16string& s) {
  std::u16string u = s;
  for (char16_t& c : u) c = upper(c);
  return u;
}

void fill(const Entry& e, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = e.attributes;
  // A size of 0x140000000 (5 GiB) is split into high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
  // Longer names are cut to 259 units so that the terminator fits in cFileName.
  std::size_t n = std::min<std::size_t>(e.name.size(), MAX_PATH - 1);
  std::copy(e.name.begin(), e.name.begin() + static_cast<std::ptrdiff_t>(n), data->cFileName);
  data->cFileName[n] = 0;
}

Entry entry_for(const fs::path& host, std::u16string name) {
  Entry e{std::move(name), FILE_ATTRIBUTE_NORMAL, 0};
  struct stat st;
  // When stat fails, as on a dangling symbolic link, the entry is still listed, as a normal file
  // of size 0.
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      // Assigned rather than or-ed, because FILE_ATTRIBUTE_NORMAL is valid only on its own.
      e.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      e.attributes = FILE_ATTRIBUTE_ARCHIVE;
      e.size = static_cast<unsigned long long>(st.st_size);
    }
    if (!(st.st_mode & S_IWUSR)) e.attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return e;
}

}  // namespace

extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  std::u16string pattern(lpFileName, emu::wide_length(lpFileName));
  std::size_t cut = pattern.find_last_of(u"\\/");
  // The separator stays with the directory: "C:\*.txt" gives "C:\" and "*.txt", not a bare "C:".
  std::u16string dir = cut == std::u16string::npos ? u"." : pattern.substr(0, cut + 1);
  std::u16string mask = cut == std::u16string::npos ? pattern : pattern.substr(cut + 1);
  // A pattern that ends in a separator names no entry to look for.
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  fs::path host;
  if (DWORD e = emu::resolve_path(dir, &host)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  std::error_code ec;
  if (!fs::is_directory(host, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<Entry> found;
  for (const fs::directory_entry& de : fs::directory_iterator(host, ec)) {
    std::u16string name = emu::to_wide(de.path().filename().string());
    if (matches(mask.c_str(), name.c_str())) found.push_back(entry_for(de.path(), std::move(name)));
  }
  if (ec) {
    SetLastError(emu::error_from_errno(ec.value(), host));
    return INVALID_HANDLE_VALUE;
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return upper_name(a.name) < upper_name(b.name); });
  // A drive root has no "." and "..".
  const bool drive_root = fs::equivalent(host, emu::drive_dir('c'), ec);
  if (!drive_root) {
    std::vector<Entry> dots;
    if (matches(mask.c_str(), u".")) dots.push_back(entry_for(host, u"."));
    if (matches(mask.c_str(), u"..")) dots.push_back(entry_for(host / "..", u".."));
    // Put in front after the sort, since a name such as "!a" would otherwise sort ahead of ".".
    found.insert(found.begin(), dots.begin(), dots.end());
  }
  // Outside a drive root the mask "*" matches at least the dot entries, so an empty directory
  // still gives a handle.
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<FindObject>(std::move(found));
  fill(object->entries_[0], lpFindFileData);
  // Entry 0 has just been delivered.
  object->next_ = 1;
  return emu::insert_handle(object);
}

extern "C" BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto object = emu::find_handle_as<FindObject>(hFindFile);
  if (!object) return FALSE;
  // The cursor stays at the end, so further calls keep failing in the same way.
  if (object->next_ >= object->entries_.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill(object->entries_[object->next_++], lpFindFileData);
  return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE hFindFile) {
  const emu::HandleKind kind = emu::HandleKind::find_file;
  return emu::remove_handle(hFindFile, &kind) ? TRUE : FALSE;
}
