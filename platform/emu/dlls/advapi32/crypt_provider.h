// CryptoAPI provider handles, shared with crypt32 (which finds a provider's
// container when it signs or acquires a certificate's key).
#pragma once

#include <memory>
#include <string>

#include <wincrypt.h>

#include "core/crypto/key_containers.h"
#include "core/objects/handles.h"

namespace emu::crypto {

class ProviderObject : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::crypt_provider;
  ProviderObject(std::string container, bool machine_keyset, bool verify_only)
      : container_(std::move(container)), machine_keyset_(machine_keyset), verify_only_(verify_only) {}
  HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }

  const std::string& container() const { return container_; }
  bool machine_keyset() const { return machine_keyset_; }
  bool verify_only() const { return verify_only_; }

 private:
  std::string container_;
  bool machine_keyset_;
  bool verify_only_;
};

// The provider behind `prov`, or null with the error Windows gives for it.
std::shared_ptr<ProviderObject> find_provider(HCRYPTPROV prov);

}  // namespace emu::crypto
