// PrefetchVirtualMemory (kernel32, Windows 8 and later).
//
// A hint: the pages of each range are brought in at once rather than one
// fault at a time as they are read. Here the host maps them into the
// process's page tables in one call (MADV_POPULATE_READ, Linux 5.14; an older
// kernel is asked to read them ahead, MADV_WILLNEED). Windows documents that
// the system may ignore the request and that the pages are not added to the
// working set; a range that is not mapped is passed over here, as a hint
// that cannot be followed (how Windows answers such a range is not known).
#include <winbase.h>

#include <cerrno>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "core/machine/debug.h"
#include "core/objects/handles.h"
#include "core/processes/processes.h"

namespace {

#ifndef MADV_POPULATE_READ
constexpr int MADV_POPULATE_READ = 22;
#endif

void prefetch(const void* address, std::size_t bytes) {
  if (!bytes) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::size_t length = reinterpret_cast<std::uintptr_t>(address) + bytes - start;
  void* first = reinterpret_cast<void*>(start);
  if (::madvise(first, length, MADV_POPULATE_READ) != 0 && errno == EINVAL) ::madvise(first, length, MADV_WILLNEED);
}

}  // namespace

extern "C" BOOL WINAPI PrefetchVirtualMemory(HANDLE hProcess, ULONG_PTR NumberOfEntries,
                                             PWIN32_MEMORY_RANGE_ENTRY VirtualAddresses, ULONG Flags) {
  if (hProcess != emu::current_process_pseudo_handle()) {
    if (!emu::find_handle(hProcess, emu::HandleKind::process)) return FALSE;  // it set ERROR_INVALID_HANDLE
    EMU_NOT_IMPLEMENTED("kernel32", "prefetching another process's memory");
    return FALSE;
  }
  // Flags is reserved and must be 0; no entries is refused too (as Wine 8 does).
  if (Flags != 0 || NumberOfEntries == 0 || !VirtualAddresses) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (ULONG_PTR i = 0; i < NumberOfEntries; ++i)
    prefetch(VirtualAddresses[i].VirtualAddress, VirtualAddresses[i].NumberOfBytes);
  return TRUE;
}
