// The catalog object behind a CryptCATOpen handle, and its DER form.
#pragma once

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include <mscat.h>

#include "core/crypto/der.h"
#include "core/objects/handles.h"

namespace emu::wintrust {

struct Attribute {
  std::u16string name;  // with its terminator in storage, for pwszReferenceTag
  DWORD flags = 0;
  der::bytes value;
  CRYPTCATATTRIBUTE record{};
};

struct Member {
  std::u16string tag;
  GUID subject{};
  DWORD cert_version = 0;
  der::bytes indirect_data;  // SpcIndirectDataContent
  // The caller's SIP_INDIRECT_DATA, copied so the record stays valid.
  std::string data_oid, digest_oid;
  der::bytes data_value, digest_parameters, digest;
  SIP_INDIRECT_DATA indirect_record{};
  std::list<Attribute> attributes;
  CRYPTCATMEMBER record{};
};

class Catalog : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::catalog;
  HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }

  std::filesystem::path file;
  std::list<Attribute> attributes;  // catalog-level, in call order
  std::list<Member> members;
};

// The unsigned catalog file (ContentInfo of a SignedData with no signer).
der::bytes encode_catalog(const Catalog& catalog, const std::uint8_t list_id[16], std::time_t this_update);

}  // namespace emu::wintrust
