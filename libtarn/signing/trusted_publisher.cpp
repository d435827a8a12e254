// tarn_install_trusted_certificate: a certificate carried in the resource
// table or among the build's user files goes into the local machine's "TrustedPublisher" store, once the
// user has confirmed the publisher's name.
#include "libtarn/signing/trusted_publisher.h"

#include <cstring>

#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/entry_guard.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/signing/pki_errors.h"

namespace {

// Looks up a certificate by name among the embedded resources and makes its publisher trusted on
// this machine. The exported function passes the built-in table to
// install_trusted_certificate_from, which checks the system, the name and the user's rights, finds
// the entry and turns the outcome into a result code. AddCertToTrustedPublisher does the store
// work and asks the user unless told not to.
constexpr std::size_t name_attribute_size = 260;
// Two names of at most 259 characters take 518, and the fixed text is under 400, so the warning
// fits uncut.
constexpr std::size_t warning_size = 1024;

// The first of `count` entries named exactly `name` (a nameless entry reads
// as "<NULL>"), or nullptr.
const resource* find_named_entry(const char* name, const resource* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char* entry_name = table[i].name ? table[i].name : "<NULL>";
    if (std::strcmp(entry_name, name) == 0) return &table[i];
  }
  return nullptr;
}

}  // namespace

void format_trusted_publisher_warning(char* buffer, std::size_t size, const char* organization, const char* unit) {
  // `unit` may be empty but not null. "Acme" with "Drivers" gives 'Acme (Drivers)'; with an empty
  // unit the brackets vanish and 'Acme' remains.
  const bool has_unit = unit[0] != '\0';
  format_truncated(buffer, size,
                   "Warning: this software is about to install the following organization\n"
                   "as a Trusted Publisher on your system:\n\n '%s%s%s%s'\n\n"
                   "This will allow this Publisher to run software with elevated privileges,\n"
                   "as well as install driver packages, without further security notices.\n\n"
                   "If this is not what you want, you can cancel this operation now.",
                   organization, has_unit ? " (" : "", unit, has_unit ? ")" : "");
}

bool AddCertToTrustedPublisher(const BYTE* cert_data, DWORD cert_size, bool no_prompt, HWND parent_window) {
  const char* const function = "AddCertToTrustedPublisher";
  dll_library crypt32("Crypt32");
  auto open = DLL_RESOLVE(crypt32, CertOpenStore, function);
  auto create = DLL_RESOLVE(crypt32, CertCreateCertificateContext, function);
  auto find = DLL_RESOLVE(crypt32, CertFindCertificateInStore, function);
  auto add = DLL_RESOLVE(crypt32, CertAddCertificateContextToStore, function);
  auto free_cert = DLL_RESOLVE(crypt32, CertFreeCertificateContext, function);
  auto get_name = DLL_RESOLVE(crypt32, CertGetNameStringA, function);
  auto close = DLL_RESOLVE(crypt32, CertCloseStore, function);
  if (!open || !create || !find || !add || !free_cert || !get_name || !close) return false;

  cert_store store(
      open(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "TrustedPublisher"),
      {close});
  if (!store) {
    tarn_log(LOG_WARNING, function, "Unable to open system store: %s", GetPkiErrorText(0));
    return false;
  }
  cert_context cert(create(X509_ASN_ENCODING, cert_data, cert_size), {free_cert});
  if (!cert) {
    tarn_log(LOG_WARNING, function, "Could not create context for certificate: %s", GetPkiErrorText(0));
    return false;
  }
  cert_context found(find(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr), {free_cert});
  if (found) return true;

  if (!no_prompt) {
    char organization[name_attribute_size] = "";
    char unit[name_attribute_size] = "";
    char organization_oid[] = szOID_ORGANIZATION_NAME;
    char unit_oid[] = szOID_ORGANIZATIONAL_UNIT_NAME;
    get_name(cert.get(), CERT_NAME_ATTR_TYPE, 0, organization_oid, organization, sizeof organization);
    get_name(cert.get(), CERT_NAME_ATTR_TYPE, 0, unit_oid, unit, sizeof unit);
    char text[warning_size];
    format_trusted_publisher_warning(text, sizeof text, organization, unit);
    if (MessageBoxA(parent_window, text, "Warning: Trusted Certificate installation", MB_OKCANCEL | MB_ICONWARNING) !=
        IDOK) {
      tarn_log(LOG_INFO, function, "Operation cancelled by the user");
      return false;
    }
  }

  if (!add(store.get(), cert.get(), CERT_STORE_ADD_NEWER, nullptr)) {
    tarn_log(LOG_WARNING, function, "Could not add certificate: %s", GetPkiErrorText(0));
    return false;
  }
  return true;
}

int install_trusted_certificate_from(const char* cert_name, const tarn_cert_options* options, const resource* table,
                                     std::size_t count, const resource* user_table, std::size_t user_count) {
  const char* const function = "tarn_install_trusted_certificate";
  if (int result = check_windows_version(function)) return result;
  if (!cert_name || cert_name[0] == '\0') return TARN_ERR_INVALID_PARAM;
  if (!IsUserAnAdmin()) {
    tarn_log(LOG_ERROR, function, "This call must be run with elevated privileges");
    return TARN_ERR_NEEDS_ADMIN;
  }
  const resource* entry = find_named_entry(cert_name, table, count);
  if (!entry) entry = find_named_entry(cert_name, user_table, user_count);
  if (!entry) {
    tarn_log(LOG_ERROR, function, "Unable to locate certificate '%s' in embedded resources", cert_name);
    return TARN_ERR_NOT_FOUND;
  }
  const bool no_prompt = options && options->no_prompt;
  HWND owner = options ? static_cast<HWND>(options->parent_window) : nullptr;
  if (!AddCertToTrustedPublisher(entry->data, static_cast<DWORD>(entry->size), no_prompt, owner)) {
    tarn_log(LOG_WARNING, function, "Could not add certificate '%s' as Trusted Publisher", cert_name);
    return TARN_ERR_RESOURCE;
  }
  tarn_log(LOG_INFO, function, "Certificate '%s' successfully added as Trusted Publisher", cert_name);
  return TARN_SUCCESS;
}

extern "C" int tarn_install_trusted_certificate(const char* cert_name, tarn_cert_options* options) {
  return install_trusted_certificate_from(cert_name, options, resource_table, resource_count, user_file_table,
                                          user_file_count);
}
