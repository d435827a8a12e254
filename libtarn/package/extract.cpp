// Writes the payload of the resource table into a package directory: every
// entry with a subdir, in table order, each straight from where its bytes lie
// in one write.
#include "libtarn/package/extract.h"

#include <cstdio>
#include <cstring>

#include "common/stdio_file.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/package/resource_table.h"
#include "libtarn/package/user_files.h"
#include "platform/memory_prefetch.h"

namespace {

constexpr std::size_t kPathBuffer = 260;
// The destination, subdir and name, without their two separators, so that
// the whole path fits in 259 characters.
constexpr std::size_t kMaxPathParts = 257;

// Appends `text` to the NUL-terminated `buffer`, cutting at 259 characters.
void append(char (&buffer)[kPathBuffer], const char* text) {
  std::size_t used = std::strlen(buffer);
  std::size_t room = kPathBuffer - 1 - used;
  std::size_t n = std::strlen(text);
  if (n > room) n = room;
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

// Asks the system to bring the bytes of `count` entries in at once before
// they are written: read as they are written, they come in a page at a time
// (on the host, a third of the extraction's time). Only a hint: nothing is
// done where the system lacks PrefetchVirtualMemory (before Windows 8).
void prefetch_resources(const resource* const* entries, std::size_t count) {
  memory_range ranges[resource_count];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count && used < resource_count; ++i) {
    if (!entries[i]->size) continue;
    // Only read: the function takes the ranges as writable records.
    ranges[used++] = {const_cast<unsigned char*>(entries[i]->data), static_cast<SIZE_T>(entries[i]->size)};
  }
  if (!used) return;
  dll_library kernel32("Kernel32");
  auto* prefetch = DLL_FIND_FN(kernel32, PrefetchVirtualMemory);
  if (prefetch) prefetch(GetCurrentProcess(), used, ranges, 0);
}

bool is_installer(const resource& r) { return std::strncmp(r.name, "installer_", 10) == 0; }

bool any_entry(const resource&) { return true; }

// Writes the payload entries that `wanted` picks.
int extract_entries(const char* path, bool (*wanted)(const resource&)) {
  const char* const function = "extract_binaries";
  if (!path) return TARN_ERR_INVALID_PARAM;
  const std::size_t destination_length = std::strlen(path);

  const resource* to_write[resource_count];
  std::size_t count = 0;
  for (const resource& r : resource_table)
    if (r.subdir[0] != '\0' && wanted(r)) to_write[count++] = &r;
  prefetch_resources(to_write, count);

  for (const resource& r : resource_table) {
    if (r.subdir[0] == '\0') continue;  // a template, never written
    if (!wanted(r)) continue;

    char filename[kPathBuffer] = "";
    append(filename, path);
    append(filename, "\\");
    append(filename, r.subdir);
    int status = check_dir(filename);
    if (status != TARN_SUCCESS) return status;

    append(filename, "\\");
    append(filename, r.name);
    if (destination_length + std::strlen(r.subdir) + std::strlen(r.name) > kMaxPathParts) {
      tarn_log(LOG_ERROR, function, "Qualified path is too long: '%s'", filename);
      return TARN_ERR_RESOURCE;
    }

    stdio_file file(fopen_as_userU(filename, "w"));
    if (!file) {
      tarn_log(LOG_ERROR, function, "Could not create file '%s' (%s)", filename, windows_error_text(0));
      return TARN_ERR_RESOURCE;
    }
    // Unbuffered, the stream hands the bytes to the system in one write, from
    // where they lie in the executable. A short write (a full disk) would
    // leave a cut driver file in a package that looks complete: it fails the
    // extraction instead, and the cut file goes.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const std::size_t size = static_cast<std::size_t>(r.size);
    const bool written = std::fwrite(r.data, 1, size, file.get()) == size;
    if (!file.close() || !written) {
      remove_unfinished_file(filename);
      tarn_log(LOG_ERROR, function, "Could not write file '%s'", filename);
      return TARN_ERR_RESOURCE;
    }
  }

  if (wanted == any_entry) tarn_log(LOG_INFO, function, "Successfully extracted driver files to '%s'", path);
  return TARN_SUCCESS;
}

}  // namespace

int extract_binaries(const char* path) { return extract_entries(path, any_entry); }

int extract_installers(const char* path) { return extract_entries(path, is_installer); }
