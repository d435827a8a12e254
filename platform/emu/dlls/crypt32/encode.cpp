// CryptEncodeObject (crypt32) for the structures the product encodes: the
// certificate extensions of its self-signed certificate and the Authenticode
// SPC structures of catalog members, with the emulation's DER writer.
#include "dlls/crypt32/crypt32.h"

#include <cstring>
#include <memory>

#include "core/crypto/der.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"

namespace emu::crypt32 {

namespace {

// The records of the SPC structures, as wintrust.h lays them out.
struct SpcSerializedObject {
  BYTE ClassId[16];
  CRYPT_DATA_BLOB SerializedData;
};
struct SpcLink {
  // Selects which member of the union is valid; encode_spc_link reads no other.
  DWORD dwLinkChoice;
  union {
    LPWSTR pwszUrl;
    SpcSerializedObject Moniker;
    LPWSTR pwszFile;
  };
};
struct SpcPeImageData {
  CRYPT_BIT_BLOB Flags;
  // May be null, in which case the encoding leaves the link out.
  SpcLink* pFile;
};
constexpr DWORD kSpcUrlLinkChoice = 1;
constexpr DWORD kSpcMonikerLinkChoice = 2;
constexpr DWORD kSpcFileLinkChoice = 3;
constexpr const char* kSpcPeImageDataObjid = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kSpcCabDataObjid = "1.3.6.1.4.1.311.2.1.25";
constexpr const char* kSpcLinkObjid = "1.3.6.1.4.1.311.2.1.28";

void append(Bytes* out, const Bytes& more) { der::append(*out, more); }

// The encoded OBJECT IDENTIFIER of dotted text; empty for none or bad text.
Bytes der_oid(const char* text) { return text ? der::oid(text) : Bytes(); }

// Null text counts as empty, so a null string is encoded with zero length.
std::size_t wide_len(const WCHAR* text) {
  std::size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

// UTF-16 text as IA5 bytes; false when a character is not 7-bit.
bool ia5_from_wide(const WCHAR* text, Bytes* out) {
  for (std::size_t i = 0, n = wide_len(text); i < n; ++i) {
    if (text[i] >= 0x80) return false;
    out->push_back(static_cast<BYTE>(text[i]));
  }
  return true;
}

// BMPString puts the high byte first: U+0041 becomes 00 41. Units are copied one by one, without
// combining surrogates.
Bytes bmp_from_wide(const WCHAR* text, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<BYTE>(text[i] >> 8));
    out.push_back(static_cast<BYTE>(text[i] & 0xFF));
  }
  return out;
}

// The outcome of one encoder: der when ok is true, otherwise the last error that CryptEncodeObject
// should set.
struct Encoded {
  bool ok = true;
  DWORD error = 0;
  Bytes der;
};

Encoded bad(DWORD error) {
  Encoded e;
  e.ok = false;
  e.error = error;
  return e;
}

Encoded good(Bytes der) {
  Encoded e;
  e.der = std::move(der);
  return e;
}

// A SEQUENCE of OIDs. One bad OID fails the whole structure, and an empty list gives 30 00.
Encoded encode_eku(const CERT_ENHKEY_USAGE* usage) {
  Bytes seq;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    Bytes oid = der_oid(usage->rgpszUsageIdentifier[i]);
    if (oid.empty()) return bad(static_cast<DWORD>(CRYPT_E_OID_FORMAT));
    append(&seq, oid);
  }
  return good(der::tlv(0x30, seq));
}

Encoded encode_alt_name(const CERT_ALT_NAME_INFO* info) {
  Bytes seq;
  for (DWORD i = 0; i < info->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
    BYTE tag = 0;
    switch (entry.dwAltNameChoice) {
      case CERT_ALT_NAME_RFC822_NAME:
        // The tags are 0x80 plus the number of the choice in GeneralName: 1 for mail, 2 for DNS, 6
        // for a URL. They replace the IA5String tag, so the DNS name "a.b" becomes 82 03 61 2E 62.
        tag = 0x81;
        break;
      case CERT_ALT_NAME_DNS_NAME:
        tag = 0x82;
        break;
      case CERT_ALT_NAME_URL:
        tag = 0x86;
        break;
      default:
        EMU_NOT_IMPLEMENTED("crypt32", "alternative name choices other than RFC 822, DNS and URL");
        return bad(ERROR_CALL_NOT_IMPLEMENTED);
    }
    Bytes text;
    // The three accepted choices are all wide string pointers sharing one place in the union, so
    // reading this member serves each of them.
    if (!ia5_from_wide(entry.pwszRfc822Name, &text)) return bad(static_cast<DWORD>(CRYPT_E_INVALID_IA5_STRING));
    append(&seq, der::tlv(tag, text));
  }
  return good(der::tlv(0x30, seq));
}

Encoded encode_name_value(const CERT_NAME_VALUE* value) {
  const BYTE* data = value->Value.pbData;
  std::size_t size = value->Value.cbData;
  auto narrow = [&](BYTE tag) {
    // A size of zero with data present means a null-terminated string, whose length is measured
    // here.
    if (!size && data) size = std::strlen(reinterpret_cast<const char*>(data));
    return good(der::tlv(tag, Bytes(data, data + size)));
  };
  switch (value->dwValueType) {
    case CERT_RDN_NUMERIC_STRING:
      return narrow(0x12);
    case CERT_RDN_PRINTABLE_STRING:
      return narrow(0x13);
    case CERT_RDN_T61_STRING:
      return narrow(0x14);
    case CERT_RDN_IA5_STRING:
      return narrow(0x16);
    case CERT_RDN_VISIBLE_STRING:
      return narrow(0x1A);
    case CERT_RDN_OCTET_STRING:
      // Binary data has no terminator to look for, so a size of zero stays an empty string.
      return good(der::tlv(0x04, Bytes(data, data + size)));
    case CERT_RDN_ENCODED_BLOB:
      // Already encoded by the caller, so no tag or length is added.
      return good(Bytes(data, data + size));
    case CERT_RDN_BMP_STRING: {
      const auto* wide = reinterpret_cast<const WCHAR*>(data);
      // The size is in bytes, so 6 bytes are 3 characters; zero means null-terminated text.
      std::size_t n = size ? size / sizeof(WCHAR) : wide_len(wide);
      return good(der::tlv(0x1E, bmp_from_wide(wide, n)));
    }
    default:
      EMU_NOT_IMPLEMENTED("crypt32", ("name value type " + std::to_string(value->dwValueType)).c_str());
      return bad(ERROR_CALL_NOT_IMPLEMENTED);
  }
}

Encoded encode_policies(const CERT_POLICIES_INFO* info) {
  Bytes policies;
  for (DWORD i = 0; i < info->cPolicyInfo; ++i) {
    const CERT_POLICY_INFO& policy = info->rgPolicyInfo[i];
    Bytes body = der_oid(policy.pszPolicyIdentifier);
    if (body.empty()) return bad(static_cast<DWORD>(CRYPT_E_OID_FORMAT));
    // The qualifier list is optional and is left out when there are none, not written as an empty
    // SEQUENCE.
    if (policy.cPolicyQualifier) {
      Bytes qualifiers;
      for (DWORD q = 0; q < policy.cPolicyQualifier; ++q) {
        const CERT_POLICY_QUALIFIER_INFO& qualifier = policy.rgPolicyQualifier[q];
        Bytes item = der_oid(qualifier.pszPolicyQualifierId);
        if (item.empty()) return bad(static_cast<DWORD>(CRYPT_E_OID_FORMAT));
        // The qualifier value is already DER and goes in unchanged after its OID.
        append(&item, Bytes(qualifier.Qualifier.pbData, qualifier.Qualifier.pbData + qualifier.Qualifier.cbData));
        append(&qualifiers, der::tlv(0x30, item));
      }
      append(&body, der::tlv(0x30, qualifiers));
    }
    append(&policies, der::tlv(0x30, body));
  }
  return good(der::tlv(0x30, policies));
}

Encoded encode_basic_constraints2(const CERT_BASIC_CONSTRAINTS2_INFO* info) {
  Bytes seq;
  // FALSE is the default for this field, and DER leaves defaults out, so an entity that is no CA
  // adds nothing here.
  if (info->fCA) append(&seq, Bytes{0x01, 0x01, 0xFF});
  if (info->fPathLenConstraint) {
    Bytes value;
    DWORD n = info->dwPathLenConstraint;
    // Builds the integer from its lowest byte, putting each higher one in front: 300 becomes 01
    // 2C. The body runs once even for 0, because an INTEGER needs at least one byte.
    do {
      value.insert(value.begin(), static_cast<BYTE>(n & 0xFF));
      n >>= 8;
    } while (n);
    // A leading byte with its top bit set would read as negative, so 200 is written as 00 C8.
    if (value.front() & 0x80) value.insert(value.begin(), 0);
    append(&seq, der::tlv(0x02, value));
  }
  return good(der::tlv(0x30, seq));
}

Encoded encode_spc_link(const SpcLink* link) {
  switch (link->dwLinkChoice) {
    case kSpcUrlLinkChoice: {
      Bytes text;
      if (!ia5_from_wide(link->pwszUrl, &text)) return bad(static_cast<DWORD>(CRYPT_E_INVALID_IA5_STRING));
      return good(der::tlv(0x80, text));
    }
    case kSpcMonikerLinkChoice: {
      // The class id is written as its 16 bytes in memory order, followed by the serialized data,
      // each as an OCTET STRING.
      Bytes body = der::tlv(0x04, Bytes(link->Moniker.ClassId, link->Moniker.ClassId + 16));
      const CRYPT_DATA_BLOB& data = link->Moniker.SerializedData;
      append(&body, der::tlv(0x04, Bytes(data.pbData, data.pbData + data.cbData)));
      return good(der::tlv(0xA1, body));
    }
    case kSpcFileLinkChoice: {
      // file [2] EXPLICIT SpcString, the unicode choice [0] IMPLICIT BMPString.
      Bytes bmp = bmp_from_wide(link->pwszFile, wide_len(link->pwszFile));
      // For the file name "A" the inner part is 80 02 00 41 and the whole is A2 04 80 02 00 41.
      return good(der::tlv(0xA2, der::tlv(0x80, bmp)));
    }
    default:
      return bad(static_cast<DWORD>(E_INVALIDARG));
  }
}

Encoded encode_spc_pe_image_data(const SpcPeImageData* data) {
  // The flags are a named bit list: DER drops the trailing zero bits.
  Bytes bits(data->Flags.pbData, data->Flags.pbData + data->Flags.cbData);
  DWORD unused = data->Flags.cUnusedBits;
  // Clears the bits the caller declared unused, so that stray values there cannot count as flags:
  // with 5 unused bits the mask keeps the top three.
  if (!bits.empty()) bits.back() = static_cast<BYTE>(bits.back() & (0xFF << unused));
  while (!bits.empty() && bits.back() == 0) {
    bits.pop_back();
    // Once a byte is dropped, the caller's count no longer describes the last one.
    unused = 0;
  }
  if (!bits.empty()) {
    // Counts the zero bits below the lowest set one: a last byte of A0 gives 5. The loop ends
    // because the last byte is known to be non-zero.
    unused = 0;
    while (!(bits.back() & (1u << unused))) ++unused;
  }
  // A BIT STRING starts with its count of unused bits. Flag bytes that are all zero leave just
  // that count, 03 01 00.
  Bytes flags{static_cast<BYTE>(unused)};
  append(&flags, bits);
  Bytes seq = der::tlv(0x03, flags);
  if (data->pFile) {
    Encoded link = encode_spc_link(data->pFile);
    if (!link.ok) return link;
    // The link keeps its own choice tag inside this explicit [0].
    append(&seq, der::tlv(0xA0, link.der));
  }
  return good(der::tlv(0x30, seq));
}

}  // namespace
}  // namespace emu::crypt32

using namespace emu::crypt32;

// Picks an encoder by structure type and hands its DER to copy_out. A size query runs the whole
// encoding too, so bad input already fails there.
extern "C" BOOL WINAPI CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                         BYTE* pbEncoded, DWORD* pcbEncoded) {
  if (emu::faulted<"CryptEncodeObject">()) return FALSE;
  if (!pcbEncoded) return emu::fail(ERROR_INVALID_PARAMETER);
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return emu::fail(ERROR_FILE_NOT_FOUND);
  if (!pvStructInfo || !lpszStructType) return emu::fail(static_cast<DWORD>(E_INVALIDARG));
  // A structure type is a small number or an OID text.
  const auto number = reinterpret_cast<uintptr_t>(lpszStructType);
  // A value up to 0xFFFF is a number in pointer form and must not be read as text.
  std::string oid = number > 0xFFFF ? std::string(lpszStructType) : std::string();
  // Numbers are compared as pointer values and OIDs by their text. A null type_oid marks a
  // structure that has no OID form.
  auto is = [&](LPCSTR type, const char* type_oid) {
    return number <= 0xFFFF ? lpszStructType == type : (type_oid && oid == type_oid);
  };
  Encoded result;
  if (is(X509_ENHANCED_KEY_USAGE, szOID_ENHANCED_KEY_USAGE)) {
    result = encode_eku(static_cast<const CERT_ENHKEY_USAGE*>(pvStructInfo));
  } else if (is(X509_ALTERNATE_NAME, szOID_SUBJECT_ALT_NAME) || (number > 0xFFFF && oid == szOID_SUBJECT_ALT_NAME2)) {
    result = encode_alt_name(static_cast<const CERT_ALT_NAME_INFO*>(pvStructInfo));
  } else if (is(X509_ANY_STRING, nullptr)) {
    result = encode_name_value(static_cast<const CERT_NAME_VALUE*>(pvStructInfo));
  } else if (is(X509_CERT_POLICIES, szOID_CERT_POLICIES)) {
    result = encode_policies(static_cast<const CERT_POLICIES_INFO*>(pvStructInfo));
  } else if (is(X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2)) {
    result = encode_basic_constraints2(static_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(pvStructInfo));
  } else if (number > 0xFFFF && oid == kSpcPeImageDataObjid) {
    // The SPC structures are recognised by OID alone; the cabinet and link OIDs below share one
    // encoder.
    result = encode_spc_pe_image_data(static_cast<const SpcPeImageData*>(pvStructInfo));
  } else if (number > 0xFFFF && (oid == kSpcCabDataObjid || oid == kSpcLinkObjid)) {
    result = encode_spc_link(static_cast<const SpcLink*>(pvStructInfo));
  } else {
    EMU_NOT_IMPLEMENTED("crypt32", ("CryptEncodeObject of " + (number > 0xFFFF ? oid : std::to_string(number))).c_str());
    return FALSE;
  }
  if (!result.ok) return emu::fail(result.error);
  return copy_out(result.der, pbEncoded, pcbEncoded);
}
