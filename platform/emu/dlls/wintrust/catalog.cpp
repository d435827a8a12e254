// CryptCATOpen (create-new), the attribute and member calls, and
// CryptCATPersistStore writing a v1 catalog: a PKCS #7 SignedData, without
// signer, around a certificate trust list (CTL) of the members.
// OpenSSL before the CryptoAPI headers: wincrypt.h defines X509_NAME.
#include <openssl/rand.h>

#include "dlls/wintrust/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <windows.h>
#include <wintrust.h>

#include "core/crypto/oids.h"
#include "core/files/files.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace fs = std::filesystem;

namespace emu::wintrust {

namespace {

constexpr const char* channel = "wintrust";

// Registry form with braces and upper-case digits: 38 characters, which with the terminator fit
// the 40-byte buffer. Data1 is cast so that its type matches the long format whatever the width of
// DWORD.
std::u16string guid_text(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)g.Data1,
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return to_wide(text);
}

// CatNameValue ::= SEQUENCE { BMPString name, INTEGER flags, OCTET STRING value }
der::bytes name_value(const Attribute& a) {
  // Widening the flags to 64 bits first keeps a set top bit from turning the INTEGER negative:
  // 0x80000000 is encoded as 2147483648.
  return der::sequence({der::bmp_string(a.name), der::integer(std::int64_t(a.flags)), der::octet_string(a.value)});
}

// Wraps one value as a typed attribute. The SET is required by the format even though it holds a
// single element here.
der::bytes attribute(const char* type, const der::bytes& value) {
  return der::sequence({der::oid(type), der::set_of({value})});
}

// UTF-16LE with its terminator, as Windows stores v1 tags.
der::bytes tag_bytes(const Member& m) {
  // Bytes are split by hand, low byte first, so the result does not depend on the host's byte
  // order. The tag "AB" becomes 41 00 42 00 00 00.
  der::bytes tag;
  for (char16_t c : m.tag) {
    tag.push_back(static_cast<std::uint8_t>(c));
    tag.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  tag.push_back(0);
  tag.push_back(0);
  return tag;
}

der::bytes trusted_subject(const Member& m, const der::bytes& tag) {
  std::vector<der::bytes> attrs;
  for (const Attribute& a : m.attributes) attrs.push_back(attribute(oids::catalog_name_value, name_value(a)));
  attrs.push_back(attribute(SPC_INDIRECT_DATA_OBJID, m.indirect_data));
  attrs.push_back(attribute(oids::catalog_member_info, der::sequence({der::bmp_string(guid_text(m.subject)),
                                                            der::integer(std::int64_t(m.cert_version))})));
  return der::sequence({der::octet_string(tag), der::set_of(std::move(attrs))});
}

}  // namespace

der::bytes encode_catalog(const Catalog& catalog, const std::uint8_t list_id[16], std::time_t this_update) {
  // Sorted by tag, as Windows writes them.
  std::vector<std::pair<der::bytes, der::bytes>> subjects;
  for (const Member& m : catalog.members) {
    der::bytes tag = tag_bytes(m);
    der::bytes subject = trusted_subject(m, tag);
    subjects.emplace_back(std::move(tag), std::move(subject));
  }
  std::stable_sort(subjects.begin(), subjects.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  der::bytes subject_list;
  for (const auto& s : subjects) der::append(subject_list, s.second);

  der::bytes ctl = der::concat({der::sequence({der::oid(oids::catalog_list)}), der::octet_string(list_id, 16),
                                der::utc_time(this_update), der::algorithm(oids::catalog_list_member),
                                der::tlv(der::sequence_tag, subject_list)});
  if (!catalog.attributes.empty()) {
    der::bytes extensions;
    for (const Attribute& a : catalog.attributes)
      der::append(extensions, der::sequence({der::oid(oids::catalog_name_value), der::octet_string(name_value(a))}));
    der::append(ctl, der::tlv(der::context(0, true), der::tlv(der::sequence_tag, extensions)));
  }
  der::bytes content_info = der::sequence({der::oid(oids::trust_list), der::tlv(der::context(0, true), der::tlv(der::sequence_tag, ctl))});
  der::bytes signed_data =
      der::sequence({der::integer(1), der::tlv(der::set_tag, der::bytes{}), content_info, der::tlv(der::set_tag, der::bytes{})});
  return der::sequence({der::oid(oids::signed_data), der::tlv(der::context(0, true), signed_data)});
}

namespace {

// Common entry check of the calls that take a catalog handle. A null, failed or foreign handle
// gives null with ERROR_INVALID_PARAMETER. The returned shared pointer also keeps the catalog
// alive for the length of the call.
std::shared_ptr<Catalog> find_catalog(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || !h) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto c = find_handle_as<Catalog>(h);
  if (!c) SetLastError(ERROR_INVALID_PARAMETER);
  return c;
}

// The attribute from the caller's arguments, or false with the last error.
bool make_attribute(LPWSTR name, DWORD flags, DWORD cb, const BYTE* data, Attribute* out) {
  // A null data pointer is accepted only with a length of zero, which gives an attribute with an
  // empty value.
  if (!name || !name[0] || (cb && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (flags & (CRYPTCAT_ATTR_NAMEOBJID | CRYPTCAT_ATTR_DATABASE64 | CRYPTCAT_ATTR_DATAREPLACE)) {
    EMU_NOT_IMPLEMENTED(channel, "attributes named by OID, base64 or replacing data");
    return false;
  }
  // Both the name and the data must be declared as plain text; a call that sets just one of the
  // two flags is refused.
  if (!(flags & CRYPTCAT_ATTR_NAMEASCII) || !(flags & CRYPTCAT_ATTR_DATAASCII)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out->name.assign(name, wide_length(name));
  out->flags = flags;
  out->value.assign(data, data + cb);
  return true;
}

// The record points into the attribute's own string and value, so this must run after the
// attribute has reached its final place in the list. Filled earlier, the pointers could refer to
// the moved-from object.
void fill_record(Attribute& a) {
  a.record.cbStruct = sizeof(CRYPTCATATTRIBUTE);
  a.record.pwszReferenceTag = a.name.data();
  a.record.dwAttrTypeAndAction = a.flags;
  a.record.cbValue = DWORD(a.value.size());
  a.record.pbValue = a.value.data();
}

// SpcIndirectDataContent from the caller's SIP_INDIRECT_DATA, which is copied.
bool take_indirect_data(const SIP_INDIRECT_DATA* sip, Member& m) {
  // Each blob may be empty, but a non-zero length needs a pointer. This is checked before the
  // copies below read through them.
  if (!sip->Data.pszObjId || !sip->DigestAlgorithm.pszObjId || (sip->Digest.cbData && !sip->Digest.pbData) ||
      (sip->Data.Value.cbData && !sip->Data.Value.pbData) ||
      (sip->DigestAlgorithm.Parameters.cbData && !sip->DigestAlgorithm.Parameters.pbData))
    return false;
  m.data_oid = sip->Data.pszObjId;
  m.digest_oid = sip->DigestAlgorithm.pszObjId;
  m.data_value.assign(sip->Data.Value.pbData, sip->Data.Value.pbData + sip->Data.Value.cbData);
  m.digest_parameters.assign(sip->DigestAlgorithm.Parameters.pbData,
                             sip->DigestAlgorithm.Parameters.pbData + sip->DigestAlgorithm.Parameters.cbData);
  m.digest.assign(sip->Digest.pbData, sip->Digest.pbData + sip->Digest.cbData);
  der::bytes data_oid = der::oid(m.data_oid), digest_oid = der::oid(m.digest_oid);
  // An empty encoding means the identifier could not be encoded, so the member is refused rather
  // than written with a gap.
  if (data_oid.empty() || digest_oid.empty()) return false;
  // Empty parameters are written as NULL, as crypt32 does.
  der::bytes parameters = m.digest_parameters.empty() ? der::null() : m.digest_parameters;
  // The first inner SEQUENCE holds the data type and its value, the second the digest algorithm
  // and the digest. The value and any parameters are spliced in as given, so the caller must
  // supply them already DER-encoded, while the digest is raw bytes and gets its OCTET STRING
  // header here.
  m.indirect_data = der::sequence({der::tlv(der::sequence_tag, der::concat({data_oid, m.data_value})),
                                   der::sequence({der::sequence({digest_oid, parameters}), der::octet_string(m.digest)})});
  // The lengths set here stay right when the member is moved, but the pointers may not: a short
  // identifier can be stored inside the std::string object itself. CryptCATPutMemberInfo therefore
  // sets the pointers again.
  m.indirect_record.Data.pszObjId = m.data_oid.data();
  m.indirect_record.Data.Value = {DWORD(m.data_value.size()), m.data_value.data()};
  m.indirect_record.DigestAlgorithm.pszObjId = m.digest_oid.data();
  m.indirect_record.DigestAlgorithm.Parameters = {DWORD(m.digest_parameters.size()), m.digest_parameters.data()};
  m.indirect_record.Digest = {DWORD(m.digest.size()), m.digest.data()};
  return true;
}

}  // namespace

}  // namespace emu::wintrust

using emu::wintrust::Catalog;

extern "C" HANDLE WINAPI CryptCATOpen(LPWSTR pwszFileName, DWORD fdwOpenFlags, HCRYPTPROV hProv, DWORD dwPublicVersion,
                                      DWORD dwEncodingType) {
  (void)hProv;  // the provider is only used for hashing, which the catalog does not do here
  if (!pwszFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (emu::faulted<"CryptCATOpen">()) return INVALID_HANDLE_VALUE;
  if (fdwOpenFlags != CRYPTCAT_OPEN_CREATENEW) {
    EMU_NOT_IMPLEMENTED(emu::wintrust::channel, "opening an existing catalog");
    return INVALID_HANDLE_VALUE;
  }
  if ((dwPublicVersion != 0 && dwPublicVersion != CRYPTCAT_VERSION_1) ||
      (dwEncodingType != 0 && dwEncodingType != (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING))) {
    EMU_NOT_IMPLEMENTED(emu::wintrust::channel, "catalog versions and encodings other than the default");
    return INVALID_HANDLE_VALUE;
  }
  fs::path host;
  if (DWORD e = emu::resolve_path(pwszFileName, &host)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // Create-new truncates an existing file, as CREATE_ALWAYS does.
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(emu::error_from_errno(errno, host));
    return INVALID_HANDLE_VALUE;
  }
  ::close(fd);
  auto catalog = std::make_shared<Catalog>();
  catalog->file = host;
  emu::trace(emu::wintrust::channel, "CryptCATOpen: created %s", host.c_str());
  return emu::insert_handle(catalog);
}

extern "C" BOOL WINAPI CryptCATClose(HANDLE hCatalog) {
  // The type is checked before removal, so a handle of another kind is refused and stays open.
  // Nothing is written here, and records handed out by the Put calls must not be used once the
  // catalog is gone.
  if (!emu::wintrust::find_catalog(hCatalog)) return FALSE;
  emu::HandleKind kind = emu::HandleKind::catalog;
  return emu::remove_handle(hCatalog, &kind) ? TRUE : FALSE;
}

extern "C" CRYPTCATATTRIBUTE* WINAPI CryptCATPutCatAttrInfo(HANDLE hCatalog, LPWSTR pwszReferenceTag,
                                                            DWORD dwAttrTypeAndAction, DWORD cbData, BYTE* pbData) {
  auto catalog = emu::wintrust::find_catalog(hCatalog);
  if (!catalog) return nullptr;
  if (emu::faulted<"CryptCATPutCatAttrInfo">()) return nullptr;
  emu::wintrust::Attribute a;
  if (!emu::wintrust::make_attribute(pwszReferenceTag, dwAttrTypeAndAction, cbData, pbData, &a)) return nullptr;
  catalog->attributes.push_back(std::move(a));
  emu::wintrust::fill_record(catalog->attributes.back());
  return &catalog->attributes.back().record;
}

extern "C" CRYPTCATMEMBER* WINAPI CryptCATPutMemberInfo(HANDLE hCatalog, LPWSTR pwszFileName, LPWSTR pwszReferenceTag,
                                                        GUID* pgSubjectType, DWORD dwCertVersion,
                                                        DWORD cbSIPIndirectData, BYTE* pbSIPIndirectData) {
  auto catalog = emu::wintrust::find_catalog(hCatalog);
  if (!catalog) return nullptr;
  if (!pwszReferenceTag || !pwszReferenceTag[0] || !pgSubjectType || !pbSIPIndirectData ||
      cbSIPIndirectData < sizeof(SIP_INDIRECT_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pwszFileName) {
    EMU_NOT_IMPLEMENTED(emu::wintrust::channel, "members hashed from a file name");
    return nullptr;
  }
  if (emu::faulted<"CryptCATPutMemberInfo">()) return nullptr;
  emu::wintrust::Member m;
  m.tag.assign(pwszReferenceTag, emu::wide_length(pwszReferenceTag));
  m.subject = *pgSubjectType;
  m.cert_version = dwCertVersion;
  SIP_INDIRECT_DATA sip;
  std::memcpy(&sip, pbSIPIndirectData, sizeof sip);
  if (!emu::wintrust::take_indirect_data(&sip, m)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  catalog->members.push_back(std::move(m));
  emu::wintrust::Member& stored = catalog->members.back();
  // The moved strings may have new buffers: point the records at them now.
  stored.indirect_record.Data.pszObjId = stored.data_oid.data();
  stored.indirect_record.Data.Value.pbData = stored.data_value.data();
  stored.indirect_record.DigestAlgorithm.pszObjId = stored.digest_oid.data();
  stored.indirect_record.DigestAlgorithm.Parameters.pbData = stored.digest_parameters.data();
  stored.indirect_record.Digest.pbData = stored.digest.data();
  CRYPTCATMEMBER& r = stored.record;
  r.cbStruct = sizeof(CRYPTCATMEMBER);
  r.pwszReferenceTag = stored.tag.data();
  r.gSubjectType = stored.subject;
  r.pIndirectData = &stored.indirect_record;
  r.dwCertVersion = stored.cert_version;
  r.sEncodedIndirectData = {DWORD(stored.indirect_data.size()), stored.indirect_data.data()};
  return &r;
}

extern "C" CRYPTCATATTRIBUTE* WINAPI CryptCATPutAttrInfo(HANDLE hCatalog, CRYPTCATMEMBER* pCatMember,
                                                         LPWSTR pwszReferenceTag, DWORD dwAttrTypeAndAction,
                                                         DWORD cbData, BYTE* pbData) {
  auto catalog = emu::wintrust::find_catalog(hCatalog);
  if (!catalog) return nullptr;
  emu::wintrust::Member* member = nullptr;
  for (auto& m : catalog->members)
    if (&m.record == pCatMember) member = &m;
  if (!member) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (emu::faulted<"CryptCATPutAttrInfo">()) return nullptr;
  emu::wintrust::Attribute a;
  if (!emu::wintrust::make_attribute(pwszReferenceTag, dwAttrTypeAndAction, cbData, pbData, &a)) return nullptr;
  member->attributes.push_back(std::move(a));
  emu::wintrust::fill_record(member->attributes.back());
  return &member->attributes.back().record;
}

extern "C" BOOL WINAPI CryptCATPersistStore(HANDLE hCatalog) {
  auto catalog = emu::wintrust::find_catalog(hCatalog);
  if (!catalog) return FALSE;
  if (emu::faulted<"CryptCATPersistStore">()) return FALSE;
  std::uint8_t list_id[16];
  if (RAND_bytes(list_id, sizeof list_id) != 1) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  emu::der::bytes file = emu::wintrust::encode_catalog(*catalog, list_id, std::time(nullptr));
  int fd = ::open(catalog->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(emu::error_from_errno(errno, catalog->file));
    return FALSE;
  }
  std::size_t done = 0;
  while (done < file.size()) {
    ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DWORD e = emu::error_from_errno(n < 0 ? errno : ENOSPC, catalog->file);
      ::close(fd);
      SetLastError(e);
      return FALSE;
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) {
    SetLastError(emu::error_from_errno(errno, catalog->file));
    return FALSE;
  }
  return TRUE;
}
