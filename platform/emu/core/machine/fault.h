// Failures on purpose: a call that honours the machine's `faults` asks for
// its fault by its own name, and that name is recorded at start-up, so the
// list of such calls comes from the code (faulting_calls) and the docs are
// checked against it. What is configured is the machine's (injected_fault).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <winnt.h>

namespace emu {

// A call's name as a template argument: fault_call<"CreateFileW">().
template <std::size_t N>
struct CallName {
  char text[N];
  consteval CallName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// A call that honours `faults`. Made only by fault_call, so every name a
// fault is asked under is a recorded one; helpers that serve several calls
// take it from their callers.
class FaultCall {
 public:
  const char* name() const { return name_; }
  // The error `faults` gives this call, for calls that return their error.
  std::optional<DWORD> error() const;
  // When `faults` names this call: its error becomes the last error.
  bool faulted() const;

 private:
  template <CallName>
  friend FaultCall fault_call();
  constexpr explicit FaultCall(const char* name) : name_(name) {}
  const char* name_;
};

namespace fault_registry {
bool record(const char* name);
// One per name, initialised before main: the call is on the list whether or
// not it has run.
template <CallName N>
inline const bool recorded = record(N.text);
}  // namespace fault_registry

template <CallName N>
FaultCall fault_call() {
  static_cast<void>(fault_registry::recorded<N>);
  return FaultCall(N.text);
}

// The usual check: `if (emu::faulted<"CreateFileW">()) return INVALID_HANDLE_VALUE;`
template <CallName N>
bool faulted() {
  return fault_call<N>().faulted();
}

// For calls that return their error (registry, HRESULT, CONFIGRET).
template <CallName N>
std::optional<DWORD> fault_error() {
  return fault_call<N>().error();
}

// A failure reported the Win32 way: the last error, and FALSE.
BOOL fail(DWORD error);

// Every call that honours `faults`, sorted.
std::vector<std::string> faulting_calls();

}  // namespace emu
