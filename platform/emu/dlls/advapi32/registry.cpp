// RegQueryValueExA, RegCloseKey (advapi32) on the keys the emulation opens
// for other DLLs (setupapi's driver keys). The registry functions return
// their error and leave the thread's last error alone.
#include <windows.h>

#include <cstring>
#include <memory>

#include "core/debug.h"
#include "core/handles.h"
#include "core/reg_data.h"
#include "core/text.h"
#include "core/configured_keys.h"

namespace {

// Serves registry reads from JSON. Opening wraps a path and a set of values in a key object and
// returns its handle as an HKEY; a query finds a value by name, converts it to ANSI bytes and
// copies them out; closing drops the handle. Results are returned as error codes, so handle calls
// are bracketed by saving and restoring the last error. The predefined root keys are constants,
// not handles, and are sorted out before a lookup.
class RegistryKey : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::registry_key;
  RegistryKey(std::string key_path, nlohmann::json key_values, std::string values_pointer)
      : path(std::move(key_path)), values(std::move(key_values)), where(std::move(values_pointer)) {}
  emu::HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }

  std::string path;
  nlohmann::json values;
  std::string where;
};

// HKEY_CLASSES_ROOT .. HKEY_DYN_DATA (sign-extended, as the macros are).
bool predefined_key(HKEY key) {
  // The step through LONG matters on 64-bit: 0x80000002 must widen to 0xFFFFFFFF80000002 to equal
  // HKEY_LOCAL_MACHINE. Widened unsigned, its upper half would be zero and nothing would match.
  for (DWORD n = 0x80000000u; n <= 0x80000006u; ++n)
    if (key == reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(n)))) return true;
  return false;
}

std::shared_ptr<RegistryKey> find_key(HKEY key) {
  DWORD saved = GetLastError();
  auto k = emu::find_handle_as<RegistryKey>(reinterpret_cast<HANDLE>(key));
  SetLastError(saved);
  return k;
}

// Value names compare without regard to case.
const nlohmann::json* find_value(const RegistryKey& key, const char* name, std::string* found_name) {
  // A null name asks for the key's unnamed value, as on Windows.
  std::string wanted = name ? name : "";
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (emu::iequals(it.key(), wanted)) {
      *found_name = it.key();
      // This points into the key's own values, so the caller must hold the key while using it.
      // found_name carries the stored spelling, which may differ in case from the one asked for.
      return &*it;
    }
  }
  return nullptr;
}

}  // namespace

namespace emu {

HKEY open_configured_key(std::string path, nlohmann::json values, std::string where) {
  // Absent values become an empty object: the key still opens, and queries on it end in
  // ERROR_FILE_NOT_FOUND.
  if (values.is_null()) values = nlohmann::json::object();
  auto key = std::make_shared<RegistryKey>(std::move(path), std::move(values), std::move(where));
  trace("reg", "open %s", key->path.c_str());
  return reinterpret_cast<HKEY>(insert_handle(key));
}

}  // namespace emu

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  if (predefined_key(hKey)) {
    DWORD saved = GetLastError();
    EMU_NOT_IMPLEMENTED("reg", "values of the predefined keys");
    SetLastError(saved);
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // The shared pointer keeps the key and its values alive for the whole query, even if another
  // thread closes the handle.
  std::shared_ptr<RegistryKey> key = find_key(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;

  std::string name;
  const nlohmann::json* value = find_value(*key, lpValueName, &name);
  if (!value) {
    emu::trace("reg", "%s: no value \"%s\"", key->path.c_str(), lpValueName ? lpValueName : "");
    return ERROR_FILE_NOT_FOUND;
  }
  emu::RegData data = emu::reg_data_from_json(*value, key->where + "/" + name);
  std::vector<BYTE> bytes = emu::ansi_bytes(data);
  DWORD size = static_cast<DWORD>(bytes.size());
  // The type is reported for a size query and for a buffer that is too small, too.
  if (lpType) *lpType = data.type;
  // Without a buffer the call is a size query; with both pointers null it only tests that the
  // value exists.
  if (!lpData) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  // With a 12-byte value and an 8-byte buffer, 8 bytes are copied, the size becomes 12 and the
  // caller can retry with that.
  if (*lpcbData < size) {
    // Windows leaves the buffer's contents undefined here; a partial copy
    // keeps callers from relying on anything else.
    std::memcpy(lpData, bytes.data(), *lpcbData);
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpData, bytes.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (predefined_key(hKey)) return ERROR_SUCCESS;
  DWORD saved = GetLastError();
  const emu::HandleKind kind = emu::HandleKind::registry_key;
  bool ok = emu::remove_handle(reinterpret_cast<HANDLE>(hKey), &kind);
  SetLastError(saved);
  return ok ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
