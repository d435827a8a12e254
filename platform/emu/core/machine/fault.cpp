/*
 * Keeps the list of calls that can be made to fail on purpose, and answers whether one should fail
 * now. Names enter the list through fault_registry::record during static initialisation, while the
 * configured error is looked up in the machine each time a call asks. The list and the
 * configuration are independent: a name being recorded does not mean a fault is set for it.
 */
#include "core/machine/fault.h"

#include <algorithm>
#include <mutex>

#include <winbase.h>

#include "core/machine/machine.h"

namespace emu {

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::string> names;
};

// Built on first use: the names are recorded while other files initialise.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::optional<DWORD> FaultCall::error() const { return injected_fault(name_); }

// Tests whether an error is configured, not its value, so an entry of 0 still counts as a fault.
// With "CreateFileW": 5 the last error becomes 5 and the result is true; with no entry the last
// error stays as it was.
bool FaultCall::faulted() const {
  std::optional<DWORD> fault = error();
  if (fault) SetLastError(*fault);
  return fault.has_value();
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The result is always true and exists to give the variable `recorded` an initialiser, which is
// what runs this before main. A name already on the list is not added again.
bool fault_registry::record(const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (std::find(r.names.begin(), r.names.end(), name) == r.names.end()) r.names.emplace_back(name);
  return true;
}

std::vector<std::string> faulting_calls() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Sorted as a copy, so the list itself keeps the order of recording and the caller's vector
  // needs no lock.
  std::vector<std::string> names = r.names;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace emu
