/*
 * Keeps the address of each block handed out in one mutex-guarded set, so that local_free passes
 * to free only a pointer that local_alloc returned and that is still live.
 */
#include "core/objects/local_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <winbase.h>


namespace emu {

namespace {

struct Blocks {
  std::mutex lock;
  std::unordered_set<void*> live;
};

Blocks& blocks() {
  static Blocks* b = new Blocks;  // outlives static destructors of other files
  return *b;
}

}  // namespace

HLOCAL local_alloc(std::size_t bytes) {
  // A request for 0 bytes still gets one byte, so null means failure alone.
  void* p = std::calloc(bytes ? bytes : 1, 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Blocks& b = blocks();
  std::lock_guard<std::mutex> lock(b.lock);
  b.live.insert(p);
  return p;
}

std::size_t local_blocks_live() {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> lock(b.lock);
  return b.live.size();
}

bool local_free(HLOCAL block) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> lock(b.lock);
  auto it = b.live.find(block);
  if (it == b.live.end()) return false;
  b.live.erase(it);
  std::free(block);
  return true;
}

}  // namespace emu
