// crypt32 internals shared by its parts: certificate contexts, their
// properties, the DER writer and names.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace emu::crypt32 {

using Bytes = std::vector<BYTE>;
using Properties = std::map<DWORD, Bytes>;

// Copies `data` out with the crypt32 buffer convention: a null buffer asks
// for the size; a short one gives ERROR_MORE_DATA and the size.
BOOL copy_out(const Bytes& data, BYTE* out, DWORD* out_size);

// --- DER ---------------------------------------------------------------------------
std::string oid_text(const ASN1_OBJECT* object);

// --- names ---------------------------------------------------------------------------
// The string form of an encoded name (CertNameToStr's forms).
std::string name_to_string(const X509_NAME* name, DWORD str_type);
// The first value of attribute `oid` in `name` (UTF-8), or false.
bool name_attribute(const X509_NAME* name, const char* oid, std::string* value);

// --- certificate contexts -----------------------------------------------------------
class StoreObject;

struct ContextImpl;
// What a PCCERT_CONTEXT points at.
struct ContextBlock {
  CERT_CONTEXT ctx;
  ContextImpl* impl;
};

struct ContextImpl {
  ContextBlock block;
  std::atomic<int> refs{1};
  Bytes der;
  X509* x509 = nullptr;
  CERT_INFO info{};
  std::deque<std::string> strings;  // OID texts the CERT_INFO points at
  std::deque<Bytes> blobs;          // bytes the CERT_INFO points at
  std::vector<CERT_EXTENSION> extensions;
  Properties properties;
  std::shared_ptr<StoreObject> store;  // null for a context outside any store
  std::size_t store_index = 0;         // position in the store when it was read

  ~ContextImpl();
};

// A new context for DER bytes (null with the decoding error as last error).
ContextImpl* create_context(const BYTE* der, DWORD size);
// The context behind a PCCERT_CONTEXT, or null (E_INVALIDARG) if it is none.
ContextImpl* context_of(PCCERT_CONTEXT context);
void release_context(ContextImpl* impl);

Bytes sha1(const Bytes& data);

// --- stores ---------------------------------------------------------------------------
// Persists a property change of a context read from a store.
bool store_set_property(ContextImpl* impl, DWORD prop_id, const Bytes* value);

}  // namespace emu::crypt32
