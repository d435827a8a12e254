// A system library loaded by name for one operation, and its functions
// resolved by name. The library is freed when the object goes out of scope.
#pragma once

#include <cstdio>
#include <type_traits>

#include "common/system_library.h"
#include "common/unique_handle.h"

// Where a function that cannot be found is reported: `caller` is the
// function on whose behalf it was looked up, `text` the whole line,
// "Unable to locate <symbol>() in <library>\n". The library writes it to its
// log, the installer program sends it to the tool.
using missing_function_sink = void (*)(const char* caller, const char* text);

class system_dll {
 public:
  // Loads it from the system directory; failing that, the handle of the
  // module if it is already loaded; failing that, loads it once more. Only a
  // reference that the load gave is released again: a module handle holds
  // none of ours.
  system_dll(const char* name, missing_function_sink sink)
      : name_(name), sink_(sink), loaded_(load_system_library(name)) {
    module_ = loaded_.get();
    if (!module_) module_ = GetModuleHandleA(name);
    if (!module_) {
      loaded_.reset(load_system_library(name));
      module_ = loaded_.get();
    }
  }

  explicit operator bool() const { return module_ != nullptr; }
  HMODULE get() const { return module_; }
  const char* name() const { return name_; }

  // The function `symbol` as a pointer of type Fn, or nullptr, silently.
  template <class Fn>
  Fn* find(const char* symbol) const {
    FARPROC proc = module_ ? GetProcAddress(module_, symbol) : nullptr;
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)(void)>(proc));
  }

  // As find, but a missing function is reported to the sink under `caller`.
  template <class Fn>
  Fn* resolve(const char* symbol, const char* caller) const {
    Fn* fn = find<Fn>(symbol);
    if (!fn) report_missing(symbol, caller);
    return fn;
  }

 private:
  void report_missing(const char* symbol, const char* caller) const {
    if (!sink_) return;
    char text[256];
    std::snprintf(text, sizeof text, "Unable to locate %s() in %s\n", symbol, name_);
    sink_(caller, text);
  }

  const char* name_;
  missing_function_sink sink_;
  module_handle loaded_;
  HMODULE module_ = nullptr;
};

// Binding a function by its name, written once: the symbol looked up is the
// name's text and the pointer has the type the name is declared with, so the
// two cannot drift apart. The name is expanded before it becomes the symbol,
// so a header's A/W alias binds the function its type belongs to.
#define DLL_SYMBOL_TEXT(name) #name
#define DLL_SYMBOL(name) DLL_SYMBOL_TEXT(name)

// For functions the headers declare: `DLL_RESOLVE(crypt32, CertOpenStore,
// function)` is CertOpenStore from crypt32 as a decltype(CertOpenStore)*,
// reported under `caller` when missing; DLL_FIND does not report.
#define DLL_RESOLVE(library, name, caller) ((library).resolve<decltype(name)>(DLL_SYMBOL(name), (caller)))
#define DLL_FIND(library, name) ((library).find<decltype(name)>(DLL_SYMBOL(name)))

// For functions the headers do not declare: the product declares the pointer
// type as `<name>_fn` (see platform/mssign32.h).
#define DLL_RESOLVE_FN(library, name, caller) \
  ((library).resolve<std::remove_pointer_t<name##_fn>>(DLL_SYMBOL(name), (caller)))
#define DLL_FIND_FN(library, name) ((library).find<std::remove_pointer_t<name##_fn>>(DLL_SYMBOL(name)))
