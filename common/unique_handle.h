// One movable owner for every kind of Windows handle; one traits struct per
// kind says what "no handle" is and how to close it.
#pragma once

#include <utility>

#include "platform/mssign32.h"
#include "platform/win32.h"

// Traits whose close function is bound at run time carry it as state, given
// with the handle; the others are empty and cost nothing (the class derives
// from them).
template <class Traits>
class unique_handle : private Traits {
 public:
  using pointer = typename Traits::pointer;

  unique_handle() noexcept = default;
  explicit unique_handle(pointer value, Traits traits = Traits()) noexcept : Traits(traits), value_(value) {}
  ~unique_handle() { reset(); }

  unique_handle(unique_handle&& other) noexcept : Traits(other.traits()), value_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) {
      pointer value = other.release();
      reset();
      traits() = other.traits();
      value_ = value;
    }
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  pointer get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

  pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(pointer value = Traits::invalid()) noexcept {
    pointer old = std::exchange(value_, value);
    if (old != Traits::invalid()) traits().close(old);
  }
  // For out-parameters: closes what is held and exposes the slot.
  pointer* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Traits& traits() noexcept { return *this; }
  const Traits& traits() const noexcept { return *this; }

  pointer value_ = Traits::invalid();
};

// Kernel objects whose "none" is NULL (mutexes, processes, events, threads).
struct kernel_handle_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { CloseHandle(h); }
};
using kernel_handle = unique_handle<kernel_handle_traits>;

// Files and pipes, whose "none" is INVALID_HANDLE_VALUE.
struct file_handle_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { CloseHandle(h); }
};
using file_handle = unique_handle<file_handle_traits>;

// Directory listings (FindFirstFileW), whose "none" is INVALID_HANDLE_VALUE.
struct find_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { FindClose(h); }
};
using find_handle = unique_handle<find_traits>;

struct module_traits {
  using pointer = HMODULE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { FreeLibrary(h); }
};
using module_handle = unique_handle<module_traits>;

// Device information sets (SetupDiGetClassDevs), whose "none" is
// INVALID_HANDLE_VALUE.
struct device_info_set_traits {
  using pointer = HDEVINFO;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { SetupDiDestroyDeviceInfoList(h); }
};
using device_info_set = unique_handle<device_info_set_traits>;

// Registry keys. SetupDiOpenDevRegKey reports failure as
// INVALID_HANDLE_VALUE: test for it before taking ownership.
struct registry_key_traits {
  using pointer = HKEY;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { RegCloseKey(h); }
};
using registry_key = unique_handle<registry_key_traits>;

// Blocks of the local heap (SIDs and strings from the security functions).
struct local_memory_traits {
  using pointer = HLOCAL;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { LocalFree(p); }
};
using local_memory = unique_handle<local_memory_traits>;

// Cryptographic service providers (CryptAcquireContext), whose "none" is 0.
struct crypt_provider_traits {
  using pointer = HCRYPTPROV;
  static pointer invalid() noexcept { return 0; }
  static void close(pointer h) noexcept { CryptReleaseContext(h, 0); }
};
using crypt_provider = unique_handle<crypt_provider_traits>;

// Keys of a provider (CryptGenKey), whose "none" is 0. Destroy the key before
// its provider is released.
struct crypt_key_traits {
  using pointer = HCRYPTKEY;
  static pointer invalid() noexcept { return 0; }
  static void close(pointer h) noexcept { CryptDestroyKey(h); }
};
using crypt_key = unique_handle<crypt_key_traits>;

// Crypt32, WinTrust and MSSign32 are bound by name: the handles they hand out
// are closed through the bound function the owner is given, e.g.
// `cert_context cert(create(...), {free_cert})`.

// Certificate contexts, freed by CertFreeCertificateContext.
struct cert_context_traits {
  using pointer = PCCERT_CONTEXT;
  decltype(CertFreeCertificateContext)* free_context = nullptr;
  static pointer invalid() noexcept { return nullptr; }
  void close(pointer h) const noexcept { free_context(h); }
};
using cert_context = unique_handle<cert_context_traits>;

// Certificate stores, closed by CertCloseStore without flags.
struct cert_store_traits {
  using pointer = HCERTSTORE;
  decltype(CertCloseStore)* close_store = nullptr;
  static pointer invalid() noexcept { return nullptr; }
  void close(pointer h) const noexcept { close_store(h, 0); }
};
using cert_store = unique_handle<cert_store_traits>;

// Catalogs being written (CryptCATOpen), whose "none" is
// INVALID_HANDLE_VALUE, closed by CryptCATClose.
struct catalog_traits {
  using pointer = HANDLE;
  decltype(CryptCATClose)* close_catalog = nullptr;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  void close(pointer h) const noexcept { close_catalog(h); }
};
using catalog_handle = unique_handle<catalog_traits>;

// Signer contexts that SignerSignEx hands back, freed by SignerFreeSignerContext.
struct signer_context_traits {
  using pointer = SIGNER_CONTEXT*;
  SignerFreeSignerContext_fn free_context = nullptr;
  static pointer invalid() noexcept { return nullptr; }
  void close(pointer h) const noexcept { free_context(h); }
};
using signer_context = unique_handle<signer_context_traits>;
