/*
 * Decides whether a driver package passes the signature policy and returns 0 or a Windows error
 * code. verify finds the catalog named by the INF, checks its signature, chains the signer to the
 * machine's Root store, and then looks up the hash of the INF and of each source file present
 * among the catalog's digests. check_driver_package applies the policy to that verdict: from
 * Windows 10 on it stands, while on earlier versions a prompt may override it. Several error codes
 * and the prompt's answer come from the machine configuration, and each step writes to the setup
 * log.
 */
#include "core/driver_signing.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <windows.h>
#include <mscat.h>
#include <setupapi.h>
#include <wincrypt.h>

#include "core/der.h"
#include "core/machine.h"
#include "core/text.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PKCS7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
// Frees the stack alone; the certificates in it belong to the PKCS #7 structure they were taken
// from.
struct CertsFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// `name` becomes the last part of a JSON pointer: "unsigned" is looked up at
// /driver_signing/errors/unsigned, and `fallback` applies when nothing is configured.
DWORD configured_error(const char* name, DWORD fallback) {
  std::string pointer = std::string("/driver_signing/errors/") + name;
  return machine().get<DWORD>(pointer.c_str(), fallback);
}

// member_digests and file_hash both format through here, and verify compares the strings, so the
// two sides must keep the same case and digit order.
std::string hex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Pads to eight digits, so 5 prints as 0x00000005. That is ten characters and a terminator, within
// the buffer. The cast matches the %lx format whatever type DWORD is.
std::string code(DWORD e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(e));
  return buf;
}

// The children of a constructed DER value.
std::vector<std::pair<const std::uint8_t*, std::size_t>> children(const std::uint8_t* data, std::size_t size) {
  // The entries point into `data` and cover each child's tag, length and contents, so one can be
  // passed back in to go a level deeper. They are valid as long as that buffer is.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> out;
  std::size_t content = 0;
  std::size_t header = der::header_length(data, size, &content);
  if (!header) return out;
  const std::uint8_t* p = data + header;
  const std::uint8_t* end = p + content;
  while (p < end) {
    std::size_t len = 0;
    std::size_t h = der::header_length(p, static_cast<std::size_t>(end - p), &len);
    // Stops at the first child whose header cannot be read and keeps the ones before it.
    if (!h) break;
    out.emplace_back(p, h + len);
    p += h + len;
  }
  return out;
}

// The member digests of a trust list: for every subject, the digest of its
// SPC_INDIRECT_DATA attribute.
std::set<std::string> member_digests(const std::uint8_t* ctl, std::size_t size) {
  std::set<std::string> digests;
  const der::bytes indirect = der::oid("1.3.6.1.4.1.311.2.1.4");
  // Position is counted among SEQUENCE fields alone; fields with other tags do not advance it, and
  // SEQUENCEs after the third are passed over.
  int sequences = 0;
  for (auto [field, field_size] : children(ctl, size)) {
    if (field[0] != der::sequence_tag) continue;
    // subjectUsage, subjectAlgorithm, then trustedSubjects.
    if (++sequences != 3) continue;
    for (auto [subject, subject_size] : children(field, field_size)) {
      auto parts = children(subject, subject_size);
      // Every level tests the number of children before indexing them, so an entry of an
      // unexpected shape is skipped and the rest are still read.
      if (parts.size() < 2 || parts[1].first[0] != der::set_tag) continue;
      for (auto [attribute, attribute_size] : children(parts[1].first, parts[1].second)) {
        auto at = children(attribute, attribute_size);
        // der::oid returns a complete encoding, so the attribute's first child is compared with
        // its tag and length included.
        if (at.size() != 2 || at[0].second != indirect.size() ||
            !std::equal(indirect.begin(), indirect.end(), at[0].first))
          continue;
        for (auto [value, value_size] : children(at[1].first, at[1].second)) {
          auto content = children(value, value_size);  // data, messageDigest
          if (content.size() != 2) continue;
          auto digest_info = children(content[1].first, content[1].second);
          // The digest info is an algorithm followed by an OCTET STRING, whose contents are the
          // digest itself.
          if (digest_info.size() != 2 || digest_info[1].first[0] != der::octet_string_tag) continue;
          std::size_t len = 0;
          std::size_t h = der::header_length(digest_info[1].first, digest_info[1].second, &len);
          digests.insert(hex(digest_info[1].first + h, len));
        }
      }
    }
  }
  return digests;
}

// The certificates of the machine's Root store, read as any program reads them.
std::unique_ptr<X509_STORE, StoreFree> root_store() {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                  CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, "Root");
  // Without a Root store the result has no certificates, so no signer can chain to it and verify
  // reports an untrusted root.
  if (!root) return store;
  PCCERT_CONTEXT cert = nullptr;
  // Each call releases the context passed in and returns the next one, so the loop frees nothing
  // itself. Leaving it early would require freeing `cert`.
  while ((cert = CertEnumCertificatesInStore(root, cert)) != nullptr) {
    // d2i_X509 advances the pointer it is given, so it gets a copy and the context's own pointer
    // stays put.
    const unsigned char* p = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    if (x) {
      // The store takes its own reference, so the one from d2i_X509 is dropped right after. A
      // certificate that does not decode is passed over.
      X509_STORE_add_cert(store.get(), x);
      X509_free(x);
    }
  }
  CertCloseStore(root, 0);
  return store;
}

// The hash Windows keeps in catalogs for the file (the Authenticode hash of
// a PE image, SHA-1 of others), through wintrust; empty when it cannot be had.
std::string file_hash(const fs::path& file) {
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(to_wide(file.string()).c_str()), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  BYTE hash[64];
  // On input this is the buffer's capacity, on output the length of the hash: a 20-byte hash
  // becomes 40 digits.
  DWORD size = sizeof hash;
  BOOL ok = CryptCATAdminCalcHashFromFileHandle(h, &size, hash, 0);
  CloseHandle(h);
  return ok ? hex(hash, size) : "";
}

// The verdict of the checks alone, before the policy.
DWORD verify(const fs::path& inf_file, const InfFile& inf, const std::string& arch, SetupLogSection& log) {
  // Returns 0 or the error of the first check that fails. The order matters: digests are read from
  // the trust list after its signature and its signer's chain have been accepted.
  std::optional<std::string> catalog_name = inf_catalog(inf, arch);
  if (!catalog_name) {
    log.error("sig", "No catalog file is specified in the INF.");
    return ERROR_NO_CATALOG_FOR_OEM_INF;
  }
  log.info("inf", "     Catalog File: " + *catalog_name);
  fs::path dir = inf_file.parent_path();
  std::ifstream in(package_file(dir, *catalog_name), std::ios::binary);
  if (!in) {
    log.error("sig", "Catalog file '" + *catalog_name + "' was not found.");
    return ERROR_NO_CATALOG_FOR_OEM_INF;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  log.info("sig", "{_VERIFY_FILE_SIGNATURE} " + setup_log_clock());

  const unsigned char* p = bytes.data();
  // A file that does not parse gives null and is reported below as unsigned, with the same error
  // as a bad signature.
  std::unique_ptr<PKCS7, PKCS7Free> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size())));
  const DWORD unsigned_error = configured_error("unsigned", ERROR_DRIVER_STORE_ADD_FAILED);
  // The tests run left to right, each making the next dereference valid: the type before `d.sign`,
  // then the contents, then their value.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign->contents || !p7->d.sign->contents->d.other ||
      p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE || sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) < 1) {
    log.error("sig", "Verifying file against specific (valid) catalog failed! (" + code(TRUST_E_NOSIGNATURE) + ")");
    return unsigned_error;
  }
  // The trust list (the signed content); its contents octets are what the
  // signature covers.
  const ASN1_STRING* ctl = p7->d.sign->contents->d.other->value.sequence;
  std::size_t ctl_content = 0;
  // The signature covers the contents octets without the SEQUENCE's tag and length. A header of 30
  // 82 01 00 is 4 bytes long and announces 256 bytes of content.
  std::size_t ctl_header = der::header_length(ctl->data, static_cast<std::size_t>(ctl->length), &ctl_content);
  // Reads the bytes in place; they belong to `p7`, which is declared earlier and so is destroyed
  // later.
  std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(ctl->data + ctl_header, static_cast<int>(ctl_content)));
  std::unique_ptr<X509_STORE, StoreFree> roots = root_store();
  // PKCS7_NOVERIFY leaves the chain out of this call. It is checked separately below, which lets
  // an untrusted signer get a different error from a bad signature.
  if (!ctl_header ||
      PKCS7_verify(p7.get(), nullptr, roots.get(), data.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    log.error("sig", "Verifying file against specific (valid) catalog failed! (" + code(TRUST_E_NOSIGNATURE) + ")");
    return unsigned_error;
  }

  // The signer's chain must end in the Root store.
  std::unique_ptr<STACK_OF(X509), CertsFree> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  X509* signer = signers && sk_X509_num(signers.get()) > 0 ? sk_X509_value(signers.get(), 0) : nullptr;
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  // The catalog's own certificates serve just as candidates for intermediates; trust comes from
  // `roots`.
  bool chained = signer && ctx && X509_STORE_CTX_init(ctx.get(), roots.get(), signer, p7->d.sign->cert) == 1 &&
                 X509_verify_cert(ctx.get()) == 1;
  if (!chained) {
    log.error("sig", "Verifying file against specific (valid) catalog failed! (" + code(CERT_E_UNTRUSTEDROOT) + ")");
    return configured_error("untrusted_root", static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  }

  // The INF and every file it takes from the package.
  std::set<std::string> digests = member_digests(ctl->data, static_cast<std::size_t>(ctl->length));
  // The INF itself is checked first, so a change to it is reported before any file it names.
  std::vector<std::string> files = {inf_file.filename().string()};
  for (const std::string& f : inf_source_files(inf, arch)) files.push_back(f);
  for (const std::string& f : files) {
    fs::path path = package_file(dir, f);
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;  // the copy reports it
    std::string hash = file_hash(path);
    // Membership goes by digest alone: the name the file has in the catalog is not compared. A
    // file that cannot be hashed counts as absent, and the first mismatch ends the check.
    if (hash.empty() || !digests.count(hash)) {
      log.error("sig", "Verifying file against specific (valid) catalog failed! (" +
                           code(ERROR_FILE_HASH_NOT_IN_CATALOG) + ")");
      log.error("sig", "File '" + f + "' is not in catalog '" + *catalog_name + "'.");
      return ERROR_FILE_HASH_NOT_IN_CATALOG;
    }
  }
  log.info("sig", "Success: File is signed in catalog.");
  return 0;
}

// An explicit true_major wins over major, and 10 applies when neither is set. With major 6 and
// true_major 10 the result is 10, so the prompt is not used.
unsigned true_major() {
  const Machine& m = machine();
  return m.get<unsigned>("/windows/true_major", m.get<unsigned>("/windows/major", 10));
}

// The prompt of Windows before 10 for a package it cannot verify; recorded
// in the machine state, answered by the configuration.
bool security_prompt_accepts(const std::string& inf_name) {
  std::string answer = machine().get<std::string>("/driver_signing/prompt_answer", "install");
  if (answer != "install" && answer != "dont_install")
    machine().config_error("/driver_signing/prompt_answer", "\"install\" or \"dont_install\" was expected");
  // Opened for appending, so the log gathers one line per prompt across packages.
  std::ofstream out(machine().state_dir("security_prompts") / "shown.log", std::ios::app | std::ios::binary);
  out << "Windows Security: Windows can't verify the publisher of this driver software (" << inf_name
      << "): " << answer << "\n";
  // Just the exact text "install" accepts the package.
  return answer == "install";
}

}  // namespace

// Gives the architecture name used to read the INF, from a configured machine type that may be a
// number or a name. A missing, unknown or otherwise typed value becomes "amd64".
std::string inf_architecture() {
  const nlohmann::json& config = machine().config();
  nlohmann::json::json_pointer p("/machine/native");
  // Tested first because at() throws when the pointer leads nowhere.
  if (!config.contains(p)) return "amd64";
  const nlohmann::json& native = config.at(p);
  if (native.is_number_unsigned()) {
    unsigned type = native.get<unsigned>();
    // These are PE machine types: 0x014C gives "x86" and 0xAA64 gives "arm64", while 0x8664 falls
    // through to "amd64".
    return type == 0x014C ? "x86" : type == 0xAA64 ? "arm64" : "amd64";
  }
  // Names are compared in lower case, so "ARM64" is accepted as "arm64".
  std::string name = native.is_string() ? ascii_lower(native.get<std::string>()) : "amd64";
  return name == "x86" || name == "arm64" ? name : "amd64";
}

DWORD check_driver_package(const fs::path& inf_file, const InfFile& inf, const std::string& arch,
                           SetupLogSection& log) {
  DWORD verdict = verify(inf_file, inf, arch, log);
  // A clean verdict returns without a prompt on every version. Before Windows 10 any failure goes
  // on to the prompt, a missing catalog as much as an untrusted signer.
  if (!verdict || true_major() >= 10) return verdict;
  if (security_prompt_accepts(inf_file.filename().string())) {
    log.warning("sig", "Driver package trust was granted by the user.");
    return 0;
  }
  log.error("sig", "Driver package trust was declined by the user.");
  // The declined error replaces the verdict from verify, whose cause remains in the log.
  return configured_error("declined", ERROR_NO_AUTHENTICODE_CATALOG);
}

}  // namespace emu
