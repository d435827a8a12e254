// CreateCat: the catalog (.cat) of a driver package, written through
// WinTrust's catalog functions. One member per listed file found anywhere in
// the package tree, keyed by the file's hash.
#include "libtarn/signing/catalog.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/signing/catalog_rules.h"
#include "libtarn/signing/pki_errors.h"
#include "platform/win32.h"

namespace {

constexpr DWORD attribute_flags = CRYPTCAT_ATTR_AUTHENTICATED | CRYPTCAT_ATTR_DATAASCII | CRYPTCAT_ATTR_NAMEASCII;
constexpr std::size_t rel_path_size = MAX_PATH + 1;  // search patterns and relative directories
// Room for the encoded structure in AddFileHash; the encoder is given this size and fails rather
// than writing past it.
constexpr int encoded_size = 64;

// The package directory's full path, read throughout the scan: one catalog at
// a time per process.
char base_path[MAX_PATH];

// {C689AAB8-8E78-11D0-8C47-00C04FC295EE} and {DE351A42-8E59-11D0-8C47-00C04FC295EE}
GUID pe_subject = {0xC689AAB8, 0x8E78, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
GUID flat_subject = {0xDE351A42, 0x8E59, 0x11D0, {0x8C, 0x47, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
char pe_image_oid[] = SPC_PE_IMAGE_DATA_OBJID;
char cab_oid[] = SPC_CAB_DATA_OBJID;

// The working list of lower-cased names; an entry may be none (ignored).
using name_list = std::vector<utf8_ptr>;

// Sets one catalog or member attribute; the value's length counts its terminator.
CRYPTCATATTRIBUTE* put_attribute(decltype(CryptCATPutAttrInfo)* put_member_attr,
                                 decltype(CryptCATPutCatAttrInfo)* put_cat_attr, HANDLE catalog,
                                 CRYPTCATMEMBER* member, const WCHAR* name, const WCHAR* value) {
  // The WinTrust calls take non-const pointers, hence the writable copies. "7_X86" counts 5 + 1
  // characters, so 12 bytes at two bytes per WCHAR.
  wstring_t name_copy(name);
  wstring_t value_copy(value);
  DWORD bytes = static_cast<DWORD>((value_copy.size() + 1) * sizeof(WCHAR));
  BYTE* data = reinterpret_cast<BYTE*>(&value_copy[0]);
  // `member` picks the function. Callers pass null for the one that is not used, so a null member
  // needs a valid `put_cat_attr` and a non-null member a valid `put_member_attr`.
  if (member) return put_member_attr(catalog, member, &name_copy[0], attribute_flags, bytes, data);
  return put_cat_attr(catalog, &name_copy[0], attribute_flags, bytes, data);
}

// The SHA-1 of a file as the platform computes it for its type.
bool CalcHash(const char* path, BYTE hash[catalog_hash_size]) {
  const char* const function = "CalcHash";
  dll_library wintrust("WinTrust");
  auto calc = DLL_RESOLVE(wintrust, CryptCATAdminCalcHashFromFileHandle, function);
  if (!calc) return false;
  wide_ptr wpath(utf8_to_wide(path));
  if (!wpath) return false;
  file_handle file(CreateFileW(wpath.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD size = catalog_hash_size;
  return calc(file.get(), &size, hash, 0) && size == catalog_hash_size;
}

// Logs the member's type; false (logged as a warning) when catalogs do not
// take it.
bool is_handled_type(const char* name, catalog_file_type type) {
  const char* const function = "AddFileHash";
  if (type == catalog_file_type::pe) {
    tarn_log(LOG_DEBUG, function, "'%s': PE type", name);
  } else if (type == catalog_file_type::inf) {
    tarn_log(LOG_DEBUG, function, "'%s': INF type", name);
  } else {
    tarn_log(LOG_WARNING, function, "Unhandled file type: '%s' - ignoring", name);
    return false;
  }
  return true;
}

char* subject_data_oid(catalog_file_type type) { return type == catalog_file_type::pe ? pe_image_oid : cab_oid; }

// What the member's digest is of: PE image data for a PE file, else a file
// link, both naming the customary obsolete file; DER-encoded into `encoded`.
bool encode_subject_data(decltype(CryptEncodeObject)* encode, catalog_file_type type, BYTE encoded[encoded_size],
                         DWORD* length) {
  const char* const function = "AddFileHash";
  WCHAR obsolete[] = WIDE("<<<Obsolete>>>");
  SPC_LINK link{};
  link.dwLinkChoice = SPC_FILE_LINK_CHOICE;
  link.pwszFile = obsolete;
  BYTE image_flags = 0xA0;
  SPC_PE_IMAGE_DATA image{};
  image.Flags.cbData = 1;
  image.Flags.pbData = &image_flags;
  image.Flags.cUnusedBits = 0;
  image.pFile = &link;

  const void* structure = type == catalog_file_type::pe ? static_cast<const void*>(&image) : &link;
  *length = encoded_size;
  if (encode(X509_ASN_ENCODING, subject_data_oid(type), structure, encoded, length)) return true;
  tarn_log(LOG_WARNING, function, "Unable to encode SPC Image Data: %s", GetPkiErrorText(0));
  return false;
}

// The member tagged `tag`: the subject data with the file's SHA-1.
CRYPTCATMEMBER* put_hashed_member(decltype(CryptCATPutMemberInfo)* put_member, HANDLE catalog, WCHAR* tag,
                                  catalog_file_type type, const BYTE hash[catalog_hash_size], BYTE* encoded,
                                  DWORD encoded_length) {
  char sha1_oid[] = szOID_OIWSEC_sha1;
  BYTE digest[catalog_hash_size];
  std::memcpy(digest, hash, sizeof digest);
  SIP_INDIRECT_DATA indirect{};
  indirect.Data.pszObjId = subject_data_oid(type);
  indirect.Data.Value.cbData = encoded_length;
  indirect.Data.Value.pbData = encoded;
  indirect.DigestAlgorithm.pszObjId = sha1_oid;
  indirect.Digest.cbData = catalog_hash_size;
  indirect.Digest.pbData = digest;
  return put_member(catalog, nullptr, tag, type == catalog_file_type::pe ? &pe_subject : &flat_subject, 0x200,
                    sizeof indirect, reinterpret_cast<BYTE*>(&indirect));
}

bool AddFileHash(HANDLE catalog, const char* name, const BYTE hash[catalog_hash_size]) {
  const char* const function = "AddFileHash";
  dll_library wintrust("WinTrust");
  dll_library crypt32("Crypt32");
  auto put_member = DLL_RESOLVE(wintrust, CryptCATPutMemberInfo, function);
  auto put_attr = DLL_RESOLVE(wintrust, CryptCATPutAttrInfo, function);
  auto encode = DLL_RESOLVE(crypt32, CryptEncodeObject, function);
  if (!put_member || !put_attr || !encode) return false;

  WCHAR tag[catalog_tag_length + 1];
  catalog_member_tag(hash, tag);

  wide_ptr wname(utf8_to_wide(name));
  if (!wname) return false;
  ascii_lower(wname.get());

  const catalog_file_type type = catalog_type_of(name);
  if (!is_handled_type(name, type)) return false;
  BYTE encoded[encoded_size];
  DWORD encoded_length = 0;
  if (!encode_subject_data(encode, type, encoded, &encoded_length)) return false;

  CRYPTCATMEMBER* member = put_hashed_member(put_member, catalog, tag, type, hash, encoded, encoded_length);
  if (!member) {
    tarn_log(LOG_WARNING, function, "Unable to create cat entry for file '%s': %s", name, GetPkiErrorText(0));
    return false;
  }

  if (!put_attribute(put_attr, nullptr, catalog, member, WIDE("File"), wname.get()) ||
      !put_attribute(put_attr, nullptr, catalog, member, WIDE("OSAttr"), WIDE("2:5.1,2:5.2,2:6.0,2:6.1"))) {
    tarn_log(LOG_WARNING, function, "Unable to create attributes for file '%s': %s", name, GetPkiErrorText(0));
    return false;
  }
  return true;
}

bool is_listed(const char* lower_name, const name_list& names) {
  for (const utf8_ptr& listed : names)
    if (listed && std::strcmp(listed.get(), lower_name) == 0) return true;
  return false;
}

// The file `name` of the directory `rel` becomes a member when the list
// names it.
void add_if_listed(HANDLE catalog, const char* rel, const char* name, const name_list& names) {
  const char* const function = "ScanDirAndHash";
  char lower[MAX_PATH];
  std::memcpy(lower, name, std::strlen(name) + 1);
  ascii_lower(lower);
  if (!is_listed(lower, names)) return;

  char path[MAX_PATH];
  format_truncated(path, sizeof path, "%s%s%c%s", base_path, rel, '\\', name);
  BYTE hash[catalog_hash_size];
  if (CalcHash(path, hash) && AddFileHash(catalog, lower, hash)) {
    tarn_log(LOG_INFO, function, "added hash for '%s'", path);
  } else {
    tarn_log(LOG_WARNING, function, "could not add hash for '%s' - ignored", path);
  }
}

void ScanDirAndHash(HANDLE catalog, const char* rel, const name_list& names) {
  const char* const function = "ScanDirAndHash";
  if (std::strlen(rel) + std::strlen(base_path) + 4 > rel_path_size) {
    tarn_log(LOG_WARNING, function, "Path overflow");
    return;
  }
  char pattern[rel_path_size];
  format_truncated(pattern, sizeof pattern, "%s%c%s\\*", base_path, '\\', rel);
  WCHAR wpattern[MAX_PATH];
  if (utf8_to_wide_buffer(pattern, wpattern, MAX_PATH) == 0) return;

  WIN32_FIND_DATAW entry;
  find_handle listing(FindFirstFileW(wpattern, &entry));
  if (!listing) return;
  do {
    char name[MAX_PATH];
    // A name that does not fit the buffer cannot be listed.
    if (wide_to_utf8_buffer(entry.cFileName, name, sizeof name) == 0) continue;

    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (std::strlen(rel) + std::strlen(name) + 2 > rel_path_size) {
        tarn_log(LOG_WARNING, function, "path overflow");
        break;
      }
      char sub[rel_path_size];
      format_truncated(sub, sizeof sub, "%s%c%s", rel, '\\', name);
      ScanDirAndHash(catalog, sub, names);
      continue;
    }
    if (!names.empty()) add_if_listed(catalog, rel, name, names);
  } while (FindNextFileW(listing.get(), &entry));
}

// Writing a catalog takes no key of its own: a verification context serves.
crypt_provider acquire_verify_context() {
  const char* const function = "CreateCat";
  HCRYPTPROV provider = 0;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
    return crypt_provider(provider);
  tarn_log(LOG_WARNING, function, "Unable to acquire crypt context for cat creation");
  return crypt_provider();
}

// A catalog that is not complete is no catalog: unless it was finished,
// whatever the writer left of it is removed once it is closed, so no broken
// .cat stays in the package.
struct unfinished_catalog_cleanup {
  catalog_handle& catalog;
  const WCHAR* path;
  bool finished = false;
  ~unfinished_catalog_cleanup() {
    catalog.reset();
    if (!finished) DeleteFileW(path);
  }
};

// The catalog's own attributes: the (lower-cased) hardware ID and the systems
// it is for.
bool put_catalog_attributes(decltype(CryptCATPutCatAttrInfo)* put_cat_attr, HANDLE catalog,
                            const WCHAR* hardware_id) {
  const char* const function = "CreateCat";
  if (!hardware_id || !put_attribute(nullptr, put_cat_attr, catalog, nullptr, WIDE("HWID1"), hardware_id)) {
    tarn_log(LOG_WARNING, function, "Failed to set HWID1 cat attribute: %s", GetPkiErrorText(0));
    return false;
  }
  if (!put_attribute(nullptr, put_cat_attr, catalog, nullptr, WIDE("OS"),
                     WIDE("7_X86,7_X64,8_X86,8_X64,8_ARM,10_X86,10_X64,10_ARM"))) {
    tarn_log(LOG_WARNING, function, "Failed to set OS cat attribute: %s", GetPkiErrorText(0));
    return false;
  }
  return true;
}

// Sets base_path to the full path of `directory`, with Windows separators.
bool set_base_path(const char* directory) {
  const char* const function = "CreateCat";
  char* dir_copy = copy_text(directory);
  utf8_ptr dir_owner(dir_copy);
  bool resolved = false;
  if (dir_copy) {
    for (char* p = dir_copy; *p; ++p)
      if (*p == '/') *p = '\\';
    resolved = get_full_path_utf8(dir_copy, sizeof base_path, base_path, nullptr) != 0;
  }
  if (!resolved) tarn_log(LOG_WARNING, function, "Unable to get full path for '%s'.\n", directory);
  return resolved;
}

// The lower-cased copy of the `count` names; a name that cannot be copied is
// left out (logged). False when the list itself cannot be had.
bool make_name_list(const char** file_names, unsigned count, name_list* list) {
  const char* const function = "CreateCat";
  if (count == 0) return true;
  try {
    list->resize(count);
  } catch (const std::bad_alloc&) {
    tarn_log(LOG_WARNING, function, "Unable allocate local file list");
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    // A missing name is no name at all: nothing to match.
    if (!file_names[i]) continue;
    (*list)[i].reset(copy_text(file_names[i]));
    if (!(*list)[i]) {
      tarn_log(LOG_WARNING, function, "'%s' could not be duplicated and will be ignored", file_names[i]);
      continue;
    }
    ascii_lower((*list)[i].get());
  }
  return true;
}

}  // namespace

bool CreateCat(const char* cat_path, const char* hardware_id, const char* directory, const char** file_names,
               unsigned count) {
  const char* const function = "CreateCat";
  dll_library wintrust("WinTrust");
  auto cat_open = DLL_RESOLVE(wintrust, CryptCATOpen, function);
  auto cat_close = DLL_RESOLVE(wintrust, CryptCATClose, function);
  auto persist = DLL_RESOLVE(wintrust, CryptCATPersistStore, function);
  auto put_cat_attr = DLL_RESOLVE(wintrust, CryptCATPutCatAttrInfo, function);
  if (!cat_open || !cat_close || !persist || !put_cat_attr) return false;

  crypt_provider provider = acquire_verify_context();
  if (!provider) return false;

  wide_ptr wcat_path(utf8_to_wide(cat_path));
  wide_ptr whardware_id(utf8_to_wide(hardware_id));
  if (whardware_id) ascii_lower(whardware_id.get());

  catalog_handle catalog(
      wcat_path ? cat_open(wcat_path.get(), CRYPTCAT_OPEN_CREATENEW, provider.get(), 0, 0) : INVALID_HANDLE_VALUE,
      {cat_close});
  if (!catalog) {
    tarn_log(LOG_WARNING, function, "Unable to create file '%s': %s", cat_path, GetPkiErrorText(0));
    return false;
  }
  unfinished_catalog_cleanup cleanup{catalog, wcat_path.get()};

  if (!put_catalog_attributes(put_cat_attr, catalog.get(), whardware_id.get())) return false;
  if (!set_base_path(directory)) return false;
  name_list list;
  if (!make_name_list(file_names, count, &list)) return false;
  ScanDirAndHash(catalog.get(), "", list);

  if (!persist(catalog.get())) {
    tarn_log(LOG_WARNING, function, "Unable to sort file: %s", GetPkiErrorText(0));
    return false;
  }
  cleanup.finished = true;
  tarn_log(LOG_INFO, function, "Successfully created file '%s'", cat_path);
  return true;
}
