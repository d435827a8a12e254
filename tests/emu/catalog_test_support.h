// Helpers of the catalog and signer tests (host only): building a catalog
// through wintrust, reading DER back, and running the independent tools.
#pragma once

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "platform/win32.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"

namespace catalog_test {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

inline const GUID pe_subject = {0xC689AAB8, 0x8E78, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
inline const GUID flat_subject = {0xDE351A42, 0x8E59, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
constexpr DWORD attr_flags = CRYPTCAT_ATTR_AUTHENTICATED | CRYPTCAT_ATTR_DATAASCII | CRYPTCAT_ATTR_NAMEASCII;

// SpcLink file "<<<Obsolete>>>" and SpcPeImageData { 0xA0, that link }, as
// the product encodes them.
inline bytes obsolete_link() {
  bytes b = {0xA2, 0x1E, 0x80, 0x1C};
  for (char c : std::string("<<<Obsolete>>>")) {
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(c));
  }
  return b;
}
inline bytes pe_image_data() {
  bytes b = {0x30, 0x26, 0x03, 0x02, 0x00, 0xA0, 0xA0, 0x20};
  bytes link = obsolete_link();
  b.insert(b.end(), link.begin(), link.end());
  return b;
}

inline std::u16string hex_tag(const bytes& hash) {
  static const char digits[] = "0123456789ABCDEF";
  std::u16string tag;
  for (std::uint8_t v : hash) {
    tag += char16_t(digits[v >> 4]);
    tag += char16_t(digits[v & 15]);
  }
  return tag;
}

// The hash wintrust gives for `path`, empty on failure.
inline bytes calc_hash(const fs::path& path) {
  HANDLE f = CreateFileW(tarn_test::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  bytes hash(20);
  DWORD size = 20;
  BOOL ok = CryptCATAdminCalcHashFromFileHandle(f, &size, hash.data(), 0);
  CloseHandle(f);
  if (!ok || size != 20) return {};
  return hash;
}

// Adds one member the way the product does; null on failure.
inline CRYPTCATMEMBER* add_member(HANDLE cat, const std::u16string& tag, bool pe, const bytes& digest) {
  static char sha1_oid[] = "1.3.14.3.2.26";
  static char pe_oid[] = SPC_PE_IMAGE_DATA_OBJID;
  static char cab_oid[] = SPC_CAB_DATA_OBJID;
  bytes value = pe ? pe_image_data() : obsolete_link();
  bytes hash = digest;
  SIP_INDIRECT_DATA sip{};
  sip.Data.pszObjId = pe ? pe_oid : cab_oid;
  sip.Data.Value = {DWORD(value.size()), value.data()};
  sip.DigestAlgorithm.pszObjId = sha1_oid;
  sip.Digest = {DWORD(hash.size()), hash.data()};
  std::u16string t = tag;
  GUID subject = pe ? pe_subject : flat_subject;
  return CryptCATPutMemberInfo(cat, nullptr, t.data(), &subject, 0x200, sizeof sip, reinterpret_cast<BYTE*>(&sip));
}

inline CRYPTCATATTRIBUTE* put_attr(HANDLE cat, CRYPTCATMEMBER* member, const std::u16string& name,
                                   const std::u16string& value) {
  std::u16string n = name, v = value;
  DWORD cb = DWORD((v.size() + 1) * 2);
  BYTE* data = reinterpret_cast<BYTE*>(v.data());
  return member ? CryptCATPutAttrInfo(cat, member, n.data(), attr_flags, cb, data)
                : CryptCATPutCatAttrInfo(cat, n.data(), attr_flags, cb, data);
}

// A file of the package: its bare name and whether it is a PE image.
struct PackageFile {
  fs::path path;
  bool pe;
};

// A catalog of `files` with the product's attributes; false on any failure.
inline bool build_catalog(const fs::path& cat_path, const std::vector<PackageFile>& files) {
  std::u16string path = cat_path.u16string();
  HANDLE cat = CryptCATOpen(path.data(), CRYPTCAT_OPEN_CREATENEW, 0, 0, 0);
  if (cat == INVALID_HANDLE_VALUE) return false;
  bool ok = put_attr(cat, nullptr, u"HWID1", u"usb\\vid_1234&pid_5678") &&
            put_attr(cat, nullptr, u"OS", u"7_X86,7_X64,8_X86,8_X64,8_ARM,10_X86,10_X64,10_ARM");
  for (const PackageFile& f : files) {
    bytes hash = calc_hash(f.path);
    CRYPTCATMEMBER* m = hash.empty() ? nullptr : add_member(cat, hex_tag(hash), f.pe, hash);
    ok = ok && m && put_attr(cat, m, u"File", f.path.filename().u16string()) &&
         put_attr(cat, m, u"OSAttr", u"2:5.1,2:5.2,2:6.0,2:6.1");
  }
  ok = ok && CryptCATPersistStore(cat);
  return CryptCATClose(cat) && ok;
}

// Runs a shell command; its exit status and its output (stdout and stderr).
inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minimal DER reader: one element's tag, contents and full extent.
struct Der {
  std::uint8_t tag = 0;
  const std::uint8_t* begin = nullptr;     // tag octet
  const std::uint8_t* contents = nullptr;
  std::size_t size = 0;
  const std::uint8_t* end() const { return contents + size; }
  bytes all() const { return bytes(begin, end()); }
  bytes value() const { return bytes(contents, end()); }
};

inline bool parse(const std::uint8_t* at, const std::uint8_t* limit, Der* out) {
  if (limit - at < 2) return false;
  std::size_t n = at[1], header = 2;
  if (n & 0x80) {
    std::size_t count = n & 0x7F;
    if (count == 0 || count > 4 || std::size_t(limit - at) < 2 + count) return false;
    n = 0;
    for (std::size_t i = 0; i < count; ++i) n = n << 8 | at[2 + i];
    header += count;
  }
  if (n > std::size_t(limit - at) - header) return false;
  *out = Der{at[0], at, at + header, n};
  return true;
}

// The children of a constructed element.
inline std::vector<Der> children(const Der& d) {
  std::vector<Der> out;
  for (const std::uint8_t* at = d.contents; at < d.end();) {
    Der c;
    if (!parse(at, d.end(), &c)) {
      ADD_FAILURE() << "bad DER inside tag " << int(d.tag);
      break;
    }
    out.push_back(c);
    at = c.end();
  }
  return out;
}

// The trust list of a catalog file (ContentInfo > [0] > SignedData > content > [0] > CTL).
inline Der trust_list(const bytes& file) {
  Der ci, sd, ctl;
  EXPECT_TRUE(parse(file.data(), file.data() + file.size(), &ci));
  EXPECT_EQ(ci.end(), file.data() + file.size()) << "trailing bytes after the catalog";
  Der outer0 = children(ci).at(1);
  sd = children(outer0).at(0);
  Der content = children(sd).at(2);
  ctl = children(children(content).at(1)).at(0);
  return ctl;
}

inline bytes read_bytes(const fs::path& p) {
  std::string s = tarn_test::read_file(p);
  return bytes(s.begin(), s.end());
}

inline bytes utf16le(const std::u16string& s, bool terminator) {
  bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

inline bytes from_hex(const std::string& hex) {
  bytes b;
  int nibble = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      b.push_back(static_cast<std::uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return b;
}

// A self-signed code-signing certificate and its key as PEM files, made by
// the openssl tool.
inline bool make_openssl_signer(const fs::path& dir) {
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj /CN=tarn-test -keyout " +
                    (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                    " -addext extendedKeyUsage=codeSigning";
  std::string out;
  bool ok = run(cmd, &out) == 0;
  if (!ok) ADD_FAILURE() << out;
  return ok;
}

}  // namespace catalog_test

#endif
