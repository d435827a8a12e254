// System certificate stores (crypt32). Each store is a file of the machine
// root shared by every process of the machine ("state/cert_stores/
// <location>/<name>.json": the certificates in DER with their properties,
// as hex, and the subject for whoever inspects it). Every operation reads
// the file anew under a lock, so two processes see each other's changes.
#include "dlls/crypt32/crypt32.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/file_lock.h"
#include "core/objects/handles.h"
#include "core/processes/elevation.h"

namespace fs = std::filesystem;

namespace emu::crypt32 {

// Keeps certificate stores as JSON files and carries out the open, close, find, add and delete
// calls on them. An opened store is a path, a name and a read-only flag behind a handle; it caches
// no certificates. A change takes the exclusive lock, loads the whole list, edits it in memory and
// saves it before letting go, while a search loads under a shared lock. Contexts handed out hold
// their entry's properties, a share in the store object and their index in the list. Changes look
// the entry up again by its DER bytes, because other processes may have moved it since.
class StoreObject : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::cert_store;
  StoreObject(fs::path file, std::string name, bool read_only)
      : file_(std::move(file)), name_(std::move(name)), read_only_(read_only) {}
  HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }

  const fs::path& file() const { return file_; }
  const std::string& name() const { return name_; }
  bool read_only() const { return read_only_; }
  HCERTSTORE handle = nullptr;

 private:
  fs::path file_;
  std::string name_;
  bool read_only_;
};

namespace {

// Readers and writers of one store file meet at its lock file.
fs::path lock_file(const fs::path& store_file) {
  // The lock is a file of its own because save replaces the store file by renaming. A lock on the
  // store file would stay with the replaced one, and the next process would lock a different file.
  fs::path lock = store_file;
  lock += ".lock";
  return lock;
}

struct Entry {
  Bytes der;
  Properties properties;
};

std::string to_hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (BYTE b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Refuses an odd length or any character that is no hex digit, and takes either case: "4F" gives 4
// << 4 | 15 = 79. On failure the output may hold the bytes read so far, so callers must drop it.
bool from_hex(const std::string& text, Bytes* out) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return true;
}

// Callers hold the store's lock. A file that does not exist is an empty store, which is the normal
// state between the first opening and the first save.
std::vector<Entry> load(const fs::path& file) {
  std::vector<Entry> entries;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return entries;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value and is
  // logged instead of being thrown through the API call.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("certificates")) {
    err("crypt32", "certificate store %s is damaged", file.c_str());
    return entries;
  }
  for (const auto& item : json["certificates"]) {
    Entry entry;
    auto der = item.find("der");
    // An entry without readable DER is left out on its own, and the rest of the store still loads.
    // A bad property below likewise costs only that property.
    if (der == item.end() || !der->is_string() || !from_hex(der->get<std::string>(), &entry.der)) continue;
    auto props = item.find("properties");
    if (props != item.end() && props->is_object()) {
      for (auto it = props->begin(); it != props->end(); ++it) {
        Bytes bytes;
        if (it->is_string() && from_hex(it->get<std::string>(), &bytes)) {
          // JSON object keys are strings, so save writes the property ids as decimal numbers and
          // they are turned back here.
          entry.properties[static_cast<DWORD>(std::strtoul(it.key().c_str(), nullptr, 10))] = bytes;
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Writes the complete list, never a part of it, so the caller must have loaded the entries under
// the same exclusive lock or it would undo another process's change.
bool save(const fs::path& file, const std::vector<Entry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const Entry& entry : entries) {
    nlohmann::json item;
    const unsigned char* p = entry.der.data();
    // The subject is derived again at each save and load ignores it. Bytes that do not parse as a
    // certificate are still kept, only without a subject.
    if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(entry.der.size()))) {
      item["subject"] = name_to_string(X509_get_subject_name(x), CERT_X500_NAME_STR);
      X509_free(x);
    }
    item["der"] = to_hex(entry.der);
    nlohmann::json props = nlohmann::json::object();
    for (const auto& [id, value] : entry.properties) props[std::to_string(id)] = to_hex(value);
    item["properties"] = props;
    list.push_back(item);
  }
  // The new content goes to a file beside the old one and takes its place by rename, so a failed
  // write leaves the old store intact. The temporary name is fixed, which works because only the
  // holder of the exclusive lock writes it.
  fs::path tmp = file;
  tmp += ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  std::string text = nlohmann::json{{"certificates", list}}.dump(2);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that it runs even after a short write. Its result counts as well, as
  // buffered data may only fail to reach the disk at that point.
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  return ok;
}

// The index of the first entry with the certificate `der`, or -1.
long find_entry(const std::vector<Entry>& entries, const Bytes& der) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].der == der) return static_cast<long>(i);
  }
  return -1;
}

// A context of entry `index` of `store`.
PCCERT_CONTEXT store_context(const std::shared_ptr<StoreObject>& store, const std::vector<Entry>& entries,
                             std::size_t index) {
  const Entry& entry = entries[index];
  // The context is built from the DER bytes and then given what ties it to the store: its
  // properties, the shared store object that keeps the store alive after its handle is closed, and
  // the index from which a search goes on.
  ContextImpl* impl = create_context(entry.der.data(), static_cast<DWORD>(entry.der.size()));
  if (!impl) return nullptr;
  impl->properties = entry.properties;
  impl->store = store;
  impl->store_index = index;
  impl->block.ctx.hCertStore = store->handle;
  return &impl->block.ctx;
}

// Sets the last error itself, so callers just return their failure value.
std::shared_ptr<StoreObject> find_store(HCERTSTORE store) {
  auto object = find_handle_as<StoreObject>(store);
  if (!object) SetLastError(static_cast<DWORD>(E_INVALIDARG));
  return object;
}

// The name becomes a file name in the store directory, so dots and slashes are refused along with
// other punctuation: "My" passes, "../My" does not. Names run from 1 to 64 bytes.
bool valid_store_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // are where char is signed.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '_' && c != '-') return false;
  }
  return true;
}

// Whether a store entry matches a find request.
bool matches(const Entry& entry, X509* x, DWORD type, const void* para) {
  switch (type) {
    case CERT_FIND_ANY:
      return true;
    case CERT_FIND_EXISTING: {
      PCCERT_CONTEXT other = static_cast<PCCERT_CONTEXT>(para);
      // The lengths are compared first, as std::equal would read the other certificate over the
      // full length of this one.
      return entry.der.size() == other->cbCertEncoded &&
             std::equal(entry.der.begin(), entry.der.end(), other->pbCertEncoded);
    }
    case CERT_FIND_SHA1_HASH: {
      const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(para);
      Bytes want(hash->pbData, hash->pbData + hash->cbData);
      return sha1(entry.der) == want;
    }
    case CERT_FIND_SUBJECT_NAME: {
      const auto* name = static_cast<const CERT_NAME_BLOB*>(para);
      unsigned char* der = nullptr;
      // Names are compared as DER bytes, so the same text in another string type, or with its
      // attributes in another order, does not match.
      int len = i2d_X509_NAME(X509_get_subject_name(x), &der);
      bool equal = len >= 0 && static_cast<DWORD>(len) == name->cbData && std::memcmp(der, name->pbData, name->cbData) == 0;
      OPENSSL_free(der);
      return equal;
    }
    case CERT_FIND_SUBJECT_STR_A:
    case CERT_FIND_SUBJECT_STR_W: {
      std::string want = type == CERT_FIND_SUBJECT_STR_A ? std::string(static_cast<const char*>(para))
                                                         : emu::to_utf8(static_cast<const WCHAR*>(para));
      // The search is for a part of the subject's values without their keys, ignoring ASCII case:
      // "root" finds "Test Root, Example", but "CN=Test" does not.
      std::string subject = name_to_string(X509_get_subject_name(x), CERT_SIMPLE_NAME_STR);
      return emu::ascii_lower(subject).find(emu::ascii_lower(want)) != std::string::npos;
    }
    default:
      return false;
  }
}

}  // namespace

// Carries a property change of a context over to the store file; a null `value` removes the
// property. The context must belong to a store, as `impl->store` is used without a test.
bool store_set_property(ContextImpl* impl, DWORD prop_id, const Bytes* value) {
  const StoreObject& store = *impl->store;
  if (store.read_only()) return emu::fail(static_cast<DWORD>(E_ACCESSDENIED));
  emu::FileLock lock(lock_file(store.file()), emu::FileLock::Mode::exclusive, 0644);
  std::vector<Entry> entries = load(store.file());
  // Looked up by content and not by `store_index`, which describes the list as it was when the
  // context was made.
  long index = find_entry(entries, impl->der);
  if (index < 0) return true;  // deleted meanwhile: the change stays on the context
  if (value) {
    entries[static_cast<std::size_t>(index)].properties[prop_id] = *value;
  } else {
    entries[static_cast<std::size_t>(index)].properties.erase(prop_id);
  }
  if (!save(store.file(), entries)) return emu::fail(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
  return true;
}

}  // namespace emu::crypt32

using namespace emu::crypt32;

// Checks everything that needs no file first, then works out the path and registers a handle. The
// certificates are not read here, so a damaged store file shows only at the first operation.
extern "C" HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                           HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara) {
  (void)dwEncodingType;
  if (emu::faulted<"CertOpenStore">()) return nullptr;
  // The predefined providers are small numbers cast to pointers, so they are compared as pointers.
  // Reading them as strings would touch an invalid address.
  if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_A && lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W) {
    EMU_NOT_IMPLEMENTED("crypt32", "store providers other than the system store");
    return nullptr;
  }
  if (hCryptProv) {
    EMU_NOT_IMPLEMENTED("crypt32", "a provider handle for a system store");
    return nullptr;
  }
  const DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
  const DWORD known = CERT_SYSTEM_STORE_LOCATION_MASK | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG |
                      CERT_STORE_NO_CRYPT_RELEASE_FLAG;
  if ((dwFlags & ~known) ||
      (location != CERT_SYSTEM_STORE_LOCAL_MACHINE && location != CERT_SYSTEM_STORE_CURRENT_USER)) {
    EMU_NOT_IMPLEMENTED("crypt32", "system store location or flags");
    return nullptr;
  }
  if (!pvPara) {
    emu::fail(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // The provider also tells how to read `pvPara`: the A form passes a char string, the W form a
  // wide one.
  std::string name = lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A ? std::string(static_cast<const char*>(pvPara))
                                                                   : emu::to_utf8(static_cast<const WCHAR*>(pvPara));
  if (!valid_store_name(name)) {
    emu::fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const bool machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
  const bool read_only = dwFlags & CERT_STORE_READONLY_FLAG;
  // The machine's stores are writable by administrators only.
  if (machine && !read_only && !emu::process_elevated()) {
    emu::fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  fs::path dir = emu::machine().state_dir("cert_stores") / (machine ? "LocalMachine" : "CurrentUser");
  std::error_code ec;
  // The error code overload keeps a failure from throwing. If the directory is missing afterwards,
  // it shows when the lock or the store file is used.
  fs::create_directories(dir, ec);
  // Store names are case-insensitive.
  fs::path file = dir / (emu::ascii_lower(name) + ".json");
  // Without this flag a missing file is no error and is not created here either: the store reads
  // as empty and the first save writes the file.
  if ((dwFlags & CERT_STORE_OPEN_EXISTING_FLAG) && !fs::exists(file, ec)) {
    emu::fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto store = std::make_shared<StoreObject>(file, name, read_only);
  // The object remembers its own handle because contexts report it as their hCertStore.
  store->handle = emu::insert_handle(store);
  emu::trace("crypt32", "opened %s store \"%s\"", machine ? "local machine" : "current user", name.c_str());
  return store->handle;
}

extern "C" BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  if (!hCertStore) return TRUE;
  auto store = find_store(hCertStore);
  if (!store) return FALSE;
  // Two references are expected: the handle table's and the local one above. A third comes from a
  // context that holds the store, so the count must be read before the handle is removed.
  bool pending = store.use_count() > 2;  // contexts of this store are still alive
  emu::HandleKind kind = emu::HandleKind::cert_store;
  emu::remove_handle(hCertStore, &kind);
  // The handle is gone by now in either case. The check flag only changes what is reported, and
  // remaining contexts keep the store object alive.
  if ((dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) && pending) return emu::fail(static_cast<DWORD>(CRYPT_E_PENDING_CLOSE));
  return TRUE;
}

// Returns the next match after the previous context, which it consumes, so a caller can loop by
// passing each result back until null comes with CRYPT_E_NOT_FOUND.
extern "C" PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                            DWORD dwFindFlags, DWORD dwFindType,
                                                            const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  (void)dwCertEncodingType;
  auto store = find_store(hCertStore);
  if (!store) return nullptr;
  std::size_t start = 0;
  if (pPrevCertContext) {
    ContextImpl* prev = context_of(pPrevCertContext);
    if (!prev) return nullptr;
    // The index has to be read before the release, after which `prev` may no longer exist. A
    // context at index 3 makes the search go on at 4, counted in the list as it is loaded now.
    start = prev->store_index + 1;
    release_context(prev);
  }
  if (dwFindFlags) {
    EMU_NOT_IMPLEMENTED("crypt32", "find flags");
    return nullptr;
  }
  // Types that matches cannot judge are stopped here; it would return false for them, and they
  // would look like a search without a result.
  switch (dwFindType) {
    case CERT_FIND_ANY:
    case CERT_FIND_EXISTING:
    case CERT_FIND_SHA1_HASH:
    case CERT_FIND_SUBJECT_NAME:
    case CERT_FIND_SUBJECT_STR_A:
    case CERT_FIND_SUBJECT_STR_W:
      break;
    default:
      EMU_NOT_IMPLEMENTED("crypt32", ("find type " + std::to_string(dwFindType)).c_str());
      return nullptr;
  }
  if (dwFindType != CERT_FIND_ANY && !pvFindPara) {
    emu::fail(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  std::vector<Entry> entries;
  {
    // The block ends the lock as soon as the list is in memory. Parsing and matching work on that
    // copy and need not hold up writers.
    emu::FileLock lock(lock_file(store->file()), emu::FileLock::Mode::shared, 0644);
    entries = load(store->file());
  }
  for (std::size_t i = start; i < entries.size(); ++i) {
    const unsigned char* p = entries[i].der.data();
    // d2i_X509 moves the pointer it is given, hence the separate `p`. An entry that does not parse
    // is passed over, even when any certificate would do.
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(entries[i].der.size())),
                                                  &X509_free);
    if (x && matches(entries[i], x.get(), dwFindType, pvFindPara)) return store_context(store, entries, i);
  }
  emu::fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

// Enumerating is a search that accepts anything, so it takes over the rules of the search: the
// previous context is consumed and the end is reported as CRYPT_E_NOT_FOUND.
extern "C" PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, pPrevCertContext);
}

// The disposition matters only when the same DER is already in the store; a certificate that is
// not there yet is appended under each of them. The caller keeps its context, and the one returned
// is a new one tied to the store.
extern "C" BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                                        DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext) {
  if (ppStoreContext) *ppStoreContext = nullptr;
  auto store = find_store(hCertStore);
  if (!store) return FALSE;
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) return FALSE;
  if (dwAddDisposition < CERT_STORE_ADD_NEW || dwAddDisposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
    return emu::fail(static_cast<DWORD>(E_INVALIDARG));
  }
  if (emu::faulted<"CertAddCertificateContextToStore">()) return FALSE;
  if (store->read_only()) return emu::fail(static_cast<DWORD>(E_ACCESSDENIED));

  // Held from loading to saving. With two separate locks, another process could save in between
  // and its change would be lost.
  emu::FileLock lock(lock_file(store->file()), emu::FileLock::Mode::exclusive, 0644);
  std::vector<Entry> entries = load(store->file());
  long found = find_entry(entries, impl->der);
  Entry added{impl->der, impl->properties};
  // The position an appended entry will get, taken before the push. It is replaced when an
  // existing entry is used.
  std::size_t index = entries.size();
  if (found < 0 || dwAddDisposition == CERT_STORE_ADD_ALWAYS) {
    entries.push_back(added);
  } else {
    Entry& existing = entries[static_cast<std::size_t>(found)];
    index = static_cast<std::size_t>(found);
    switch (dwAddDisposition) {
      case CERT_STORE_ADD_NEW:
        return emu::fail(static_cast<DWORD>(CRYPT_E_EXISTS));
      case CERT_STORE_ADD_NEWER:
      case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
        // The same certificate is never newer than itself.
        return emu::fail(static_cast<DWORD>(CRYPT_E_EXISTS));
      case CERT_STORE_ADD_USE_EXISTING:
        // emplace does nothing for an id that is already there, so the stored properties win and
        // only missing ones are added.
        for (const auto& [id, value] : added.properties) existing.properties.emplace(id, value);
        break;
      case CERT_STORE_ADD_REPLACE_EXISTING:
        // Takes the new entry whole, so stored properties that the added context lacks are gone.
        existing = added;
        break;
      case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
        // Here the added values win for ids both have, while stored properties under other ids
        // stay.
        for (const auto& [id, value] : added.properties) existing.properties[id] = value;
        break;
    }
  }
  if (!save(store->file(), entries)) return emu::fail(ERROR_ACCESS_DENIED);
  emu::trace("crypt32", "added a certificate to store \"%s\" (disposition %lu)", store->name().c_str(),
             (unsigned long)dwAddDisposition);
  if (ppStoreContext) *ppStoreContext = store_context(store, entries, index);
  return TRUE;
}

extern "C" BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                        const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                        DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext) *ppCertContext = nullptr;
  // Tests the handle before any decoding, so a bad store is reported even if the certificate is
  // bad too.
  if (!find_store(hCertStore)) return FALSE;
  PCCERT_CONTEXT context = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
  if (!context) return FALSE;
  BOOL ok = CertAddCertificateContextToStore(hCertStore, context, dwAddDisposition, ppCertContext);
  // Freeing the temporary context might change the last error, so the one from the add call is
  // kept and put back.
  DWORD error = GetLastError();
  CertFreeCertificateContext(context);
  SetLastError(error);
  return ok;
}

extern "C" BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  ContextImpl* impl = context_of(pCertContext);
  if (!impl) return FALSE;
  // The context is freed whatever happens.
  std::shared_ptr<StoreObject> store = impl->store;
  // Copied out first because the release may destroy `impl`. The shared pointer also keeps the
  // store alive if this context was its last user.
  Bytes der = impl->der;
  release_context(impl);
  if (!store) {
    EMU_NOT_IMPLEMENTED("crypt32", "deleting a certificate that is in no store");
    return FALSE;
  }
  if (emu::faulted<"CertDeleteCertificateFromStore">()) return FALSE;
  if (store->read_only()) return emu::fail(static_cast<DWORD>(E_ACCESSDENIED));
  emu::FileLock lock(lock_file(store->file()), emu::FileLock::Mode::exclusive, 0644);
  std::vector<Entry> entries = load(store->file());
  long found = find_entry(entries, der);
  // Another process may have deleted it already; the wanted state is reached, so this counts as
  // success and nothing is written.
  if (found < 0) return TRUE;
  entries.erase(entries.begin() + found);
  if (!save(store->file(), entries)) return emu::fail(ERROR_ACCESS_DENIED);
  emu::trace("crypt32", "deleted a certificate from store \"%s\"", store->name().c_str());
  return TRUE;
}
