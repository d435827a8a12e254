// GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW (version.dll),
// reading the version resource of a real PE file.
//
// The version data is the VS_VERSIONINFO tree as stored: nodes of
// {wLength, wValueLength, wType, szKey, padding, Value, padding, Children},
// 32-bit aligned; wValueLength counts characters for text values (wType 1).
#include <windows.h>
#include <winver.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/files.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "dlls/version/pe_resources.h"

namespace fs = std::filesystem;

namespace {

// A file mapped for reading, so that a lookup touches only the pages it
// reads (the headers and the resource section), as the loader does.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) : size_(size) {
    if (size_) data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ~MappedFile() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return size_ == 0 || data_ != MAP_FAILED; }
  std::span<const BYTE> bytes() const {
    if (!size_ || data_ == MAP_FAILED) return {};
    return {static_cast<const BYTE*>(data_), size_};
  }

 private:
  std::size_t size_;
  void* data_ = MAP_FAILED;
};

// The version resource of `name`; 0 or the Windows error.
DWORD read_version_resource(LPCWSTR name, std::vector<BYTE>* resource) {
  if (!name) return ERROR_INVALID_PARAMETER;
  fs::path host;
  if (DWORD e = emu::resolve_path(name, &host)) return e;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return emu::error_from_errno(errno, host);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  MappedFile file(fd, static_cast<std::size_t>(st.st_size));
  ::close(fd);  // the mapping keeps the file
  if (!file.ok()) return ERROR_READ_FAULT;
  std::span<const BYTE> image = file.bytes();
  emu::ResourceSpan span;
  if (DWORD e = emu::find_version_resource(image, &span)) return e;
  // The tree's own length, within the resource.
  WORD length = 0;
  if (span.size < 6) return ERROR_RESOURCE_DATA_NOT_FOUND;
  std::memcpy(&length, image.data() + span.offset, 2);
  if (length < 6 || length > span.size) return ERROR_RESOURCE_DATA_NOT_FOUND;
  resource->assign(image.begin() + static_cast<std::ptrdiff_t>(span.offset),
                   image.begin() + static_cast<std::ptrdiff_t>(span.offset + length));
  return 0;
}

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40. Offsets count from the start of
// the block, so the alignment is relative to the block and not to memory.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

struct Node {
  std::size_t start = 0, end = 0;  // offsets in the block
  std::u16string key;
  std::size_t value = 0;           // offset of the value
  WORD value_length = 0;           // as stored
  std::size_t children = 0;        // offset of the first child
};

// The node at `start` within [start, limit) of `block`; false when damaged.
bool read_node(const BYTE* block, std::size_t start, std::size_t limit, Node* node) {
  // A header of three WORDs must fit before anything is read. Later checks use node->end, which
  // never passes `limit`, so a child cannot reach outside its parent.
  if (start + 6 > limit) return false;
  WORD length, value_length, type;
  std::memcpy(&length, block + start, 2);
  std::memcpy(&value_length, block + start + 2, 2);
  std::memcpy(&type, block + start + 4, 2);
  if (length < 6 || start + length > limit) return false;
  node->start = start;
  node->end = start + length;
  node->key.clear();
  std::size_t at = start + 6;
  for (;; at += 2) {
    // The key has no stored length, so the scan ends at its zero character, or fails when the node
    // ends first.
    if (at + 2 > node->end) return false;
    char16_t c;
    std::memcpy(&c, block + at, 2);
    if (c == 0) break;
    node->key += c;
  }
  // For the key VS_VERSION_INFO at start 0, the 15 characters fill bytes 6 to 35 and the
  // terminator sits at 36, so the value starts at align4(38) = 40. With a 52-byte value the
  // children start at 92.
  node->value = align4(at + 2);
  node->value_length = value_length;
  std::size_t value_bytes = type == 1 ? std::size_t(value_length) * 2 : value_length;
  if (node->value > node->end || node->end - node->value < value_bytes) return false;
  // This may lie at or past node->end when there are no children; the loop in VerQueryValueW then
  // does not run.
  node->children = align4(node->value + value_bytes);
  return true;
}

// Keys match without regard to case, but only A to Z are folded; other letters must be identical.
bool same_key(const std::u16string& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  if (emu::faulted<"GetFileVersionInfoSizeW">()) return 0;
  std::vector<BYTE> resource;
  if (DWORD e = read_version_resource(lptstrFilename, &resource)) {
    SetLastError(e);
    return 0;
  }
  // Windows asks for twice the tree and 4 bytes: room it keeps for the ANSI
  // answers of VerQueryValueA.
  return static_cast<DWORD>(resource.size() * 2 + 4);
}

extern "C" BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  (void)dwHandle;  // ignored, as on Windows
  if (!lpData) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (emu::faulted<"GetFileVersionInfoW">()) return FALSE;
  std::vector<BYTE> resource;
  if (DWORD e = read_version_resource(lptstrFilename, &resource)) {
    SetLastError(e);
    return FALSE;
  }
  std::memcpy(lpData, resource.data(), resource.size() < dwLen ? resource.size() : dwLen);
  return TRUE;
}

extern "C" BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (emu::faulted<"VerQueryValueW">()) return FALSE;
  const BYTE* block = static_cast<const BYTE*>(pBlock);
  WORD total;
  std::memcpy(&total, block, 2);
  Node node;
  if (!read_node(block, 0, total, &node)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::u16string_view path(lpSubBlock, emu::wide_length(lpSubBlock));
  while (!path.empty()) {
    std::size_t sep = path.find(u'\\');
    std::u16string_view part = path.substr(0, sep);
    path = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
    if (part.empty()) continue;
    bool found = false;
    for (std::size_t at = node.children; at + 6 <= node.end;) {
      Node child;
      if (!read_node(block, at, node.end, &child)) break;
      if (same_key(child.key, part)) {
        node = child;
        found = true;
        break;
      }
      at = align4(child.end);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
  }
  *lplpBuffer = const_cast<BYTE*>(block + node.value);
  if (puLen) *puLen = node.value_length;
  return TRUE;
}
