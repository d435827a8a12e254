// The registry functions of advapi32: keys below HKEY_LOCAL_MACHINE, kept in
// the machine's registry (core/files/registry_store.h), and the device driver keys
// setupapi opens. The registry functions return their error and leave the
// thread's last error alone.
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>

#include "core/files/reg_data.h"
#include "core/files/registry_store.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/handles.h"
#include "core/processes/elevation.h"
#include "dlls/advapi32/configured_keys.h"

namespace {

class RegistryKey : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::registry_key;
  emu::HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }

  std::string path;    // below HKLM, or the driver key's name in trace lines
  bool stored = true;  // a key of the registry store; otherwise a driver key
  REGSAM access = KEY_ALL_ACCESS;
  nlohmann::json values;  // a driver key's values
  std::string where;
};

HKEY predefined(DWORD n) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(n))); }

// HKEY_CLASSES_ROOT .. HKEY_DYN_DATA (sign-extended, as the macros are).
bool predefined_key(HKEY key) {
  for (DWORD n = 0x80000000u; n <= 0x80000006u; ++n)
    if (key == predefined(n)) return true;
  return false;
}

// Runs `body` with the caller's last error kept, as the registry functions
// do not set it.
template <class F>
LSTATUS keep_last_error(F body) {
  DWORD saved = GetLastError();
  LSTATUS status = body();
  SetLastError(saved);
  return status;
}

// The key behind `key`: HKEY_LOCAL_MACHINE itself or an opened key; null
// with *status set otherwise.
std::shared_ptr<RegistryKey> find_key(HKEY key, LSTATUS* status) {
  if (key == HKEY_LOCAL_MACHINE) {
    auto root = std::make_shared<RegistryKey>();
    root->access = emu::process_elevated() ? KEY_ALL_ACCESS : KEY_READ;
    return root;
  }
  if (predefined_key(key)) {
    EMU_NOT_IMPLEMENTED("reg", "predefined keys other than HKEY_LOCAL_MACHINE");
    *status = ERROR_CALL_NOT_IMPLEMENTED;
    return nullptr;
  }
  auto k = emu::find_handle_as<RegistryKey>(reinterpret_cast<HANDLE>(key));
  if (!k) *status = ERROR_INVALID_HANDLE;
  return k;
}

std::string joined(const std::string& parent, const char* sub) {
  std::string s = sub ? sub : "";
  if (parent.empty()) return emu::registry_key_name(s);
  return emu::registry_key_name(parent + "\\" + s);
}

// Write access to the machine's keys is for administrators.
bool wants_write(REGSAM access) {
  return access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER |
                   GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

HKEY new_key(std::shared_ptr<RegistryKey> key) {
  emu::trace("reg", "open HKLM\\%s", key->path.c_str());
  return reinterpret_cast<HKEY>(emu::insert_handle(std::move(key)));
}

LSTATUS open_below(HKEY parent_handle, LPCSTR sub_key, REGSAM access, bool create, PHKEY result, LPDWORD disposition,
                   emu::FaultCall api) {
  if (!result) return ERROR_INVALID_PARAMETER;
  LSTATUS status = ERROR_SUCCESS;
  std::shared_ptr<RegistryKey> parent = find_key(parent_handle, &status);
  if (!parent) return status;
  if (!parent->stored) {
    EMU_NOT_IMPLEMENTED("reg", "subkeys of driver keys");
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (auto fault = api.error()) return static_cast<LSTATUS>(*fault);
  std::string path = joined(parent->path, sub_key);
  // Creating a key or opening one for writing is for administrators.
  bool elevated = emu::process_elevated();
  if (wants_write(access) && !elevated) return ERROR_ACCESS_DENIED;
  bool existed = emu::registry_key_exists(path);
  if (!existed && !create) return ERROR_FILE_NOT_FOUND;
  if (!existed) {
    if (!elevated) return ERROR_ACCESS_DENIED;
    existed = emu::registry_create_key(path);
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  auto key = std::make_shared<RegistryKey>();
  key->path = path;
  key->access = access;
  *result = new_key(std::move(key));
  return ERROR_SUCCESS;
}

// The data of RegSetValueExA as a typed value: texts in the ANSI code page.
emu::RegData ansi_value(DWORD type, const BYTE* data, DWORD size) {
  emu::RegData value;
  value.type = type;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    value.binary.assign(data, data + size);
    return value;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end == start && type == REG_MULTI_SZ) break;
    std::string part = text.substr(start, end - start);
    int n = MultiByteToWideChar(CP_ACP, 0, part.data(), static_cast<int>(part.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, part.data(), static_cast<int>(part.size()), wide.data(), n);
    value.strings.push_back(wide);
    start = end + 1;
    if (type != REG_MULTI_SZ) break;
  }
  if (value.strings.empty() && type != REG_MULTI_SZ) value.strings.emplace_back();
  return value;
}

}  // namespace

namespace emu {

HKEY open_configured_key(std::string path, nlohmann::json values, std::string where) {
  if (values.is_null()) values = nlohmann::json::object();
  auto key = std::make_shared<RegistryKey>();
  key->path = std::move(path);
  key->stored = false;
  key->access = KEY_READ;
  key->values = std::move(values);
  key->where = std::move(where);
  trace("reg", "open %s", key->path.c_str());
  return reinterpret_cast<HKEY>(insert_handle(key));
}

}  // namespace emu

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult) {
  return keep_last_error([&] {
    (void)ulOptions;
    return open_below(hKey, lpSubKey, samDesired, false, phkResult, nullptr, emu::fault_call<"RegOpenKeyExA">());
  });
}

extern "C" LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                          REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                          PHKEY phkResult, LPDWORD lpdwDisposition) {
  return keep_last_error([&]() -> LSTATUS {
    (void)lpClass;
    (void)lpSecurityAttributes;
    if (Reserved || !lpSubKey) return ERROR_INVALID_PARAMETER;
    if (dwOptions & REG_OPTION_VOLATILE) {
      EMU_NOT_IMPLEMENTED("reg", "volatile keys");
      return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return open_below(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition,
                      emu::fault_call<"RegCreateKeyExA">());
  });
}

namespace {

// RegDeleteKeyA and RegDeleteKeyExA: `api` names the call for its fault.
LSTATUS delete_key(HKEY hKey, LPCSTR lpSubKey, emu::FaultCall api) {
  return keep_last_error([&]() -> LSTATUS {
    LSTATUS status = ERROR_SUCCESS;
    std::shared_ptr<RegistryKey> parent = find_key(hKey, &status);
    if (!parent) return status;
    if (!lpSubKey || !parent->stored) return ERROR_INVALID_PARAMETER;
    if (auto fault = api.error()) return static_cast<LSTATUS>(*fault);
    if (!emu::process_elevated()) return ERROR_ACCESS_DENIED;
    return static_cast<LSTATUS>(emu::registry_delete_key(joined(parent->path, lpSubKey)));
  });
}

}  // namespace

extern "C" LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return delete_key(hKey, lpSubKey, emu::fault_call<"RegDeleteKeyA">());
}

// The machine has one view of its registry: a view flag is taken and changes
// nothing, as for the other calls.
extern "C" LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  (void)samDesired;
  if (Reserved) return ERROR_INVALID_PARAMETER;
  return delete_key(hKey, lpSubKey, emu::fault_call<"RegDeleteKeyExA">());
}

extern "C" LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData) {
  return keep_last_error([&]() -> LSTATUS {
    LSTATUS status = ERROR_SUCCESS;
    std::shared_ptr<RegistryKey> key = find_key(hKey, &status);
    if (!key) return status;
    if (Reserved || (!lpData && cbData)) return ERROR_INVALID_PARAMETER;
    if (!key->stored || !(key->access & (KEY_SET_VALUE | GENERIC_WRITE | GENERIC_ALL))) return ERROR_ACCESS_DENIED;
    if ((dwType == REG_DWORD && cbData != sizeof(DWORD)) || (dwType == REG_QWORD && cbData != 8))
      return ERROR_INVALID_PARAMETER;
    if (auto fault = emu::fault_error<"RegSetValueExA">()) return static_cast<LSTATUS>(*fault);
    std::string name = lpValueName ? lpValueName : "";
    emu::trace("reg", "set HKLM\\%s: \"%s\" (type %lu)", key->path.c_str(), name.c_str(),
               static_cast<unsigned long>(dwType));
    return static_cast<LSTATUS>(emu::registry_set_value(key->path, name, ansi_value(dwType, lpData, cbData)));
  });
}

extern "C" LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return keep_last_error([&]() -> LSTATUS {
    LSTATUS status = ERROR_SUCCESS;
    std::shared_ptr<RegistryKey> key = find_key(hKey, &status);
    if (!key) return status;
    if (!key->stored || !(key->access & (KEY_SET_VALUE | GENERIC_WRITE | GENERIC_ALL))) return ERROR_ACCESS_DENIED;
    if (auto fault = emu::fault_error<"RegDeleteValueA">()) return static_cast<LSTATUS>(*fault);
    return static_cast<LSTATUS>(emu::registry_delete_value(key->path, lpValueName ? lpValueName : ""));
  });
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  return keep_last_error([&]() -> LSTATUS {
    LSTATUS status = ERROR_SUCCESS;
    std::shared_ptr<RegistryKey> key = find_key(hKey, &status);
    if (!key) return status;
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    if (auto fault = emu::fault_error<"RegQueryValueExA">()) return static_cast<LSTATUS>(*fault);

    std::string wanted = lpValueName ? lpValueName : "";
    std::optional<emu::RegData> data;
    if (key->stored) {
      if (!emu::registry_key_exists(key->path)) return ERROR_KEY_DELETED;
      data = emu::registry_value(key->path, wanted);
    } else {
      // Value names compare without regard to case.
      for (auto it = key->values.begin(); it != key->values.end(); ++it)
        if (emu::iequals(it.key(), wanted)) {
          data = emu::reg_data_from_json(*it, key->where + "/" + it.key());
          break;
        }
    }
    if (!data) {
      emu::trace("reg", "%s: no value \"%s\"", key->path.c_str(), wanted.c_str());
      return ERROR_FILE_NOT_FOUND;
    }
    std::vector<BYTE> bytes = emu::ansi_bytes(*data);
    DWORD size = static_cast<DWORD>(bytes.size());
    if (lpType) *lpType = data->type;
    if (!lpData) {
      if (lpcbData) *lpcbData = size;
      return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
      // Windows leaves the buffer's contents undefined here; a partial copy
      // keeps callers from relying on anything else.
      std::memcpy(lpData, bytes.data(), *lpcbData);
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, bytes.data(), size);  // an empty value has no bytes to copy
    *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

// Every change is in the machine's files once its call returns: there is
// nothing left to write.
extern "C" LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  return keep_last_error([&]() -> LSTATUS {
    LSTATUS status = ERROR_SUCCESS;
    if (!predefined_key(hKey) && !find_key(hKey, &status)) return status;
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (predefined_key(hKey)) return ERROR_SUCCESS;
  return keep_last_error([&]() -> LSTATUS {
    const emu::HandleKind kind = emu::HandleKind::registry_key;
    return emu::remove_handle(reinterpret_cast<HANDLE>(hKey), &kind) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}
