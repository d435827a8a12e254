#include "core/pnp/driver_signing.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <windows.h>
#include <mscat.h>
#include <setupapi.h>
#include <wincrypt.h>

#include "core/crypto/der.h"
#include "core/crypto/signed_catalog.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/processes/desktop.h"
#include "core/processes/security.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

DWORD configured_error(const char* name, DWORD fallback) {
  std::string pointer = std::string("/driver_signing/errors/") + name;
  return machine().get<DWORD>(pointer.c_str(), fallback);
}

// Each certificate of the local machine's system store `name`, read as any
// program reads them, given to `each` (which ends the walk by returning false).
template <typename Each>
void for_each_store_certificate(const char* name, Each each) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, name);
  if (!store) return;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* p = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    bool more = !x || each(x);
    X509_free(x);
    if (!more) {
      CertFreeCertificateContext(cert);
      break;
    }
  }
  CertCloseStore(store, 0);
}

std::unique_ptr<X509_STORE, StoreFree> root_store() {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  for_each_store_certificate("Root", [&](X509* x) {
    X509_STORE_add_cert(store.get(), x);
    return true;
  });
  return store;
}

bool trusted_publisher(X509* signer) {
  bool found = false;
  for_each_store_certificate("TrustedPublisher", [&](X509* x) { return !(found = X509_cmp(x, signer) == 0); });
  return found;
}

// The hash Windows keeps in catalogs for the file (the Authenticode hash of
// a PE image, SHA-1 of others), through wintrust; empty when it cannot be had.
std::string file_hash(const fs::path& file) {
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(to_wide(file.string()).c_str()), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  BYTE hash[64];
  DWORD size = sizeof hash;
  BOOL ok = CryptCATAdminCalcHashFromFileHandle(h, &size, hash, 0);
  CloseHandle(h);
  return ok ? digest_hex(hash, size) : "";
}

// The machine's time, as OpenSSL takes it.
std::time_t machine_time() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::time_t>(ticks / 10000000u) - 11644473600;
}

void log_signer_failure(SetupLogSection& log, DWORD error) {
  log.error("sig", "Verifying file against specific (valid) catalog failed! (" + setup_log_code(error) + ")");
}

// The signer of a catalog whose signature holds: its chain must end in the
// Root store, it must be valid at the machine's time (a catalog without a
// time stamp is judged now), and, where it names its purposes, code
// signing must be one of them.
DWORD check_signer(const SignedCatalog& catalog, SetupLogSection& log) {
  std::unique_ptr<X509_STORE, StoreFree> roots = root_store();
  X509* signer = catalog.signer();
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  if (!signer || !ctx || X509_STORE_CTX_init(ctx.get(), roots.get(), signer, catalog.certificates()) != 1) {
    log_signer_failure(log, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    return configured_error("untrusted_root", static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  }
  X509_STORE_CTX_set_time(ctx.get(), 0, machine_time());
  if (X509_verify_cert(ctx.get()) != 1) {
    int reason = X509_STORE_CTX_get_error(ctx.get());
    if (reason == X509_V_ERR_CERT_HAS_EXPIRED || reason == X509_V_ERR_CERT_NOT_YET_VALID) {
      log_signer_failure(log, static_cast<DWORD>(CERT_E_EXPIRED));
      return configured_error("expired", static_cast<DWORD>(CERT_E_EXPIRED));
    }
    log_signer_failure(log, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    return configured_error("untrusted_root", static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  }
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN)) {
    log_signer_failure(log, static_cast<DWORD>(CERT_E_WRONG_USAGE));
    return configured_error("wrong_usage", static_cast<DWORD>(CERT_E_WRONG_USAGE));
  }
  return 0;
}

// The verdict of the checks alone, before the policy; `signer` gets the
// catalog's signer (a reference the caller frees) when they pass.
DWORD verify(const fs::path& inf_file, const InfFile& inf, const std::string& arch, SetupLogSection& log,
             X509** signer) {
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
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  log.info("sig", "{_VERIFY_FILE_SIGNATURE} " + setup_log_clock());

  std::optional<SignedCatalog> catalog = SignedCatalog::read(bytes.data(), bytes.size());
  if (!catalog) {
    log.error("sig", "Verifying file against specific (valid) catalog failed! (" + setup_log_code(TRUST_E_NOSIGNATURE) + ")");
    return configured_error("unsigned", ERROR_DRIVER_STORE_ADD_FAILED);
  }
  if (DWORD e = check_signer(*catalog, log)) return e;

  // The INF and every file it takes from the package.
  const std::set<std::string>& digests = catalog->member_digests();
  std::vector<std::string> files = {inf_file.filename().string()};
  for (const std::string& f : inf_source_files(inf, arch)) files.push_back(f);
  for (const std::string& f : files) {
    fs::path path = package_file(dir, f);
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;  // the copy reports it
    std::string hash = file_hash(path);
    if (hash.empty() || !digests.count(hash)) {
      log.error("sig", "Verifying file against specific (valid) catalog failed! (" +
                           setup_log_code(ERROR_FILE_HASH_NOT_IN_CATALOG) + ")");
      log.error("sig", "File '" + f + "' is not in catalog '" + *catalog_name + "'.");
      return ERROR_FILE_HASH_NOT_IN_CATALOG;
    }
  }
  log.info("sig", "Success: File is signed in catalog.");
  *signer = catalog->signer();
  X509_up_ref(*signer);
  return 0;
}

unsigned true_major() {
  const Machine& m = machine();
  return m.get<unsigned>("/windows/true_major", m.get<unsigned>("/windows/major", 10));
}

// The service accounts (SYSTEM, LOCAL SERVICE, NETWORK SERVICE) run in
// session 0, whose desktop no user sees.
bool in_session_zero() {
  std::string sid = format_sid(reinterpret_cast<const SID*>(user_sid().data()));
  return sid == "S-1-5-18" || sid == "S-1-5-19" || sid == "S-1-5-20";
}

void record_prompt(const std::string& line) {
  std::ofstream out(machine().state_dir("security_prompts") / "shown.log", std::ios::app | std::ios::binary);
  out << "Windows Security: " << line << "\n";
}

// A "Windows Security" prompt about the package: a window on the machine's
// desktop for "/driver_signing/prompt_ms" of the machine clock, answered by
// the configuration's `answer_key`, and recorded in the machine state. In
// session 0 it cannot be shown, and the package is refused as if declined.
bool security_prompt_accepts(const char* answer_key, const std::string& question, const std::string& inf_name) {
  std::string answer = machine().get<std::string>(answer_key, "install");
  if (answer != "install" && answer != "dont_install")
    machine().config_error(answer_key, "\"install\" or \"dont_install\" was expected");
  if (in_session_zero()) {
    record_prompt(question + " (" + inf_name + "): not shown in session 0");
    return false;
  }
  open_security_prompt();
  Sleep(machine().get<DWORD>("/driver_signing/prompt_ms", 0));
  close_security_prompt();
  record_prompt(question + " (" + inf_name + "): " + answer);
  return answer == "install";
}

DWORD declined(SetupLogSection& log) {
  log.error("sig", "Driver package trust was declined by the user.");
  return configured_error("declined", ERROR_NO_AUTHENTICODE_CATALOG);
}

}  // namespace

std::string inf_architecture() {
  const nlohmann::json& config = machine().config();
  nlohmann::json::json_pointer p("/machine/native");
  if (!config.contains(p)) return "amd64";
  const nlohmann::json& native = config.at(p);
  if (native.is_number_unsigned()) {
    unsigned type = native.get<unsigned>();
    return type == 0x014C ? "x86" : type == 0xAA64 ? "arm64" : "amd64";
  }
  std::string name = native.is_string() ? ascii_lower(native.get<std::string>()) : "amd64";
  return name == "x86" || name == "arm64" ? name : "amd64";
}

DWORD check_driver_package(const fs::path& inf_file, const InfFile& inf, const std::string& arch,
                           SetupLogSection& log, bool* verified) {
  X509* signer = nullptr;
  DWORD verdict = verify(inf_file, inf, arch, log, &signer);
  std::unique_ptr<X509, decltype(&X509_free)> signer_ref(signer, &X509_free);
  const std::string inf_name = inf_file.filename().string();
  if (verdict) {
    // Before Windows 10 an administrator may install what cannot be verified.
    if (true_major() >= 10) return verdict;
    if (!security_prompt_accepts("/driver_signing/prompt_answer",
                                 "Windows can't verify the publisher of this driver software", inf_name))
      return declined(log);
    log.warning("sig", "Driver package trust was granted by the user.");
    *verified = false;
    return 0;
  }
  // A trusted signer that is no trusted publisher: the administrator is asked.
  if (!trusted_publisher(signer)) {
    log.info("sig", "Driver package signer is not a trusted publisher.");
    if (!security_prompt_accepts("/driver_signing/publisher_prompt_answer",
                                 "Would you like to install this device software?", inf_name))
      return declined(log);
    log.info("sig", "Driver package publisher was trusted by the user.");
  }
  return 0;
}

}  // namespace emu
