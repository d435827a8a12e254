// GetVersionExA, VerifyVersionInfoA, VerSetConditionMask, IsWow64Process2,
// GetNativeSystemInfo (kernel32).
//
// GetVersionExA reports the configured version ("/windows/..."), which, as
// on Windows 8.1 and later, may be lower than the true one for a program
// that does not declare support for newer releases; VerifyVersionInfoA
// answers from the true version ("/windows/true_major", ...).
#include <winbase.h>

#include <cstring>
#include <string>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"
#include "core/processes/image.h"
#include "core/processes/processes.h"

namespace {

// Everything a version record holds, for one machine.
struct VersionFacts {
  DWORD major, minor, build, platform_id;
  std::string csd_version;
  WORD service_pack_major, service_pack_minor, suite_mask;
  BYTE product_type;
};

VersionFacts reported_version() {
  const emu::Machine& m = emu::machine();
  VersionFacts v;
  v.major = m.get<DWORD>("/windows/major", 10);
  v.minor = m.get<DWORD>("/windows/minor", 0);
  v.build = m.get<DWORD>("/windows/build", 19045);
  v.platform_id = m.get<DWORD>("/windows/platform_id", VER_PLATFORM_WIN32_NT);
  v.csd_version = m.get<std::string>("/windows/csd_version", "");
  v.service_pack_major = m.get<WORD>("/windows/service_pack_major", 0);
  v.service_pack_minor = m.get<WORD>("/windows/service_pack_minor", 0);
  v.suite_mask = m.get<WORD>("/windows/suite_mask", VER_SUITE_SINGLEUSERTS);
  v.product_type = m.get<BYTE>("/windows/product_type", VER_NT_WORKSTATION);
  return v;
}

VersionFacts true_version() {
  const emu::Machine& m = emu::machine();
  VersionFacts v = reported_version();
  v.major = m.get<DWORD>("/windows/true_major", v.major);
  v.minor = m.get<DWORD>("/windows/true_minor", v.minor);
  v.build = m.get<DWORD>("/windows/true_build", v.build);
  return v;
}

// "/windows/get_version_ex_fails": which GetVersionExA requests fail, as on
// systems that predate the extended record ("extended") or where the call
// is broken ("always").
bool version_request_fails(DWORD size) {
  const char* key = "/windows/get_version_ex_fails";
  std::string mode = emu::machine().get<std::string>(key, "never");
  if (mode == "never") return false;
  if (mode == "always") return true;
  if (mode == "extended") return size == sizeof(OSVERSIONINFOEXA);
  emu::machine().config_error(key, "expected \"never\", \"extended\" or \"always\", not \"" + mode + "\"");
}

// --- VerifyVersionInfoA ----------------------------------------------------

BYTE condition_of(DWORDLONG mask, int shift) { return static_cast<BYTE>((mask >> shift) & VER_CONDITION_MASK); }

bool ordering(BYTE c) { return c >= VER_EQUAL && c <= VER_LESS_EQUAL; }

bool holds(DWORD have, DWORD want, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return have == want;
    case VER_GREATER: return have > want;
    case VER_GREATER_EQUAL: return have >= want;
    case VER_LESS: return have < want;
    case VER_LESS_EQUAL: return have <= want;
    default: return false;
  }
}

// Major version, minor version, service pack major and minor are compared as
// one number, most significant part first: the first part that differs
// decides (with the condition in force there), or the last part given when
// all are equal. A part's own condition is in force when it agrees with the
// direction set by the parts above (an equality test sets none); otherwise
// the condition from above carries on.
bool version_parts_hold(const VersionFacts& have, const OSVERSIONINFOEXA& want, DWORD type_mask,
                        DWORDLONG condition_mask) {
  struct Part {
    DWORD type;
    int shift;
    DWORD have, want;
  };
  const Part parts[] = {
      {VER_MAJORVERSION, 3, have.major, want.dwMajorVersion},
      {VER_MINORVERSION, 0, have.minor, want.dwMinorVersion},
      {VER_SERVICEPACKMAJOR, 15, have.service_pack_major, want.wServicePackMajor},
      {VER_SERVICEPACKMINOR, 12, have.service_pack_minor, want.wServicePackMinor},
  };
  BYTE in_force = 0;
  bool result = true;
  for (const Part& p : parts) {
    if (!(type_mask & p.type)) continue;
    BYTE own = condition_of(condition_mask, p.shift);
    bool agrees = false;
    switch (in_force) {
      case 0:
      case VER_EQUAL: agrees = in_force == 0 || ordering(own); break;
      case VER_GREATER:
      case VER_GREATER_EQUAL: agrees = own == VER_EQUAL || own == VER_GREATER || own == VER_GREATER_EQUAL; break;
      case VER_LESS:
      case VER_LESS_EQUAL: agrees = own == VER_EQUAL || own == VER_LESS || own == VER_LESS_EQUAL; break;
      default: break;
    }
    BYTE condition = in_force;
    if (agrees) {
      condition = own;
      if (in_force == 0 || in_force == VER_EQUAL) in_force = own;
    }
    result = holds(p.have, p.want, condition);
    if (p.have != p.want || !ordering(condition)) break;
  }
  return result;
}

// --- IsWow64Process2 ---------------------------------------------------------

USHORT machine_type(const char* key, USHORT fallback) {
  const nlohmann::json& config = emu::machine().config();
  nlohmann::json::json_pointer pointer(key);
  if (!config.contains(pointer)) return fallback;
  const nlohmann::json& value = config.at(pointer);
  if (value.is_number_unsigned() && value.get<unsigned long long>() <= 0xFFFF)
    return static_cast<USHORT>(value.get<unsigned>());
  if (value.is_string()) {
    std::string name = value.get<std::string>();
    if (name == "x86") return IMAGE_FILE_MACHINE_I386;
    if (name == "amd64") return IMAGE_FILE_MACHINE_AMD64;
    if (name == "arm64") return IMAGE_FILE_MACHINE_ARM64;
    if (name == "arm") return IMAGE_FILE_MACHINE_ARMNT;
  }
  emu::machine().config_error(key, "expected \"x86\", \"amd64\", \"arm64\", \"arm\" or a machine type number");
}

bool is_64bit(USHORT m) { return m == IMAGE_FILE_MACHINE_AMD64 || m == IMAGE_FILE_MACHINE_ARM64; }
bool is_32bit(USHORT m) { return m == IMAGE_FILE_MACHINE_I386 || m == IMAGE_FILE_MACHINE_ARMNT || m == IMAGE_FILE_MACHINE_ARM; }

const HANDLE current_process_pseudo_handle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// The machine types of this process, as its image says: a host image built
// as a given architecture's program says so itself (core/processes/image.h). An image
// that does not say is the machine's own kind of program, except for the
// first program, which "/machine/process" describes (the tool a test runs
// as the x86 or the x64 build).
void process_machines(USHORT* process, USHORT* native) {
  *native = machine_type("/machine/native", IMAGE_FILE_MACHINE_AMD64);
  if (emu::image_machine()) *process = emu::image_machine();
  else if (emu::started_by_machine()) *process = *native;
  else *process = machine_type("/machine/process", *native);
}

}  // namespace

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    emu::err("kernel32", "GetVersionExA(NULL)");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (emu::faulted<"GetVersionExA">()) return FALSE;
  if (version_request_fails(size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionFacts v = reported_version();
  OSVERSIONINFOA* info = lpVersionInformation;
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platform_id;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::strncpy(info->szCSDVersion, v.csd_version.c_str(), sizeof info->szCSDVersion - 1);
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation);
    ex->wServicePackMajor = v.service_pack_major;
    ex->wServicePackMinor = v.service_pack_minor;
    ex->wSuiteMask = v.suite_mask;
    ex->wProductType = v.product_type;
    ex->wReserved = 0;
  }
  return TRUE;
}

// Three bits per type, at the position of the type's bit; a call sets the
// condition of one type (the highest one given).
extern "C" ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  Condition &= VER_CONDITION_MASK;
  if (!TypeMask || !Condition) return ConditionMask;
  for (int index = 7; index >= 0; --index) {
    if (TypeMask & (1u << index))
      return ConditionMask | (static_cast<ULONGLONG>(Condition) << (index * VER_NUM_BITS_PER_CONDITION_MASK));
  }
  return ConditionMask;
}

extern "C" BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask,
                                          DWORDLONG dwlConditionMask) {
  // An empty test is refused with ERROR_BAD_ARGUMENTS, as Windows (and Wine)
  // refuse it.
  if (!lpVersionInformation || !dwTypeMask || !dwlConditionMask) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  if (emu::faulted<"VerifyVersionInfoA">()) return FALSE;
  const OSVERSIONINFOEXA& want = *lpVersionInformation;
  VersionFacts have = true_version();
  bool ok = true;
  if (dwTypeMask & VER_PRODUCT_TYPE) ok = ok && holds(have.product_type, want.wProductType, condition_of(dwlConditionMask, 21));
  if (ok && (dwTypeMask & VER_SUITENAME)) {
    switch (condition_of(dwlConditionMask, 18)) {
      case VER_AND: ok = (have.suite_mask & want.wSuiteMask) == want.wSuiteMask; break;
      case VER_OR: ok = !want.wSuiteMask || (have.suite_mask & want.wSuiteMask); break;
      default:
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
  }
  if (dwTypeMask & VER_PLATFORMID) ok = ok && holds(have.platform_id, want.dwPlatformId, condition_of(dwlConditionMask, 9));
  if (dwTypeMask & VER_BUILDNUMBER) ok = ok && holds(have.build, want.dwBuildNumber, condition_of(dwlConditionMask, 6));
  if (dwTypeMask & (VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR))
    ok = ok && version_parts_hold(have, want, dwTypeMask, dwlConditionMask);
  if (!ok) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

// The machine types of a process: the process's own only when it runs under
// WOW64 (a 32-bit program on a 64-bit system), IMAGE_FILE_MACHINE_UNKNOWN
// otherwise (also for x64 emulation on ARM64, which is not WOW64).
extern "C" BOOL WINAPI IsWow64Process2(HANDLE hProcess, USHORT* pProcessMachine, USHORT* pNativeMachine) {
  if (hProcess != current_process_pseudo_handle) {
    if (emu::find_handle(hProcess, emu::HandleKind::process))
      EMU_NOT_IMPLEMENTED("kernel32", "the machine type of another process");
    return FALSE;  // find_handle set ERROR_INVALID_HANDLE
  }
  if (!pProcessMachine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (emu::faulted<"IsWow64Process2">()) return FALSE;
  USHORT native, process;
  process_machines(&process, &native);
  *pProcessMachine = is_32bit(process) && is_64bit(native) ? process : IMAGE_FILE_MACHINE_UNKNOWN;
  if (pNativeMachine) *pNativeMachine = native;
  return TRUE;
}

extern "C" BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
  if (hProcess != current_process_pseudo_handle) {
    if (emu::find_handle(hProcess, emu::HandleKind::process))
      EMU_NOT_IMPLEMENTED("kernel32", "the machine type of another process");
    return FALSE;
  }
  if (!Wow64Process) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (emu::faulted<"IsWow64Process">()) return FALSE;
  USHORT native, process;
  process_machines(&process, &native);
  *Wow64Process = is_32bit(process) && is_64bit(native) ? TRUE : FALSE;
  return TRUE;
}

// Only the architecture: nothing relies on the rest of the record, which is
// left zeroed.
extern "C" void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (!lpSystemInfo) return;
  std::memset(lpSystemInfo, 0, sizeof *lpSystemInfo);
  switch (machine_type("/machine/native", IMAGE_FILE_MACHINE_AMD64)) {
    case IMAGE_FILE_MACHINE_I386:
      lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
      break;
    case IMAGE_FILE_MACHINE_AMD64:
      lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
      break;
    case IMAGE_FILE_MACHINE_ARM64:
      lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
      break;
    case IMAGE_FILE_MACHINE_ARMNT:
    case IMAGE_FILE_MACHINE_ARM:
      lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
      break;
    default:
      lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
      break;
  }
}
