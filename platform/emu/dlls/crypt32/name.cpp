// X.500 names (crypt32): CertStrToNameA with the Windows string rules, the
// string forms of names, and CertGetNameStringA.
#include "dlls/crypt32/crypt32.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace emu::crypt32 {
namespace {

// Turns name strings into DER-encoded X.500 names and back, and picks the text that describes a
// certificate's subject or issuer. On the way in, str_to_name checks the flags, then one
// X500Reader walks the string once, resolves each key to an OID, chooses a string type for the
// value and appends both to an OpenSSL X509_NAME; DER is produced only after the whole string was
// accepted. On the way out, name_to_string and name_attribute read the entries as UTF-8, for
// CertGetNameStringA here and for the subjects the stores write and search. Both directions use
// the same key table, and nothing is kept between calls.
struct RdnKey {
  const char* key;
  const char* oid;
};

// The keys CertStrToName knows, first the one CertNameToStr writes.
const RdnKey kRdnKeys[] = {
    {"CN", szOID_COMMON_NAME},
    {"L", szOID_LOCALITY_NAME},
    {"O", szOID_ORGANIZATION_NAME},
    {"OU", szOID_ORGANIZATIONAL_UNIT_NAME},
    {"E", szOID_RSA_emailAddr},
    {"Email", szOID_RSA_emailAddr},
    {"C", szOID_COUNTRY_NAME},
    {"S", szOID_STATE_OR_PROVINCE_NAME},
    {"ST", szOID_STATE_OR_PROVINCE_NAME},
    {"STREET", szOID_STREET_ADDRESS},
    {"T", szOID_TITLE},
    {"Title", szOID_TITLE},
    {"G", szOID_GIVEN_NAME},
    {"GivenName", szOID_GIVEN_NAME},
    {"I", szOID_INITIALS},
    {"Initials", szOID_INITIALS},
    {"SN", szOID_SUR_NAME},
    {"DC", szOID_DOMAIN_COMPONENT},
    {"SERIALNUMBER", "2.5.4.5"},
    {"PostalCode", "2.5.4.17"},
    {"Description", "2.5.4.13"},
    {"Phone", "2.5.4.20"},
};

// The first row with the OID wins, so the e-mail OID gives "E" and not "Email". Null means the
// table has no key for it, and name_to_string then writes the dotted form.
const char* key_for_oid(const std::string& oid) {
  for (const RdnKey& k : kRdnKeys) {
    if (oid == k.oid) return k.key;
  }
  return nullptr;
}

bool dotted_oid(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The last character is known not to be a dot, so a dot found here has a character after it to
    // look at.
    if (c == '.' ? text[i + 1] == '.' : (c < '0' || c > '9')) return false;
  }
  return text.find('.') != std::string::npos;
}

// The OID of a key ("CN", "OID.2.5.4.3", "2.5.4.3"), or "".
std::string oid_for_key(const std::string& key) {
  // The whole key must match, in either case, so "C" and "CN" cannot be mistaken for each other
  // wherever they stand in the table.
  for (const RdnKey& k : kRdnKeys) {
    if (emu::iequals(key, k.key)) return k.oid;
  }
  std::string dotted = key;
  // The prefix is cut only when something follows it. A bare "OID." stays as it is and then fails
  // the shape check because of its trailing dot.
  if (dotted.size() > 4 && emu::iequals(dotted.substr(0, 4), "OID.")) dotted = dotted.substr(4);
  return dotted_oid(dotted) ? dotted : std::string();
}

bool is_space(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The character set of an ASN.1 PrintableString. Common characters such as '*', '@', '&' and '_'
// are not in it, so a value can be pure ASCII and still need another string type.
bool printable(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr(" '()+,-./:=?", static_cast<int>(c)) != nullptr;
}

// The attribute value as DER string type and content bytes.
bool encode_value(const std::string& oid, const std::string& utf8, DWORD flags, int* type, Bytes* bytes,
                  DWORD* error) {
  // Both facts are gathered over the whole value first, because a single character decides the
  // type of all of it. An empty value counts as printable and becomes an empty PrintableString.
  std::u16string wide = emu::to_wide(utf8);
  bool ascii = true, all_printable = true;
  for (char16_t c : wide) {
    if (c >= 0x80) ascii = false;
    if (c >= 0x80 || !printable(c)) all_printable = false;
  }
  // These two attributes are IA5String even when each character would fit a PrintableString, so
  // this test has to come before the general choice below.
  if (oid == szOID_RSA_emailAddr || oid == szOID_DOMAIN_COMPONENT) {
    if (!ascii) {
      *error = static_cast<DWORD>(CRYPT_E_INVALID_IA5_STRING);
      return false;
    }
    *type = V_ASN1_IA5STRING;
  } else if (oid == szOID_COUNTRY_NAME) {
    // A country has no wider type to fall back on: a value outside the printable set fails instead
    // of becoming a BMPString.
    if (!all_printable) {
      *error = static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING);
      return false;
    }
    *type = V_ASN1_PRINTABLESTRING;
  } else if (all_printable) {
    *type = V_ASN1_PRINTABLESTRING;
  } else if (flags & CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG) {
    *type = V_ASN1_UTF8STRING;
    bytes->assign(utf8.begin(), utf8.end());
    return true;
  } else {
    *type = V_ASN1_BMPSTRING;
    // A BMPString holds two bytes a character, high byte first: "a*b" becomes 00 61 00 2A 00 62.
    // The bytes are appended, so the caller must pass an empty buffer.
    for (char16_t c : wide) {
      bytes->push_back(static_cast<BYTE>(c >> 8));
      bytes->push_back(static_cast<BYTE>(c & 0xFF));
    }
    return true;
  }
  // The types that arrive here admit ASCII only, and for ASCII the UTF-8 bytes are already the
  // content bytes.
  bytes->assign(utf8.begin(), utf8.end());
  return true;
}

// Reads a name string by CertStrToName's rules into an X509_NAME, one step
// a part of "key = value"; `pos_` is where reading stands, and where a step
// fails is what ppszError points at (the key's start for a bad key or value).
class X500Reader {
 public:
  // Separator flags add up, and comma and semicolon both apply only when none is given. With the
  // CRLF flag alone, a comma is an ordinary character of a value.
  X500Reader(const char* text, DWORD flags) : text_(text), flags_(flags) {
    if (flags & CERT_NAME_STR_SEMICOLON_FLAG) separators_ += ';';
    if (flags & CERT_NAME_STR_COMMA_FLAG) separators_ += ',';
    if (flags & CERT_NAME_STR_CRLF_FLAG) separators_ += "\r\n";
    if (separators_.empty()) separators_ = ",;";
  }

  // Adds every attribute to `name`; on failure `*error_at` is the offset
  // ppszError points at.
  DWORD read(X509_NAME* name, std::size_t* error_at) {
    bool join_previous = false;
    // Each round starts at a key, with blanks before it skipped. That also takes the "\n" of a
    // CRLF separator, since the step at the end of a round passes only the "\r". A string of
    // blanks gives an empty name and no error.
    for (skip_spaces(); !at_end(); skip_spaces()) {
      const std::size_t key_start = pos_;
      std::string oid, value;
      if (!read_key(&oid)) {
        *error_at = key_start;
        return static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING);
      }
      // A missing '=' or a badly quoted value is reported where reading stopped, not at the key:
      // in CN="a"b the offset is 6, the b after the closing quote.
      if (!read_equals() || !read_value(&value)) {
        *error_at = pos_;
        return static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING);
      }
      if (DWORD error = add_attribute(name, oid, value, join_previous)) {
        *error_at = key_start;
        return error;
      }
      join_previous = false;
      if (!at_end()) {
        // Reading a value stops only at the end or at a separator, so one character is stepped
        // over here. In "CN=a+OU=b,O=c" the '+' makes OU join the RDN of CN, while the comma lets
        // O start a new one.
        join_previous = plus() && text_[pos_] == '+';
        ++pos_;
      }
    }
    return 0;
  }

 private:
  bool plus() const { return !(flags_ & CERT_NAME_STR_NO_PLUS_FLAG); }
  bool quoting() const { return !(flags_ & CERT_NAME_STR_NO_QUOTING_FLAG); }
  bool at_end() const { return !text_[pos_]; }
  bool at_space() const { return is_space(static_cast<unsigned char>(text_[pos_])); }
  // With the no-plus flag '+' is no separator, so it stays part of an unquoted value and may not
  // follow a closing quote.
  bool ends_value(char c) const { return separators_.find(c) != std::string::npos || (plus() && c == '+'); }

  void skip_spaces() {
    while (!at_end() && at_space()) ++pos_;
  }

  // The key runs to '=' or white space, and names a known attribute or an OID.
  bool read_key(std::string* oid) {
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] != '=' && !at_space()) ++pos_;
    // Text that ends before any '=' or blank is no key. A key followed by blanks goes on to
    // read_equals, which looks for the '=' behind them.
    if (at_end()) return false;
    *oid = oid_for_key(std::string(text_ + start, pos_ - start));
    return !oid->empty();
  }

  bool read_equals() {
    skip_spaces();
    if (text_[pos_] != '=') return false;
    ++pos_;
    // Blanks after '=' are dropped here, before the value starts, so a leading blank survives only
    // inside quotes.
    skip_spaces();
    return true;
  }

  // Leaves the position on the separator or at the end, which read relies on when it steps on. The
  // separator itself is not part of the value.
  bool read_value(std::string* value) {
    if (quoting() && text_[pos_] == '"') return read_quoted(value);
    // An unquoted value runs to the separator, trailing blanks included.
    const std::size_t start = pos_;
    while (!at_end() && !ends_value(text_[pos_])) ++pos_;
    value->assign(text_ + start, pos_ - start);
    return true;
  }

  // A quoted value: "" stands for one quote; only blanks may follow it.
  bool read_quoted(std::string* value) {
    ++pos_;
    for (;;) {
      if (at_end()) return false;  // unterminated quote
      if (text_[pos_] == '"') {
        // Looking one character ahead stays within the string, as the current one is a quote and
        // at worst the terminator follows. For "a""b" in quotes the first of the two inner quotes
        // is skipped and the second is added, giving a"b.
        if (text_[pos_ + 1] != '"') break;
        ++pos_;
      }
      *value += text_[pos_++];
    }
    ++pos_;
    skip_spaces();
    return at_end() || ends_value(text_[pos_]);
  }

  // The value is encoded before the OID is turned into an object, so an unsuitable value returns
  // its own error code. Any failure of OpenSSL is reported as an invalid name string.
  DWORD add_attribute(X509_NAME* name, const std::string& oid, const std::string& value, bool join_previous) const {
    int type = 0;
    Bytes bytes;
    DWORD error = 0;
    if (!encode_value(oid, value, flags_, &type, &bytes, &error)) return error;
    // The argument 1 makes OpenSSL take dotted numbers only, not its own attribute names. The name
    // keeps its own copy of the object, so this one is freed on return.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(oid.c_str(), 1), &ASN1_OBJECT_free);
    // The location -1 appends. The last argument groups: 0 opens a new RDN, -1 puts the attribute
    // into the RDN of the entry before it.
    if (!obj || !X509_NAME_add_entry_by_OBJ(name, obj.get(), type, bytes.empty() ? nullptr : bytes.data(),
                                            static_cast<int>(bytes.size()), -1, join_previous ? -1 : 0))
      return static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING);
    return 0;
  }

  // Borrowed from the caller and not copied, so it must outlive the reader. Its terminator is what
  // at_end tests for.
  const char* text_;
  DWORD flags_;
  std::string separators_;
  std::size_t pos_ = 0;
};

// Arguments and flags are checked before any parsing, and `*error_ptr` is set only when the reader
// rejects the text; other failures leave it alone.
BOOL str_to_name(DWORD encoding, const char* x500, DWORD str_type, void* reserved, BYTE* out, DWORD* out_size,
                 const char** error_ptr) {
  if (!out_size || reserved) return emu::fail(ERROR_INVALID_PARAMETER);
  if ((encoding & X509_ASN_ENCODING) == 0) return emu::fail(ERROR_FILE_NOT_FOUND);
  // The low 16 bits hold the string form and the high 16 bits the flags, so the two are checked
  // apart. The reader takes named and dotted keys alike for both forms.
  const DWORD base = str_type & 0xFFFF;
  const DWORD known = CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_PLUS_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG |
                      CERT_NAME_STR_CRLF_FLAG | CERT_NAME_STR_COMMA_FLAG | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG;
  if (base != CERT_X500_NAME_STR && base != CERT_OID_NAME_STR) {
    EMU_NOT_IMPLEMENTED("crypt32", "name string types other than X500 and OID");
    return FALSE;
  }
  if ((str_type & 0xFFFF0000) & ~known) {
    EMU_NOT_IMPLEMENTED("crypt32", "CertStrToName flags");
    return FALSE;
  }
  if (!x500) return emu::fail(static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING));
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
  std::size_t error_at = 0;
  if (DWORD error = X500Reader(x500, str_type).read(name.get(), &error_at)) {
    // The offset is turned back into a pointer into the caller's own string.
    if (error_ptr) *error_ptr = x500 + error_at;
    return emu::fail(error);
  }
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, so it is copied and released
  // with OPENSSL_free. An empty name still encodes, as the two bytes 30 00.
  int len = i2d_X509_NAME(name.get(), &der);
  if (len <= 0) return emu::fail(static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING));
  Bytes bytes(der, der + len);
  OPENSSL_free(der);
  return copy_out(bytes, out, out_size);
}

// ASN1_STRING_to_UTF8 converts from whatever string type the entry has, so callers need not care
// how the value was encoded. A value it cannot convert reads as empty; the buffer is then still
// null, which OPENSSL_free accepts.
std::string entry_value(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  std::string out = len >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len)) : "";
  OPENSSL_free(utf8);
  return out;
}

// Quotes a value only if a reader could misread it bare: blanks at either end, or a separator,
// quote or other special character inside. Inner quotes are doubled, which is the form read_quoted
// undoes: a"b is written as "a""b".
std::string quote_value(const std::string& value) {
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (std::strchr(",+=\"\n<>#;", c)) quote = true;
  }
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

std::string oid_text(const ASN1_OBJECT* object) {
  char buf[128];
  int len = OBJ_obj2txt(buf, sizeof buf, object, 1);
  // OBJ_obj2txt returns the length the full text needs, even if it was cut to fit. Such a cut OID
  // is given up as empty rather than returned as a different, shorter one.
  return len > 0 && static_cast<std::size_t>(len) < sizeof buf ? std::string(buf) : std::string();
}

// The simple form has no branch of its own below: neither key nor OID is written, which leaves the
// bare values, such as "Test Root, Example".
std::string name_to_string(const X509_NAME* name, DWORD str_type) {
  const DWORD base = str_type & 0xFFFF;
  std::string rdn_separator = ", ";
  if (str_type & CERT_NAME_STR_SEMICOLON_FLAG) rdn_separator = "; ";
  // Tested after the semicolon flag, so line breaks win if both are set.
  if (str_type & CERT_NAME_STR_CRLF_FLAG) rdn_separator = "\r\n";
  const bool reverse = str_type & CERT_NAME_STR_REVERSE_FLAG;
  const bool no_quoting = str_type & CERT_NAME_STR_NO_QUOTING_FLAG;
  int count = X509_NAME_entry_count(name);
  std::string out;
  int previous_set = -1;
  for (int n = 0; n < count; ++n) {
    int i = reverse ? count - 1 - n : n;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(entry);
    // Entries with the same set number belong to one RDN and are joined by " + ". Since the
    // comparison is with the entry written before, it works in reverse order too.
    if (n > 0) out += set == previous_set ? " + " : rdn_separator;
    previous_set = set;
    std::string oid = oid_text(X509_NAME_ENTRY_get_object(entry));
    if (base == CERT_X500_NAME_STR) {
      const char* key = key_for_oid(oid);
      out += key ? std::string(key) : "OID." + oid;
      out += "=";
    } else if (base == CERT_OID_NAME_STR) {
      out += oid + "=";
    }
    std::string value = entry_value(entry);
    out += no_quoting ? value : quote_value(value);
  }
  return out;
}

// Takes the first entry in encoded order when an attribute occurs more than once. `*value` is left
// untouched if there is none, so callers clear it themselves.
bool name_attribute(const X509_NAME* name, const char* oid, std::string* value) {
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (oid_text(X509_NAME_ENTRY_get_object(entry)) == oid) {
      *value = entry_value(entry);
      return true;
    }
  }
  return false;
}

}  // namespace emu::crypt32

using namespace emu::crypt32;

extern "C" BOOL WINAPI CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void* pvReserved,
                                      BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError) {
  emu::trace("crypt32", "CertStrToNameA(\"%s\", 0x%08lX)", pszX500 ? pszX500 : "(null)", (unsigned long)dwStrType);
  // Cleared before anything can fail, so a caller sees a pointer only when the text itself was
  // rejected.
  if (ppszError) *ppszError = nullptr;
  if (emu::faulted<"CertStrToNameA">()) return FALSE;
  return str_to_name(dwCertEncodingType, pszX500, dwStrType, pvReserved, pbEncoded, pcbEncoded, ppszError);
}

// Picks the subject or issuer, builds the full text for the type asked for, and only then looks at
// the buffer. Asking for the size therefore takes the same path as fetching the text.
extern "C" DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                           void* pvTypePara, LPSTR pszNameString, DWORD cchNameString) {
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) return 0;
  if (dwFlags & ~DWORD(CERT_NAME_ISSUER_FLAG)) {
    EMU_NOT_IMPLEMENTED("crypt32", "CertGetNameStringA flags other than CERT_NAME_ISSUER_FLAG");
    return 0;
  }
  const X509_NAME* name = (dwFlags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(impl->x509)
                                                            : X509_get_subject_name(impl->x509);
  std::string text;
  auto simple_display = [&]() {
    // The order is the preference: common name, then organizational unit, organization and e-mail.
    // A name with only O and OU shows the OU.
    for (const char* oid : {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME,
                            szOID_RSA_emailAddr}) {
      if (name_attribute(name, oid, &text)) return;
    }
    text.clear();
  };
  switch (dwType) {
    case CERT_NAME_ATTR_TYPE:
      if (!pvTypePara) {
        EMU_NOT_IMPLEMENTED("crypt32", "CERT_NAME_ATTR_TYPE without an OID");
        return 0;
      }
      if (!name_attribute(name, static_cast<const char*>(pvTypePara), &text)) text.clear();
      break;
    case CERT_NAME_RDN_TYPE:
      // The parameter points at string type and flags together, as name_to_string takes them;
      // without it the plain values are listed.
      text = name_to_string(name, pvTypePara ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR);
      break;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      simple_display();
      break;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE: {
      auto it = impl->properties.find(CERT_FRIENDLY_NAME_PROP_ID);
      // Without the property, or with less than one UTF-16 unit in it, the name from the
      // certificate is shown.
      if (it != impl->properties.end() && it->second.size() >= 2) {
        std::u16string wide;
        for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
          // The property is UTF-16 with the low byte first, so 41 00 gives 'A'. The loop ends at
          // the terminator or the last full pair, and an odd last byte is ignored.
          char16_t c = static_cast<char16_t>(it->second[i] | it->second[i + 1] << 8);
          if (!c) break;
          wide += c;
        }
        text = emu::to_utf8(wide);
      } else {
        simple_display();
      }
      break;
    }
    default:
      EMU_NOT_IMPLEMENTED("crypt32", ("CertGetNameStringA type " + std::to_string(dwType)).c_str());
      return 0;
  }
  // The count includes the terminator; a short buffer gets what fits.
  if (!pszNameString || cchNameString == 0) return static_cast<DWORD>(text.size() + 1);
  // One place is kept for the terminator: with "Example" and a buffer of 4, three characters are
  // copied and 4 is returned. The size is known not to be zero here, so the subtraction cannot
  // wrap.
  std::size_t n = std::min<std::size_t>(text.size(), cchNameString - 1);
  std::memcpy(pszNameString, text.data(), n);
  pszNameString[n] = '\0';
  return static_cast<DWORD>(n + 1);
}
