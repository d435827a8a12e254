// A catalog file as the signature policy reads it: a PKCS #7 SignedData
// whose content is a certificate trust list, with a signer whose signature
// over that list verifies. It needs OpenSSL only (the catalog fuzz target
// builds it alone); whether the signer is trusted is the policy's question
// (core/pnp/driver_signing.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace emu {

// A digest as catalogs and the policy compare them: upper-case hex.
std::string digest_hex(const std::uint8_t* data, std::size_t size);

// The member digests of a trust list, from the DER of its SEQUENCE as a
// catalog carries it, whatever the bytes: whether a signature covers them is
// SignedCatalog::read's question (the fuzz build reaches this step directly).
std::set<std::string> trust_list_digests(const std::uint8_t* ctl, std::size_t size);

class SignedCatalog {
 public:
  // The catalog of `bytes`, or nothing when they are not a signed trust list
  // (what Windows calls unsigned).
  static std::optional<SignedCatalog> read(const std::uint8_t* bytes, std::size_t size);

  // The first signer's certificate (owned by the catalog).
  X509* signer() const;
  // The certificates the catalog carries, to build the signer's chain.
  STACK_OF(X509) * certificates() const;
  // The digests of the members (upper-case hex), one per file the list holds.
  const std::set<std::string>& member_digests() const { return digests_; }

 private:
  struct Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
  };
  std::shared_ptr<PKCS7> p7_;
  std::set<std::string> digests_;
};

}  // namespace emu
