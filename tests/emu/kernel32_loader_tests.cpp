// LoadLibraryA, LoadLibraryExA, GetModuleHandleA, GetProcAddress,
// FreeLibrary: names, missing modules and functions, load counts, loads from
// the system directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

#if !defined(_WIN32)
#include "dlls/modules.h"
#endif

namespace {

using GetVersionExA_fn = BOOL(WINAPI*)(LPOSVERSIONINFOA);

// Checks how modules are loaded, found and released by name, and how their exports are looked up.
// Wherever a failure's error code is compared, the last error is set to 0 first, so the code seen
// must come from the call under test. The tests after the platform check run on the emulated
// machine only: they use configure to take modules or functions away, and read the emulator's own
// load count.
class LoaderTest : public tarn_test::MachineTest {};

TEST_F(LoaderTest, NamesCompareWithoutCaseAndDllIsOptional) {
  HMODULE base = LoadLibraryA("kernel32.dll");
  ASSERT_NE(base, nullptr);
  for (const char* name : {"KERNEL32.DLL", "Kernel32", "kernel32", "kErNeL32.dLl"}) {
    HMODULE h = LoadLibraryA(name);
    EXPECT_EQ(h, base) << name;
    // Gives back the load made in this pass. GetModuleHandleA takes no reference, so its result
    // below needs no FreeLibrary.
    if (h) FreeLibrary(h);
    EXPECT_EQ(GetModuleHandleA(name), base) << name;
  }
  FreeLibrary(base);
}

TEST_F(LoaderTest, ExportsResolveByExactName) {
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  // The detour through void (*)(void) keeps compilers that check function pointer casts from
  // warning about the mismatched types.
  auto get_version = reinterpret_cast<GetVersionExA_fn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "GetVersionExA")));
  ASSERT_NE(get_version, nullptr);
  OSVERSIONINFOA info = {};
  // GetVersionExA reads this size to learn which structure it was given, so it must be set before
  // the call.
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_TRUE(get_version(&info));  // the pointer is the real function

  SetLastError(0);
  // Export names are compared with case, unlike module names: the same letters in lower case find
  // nothing.
  EXPECT_EQ(GetProcAddress(kernel32, "getversionexa"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(kernel32);
}

// The loads of the programs: system libraries from the system directory
// only, where the system has the search flags, and by full path otherwise.
TEST_F(LoaderTest, SystemDirectoryLoads) {
  using SetDefaultDllDirectories_fn = BOOL(WINAPI*)(DWORD);
  auto set_default = reinterpret_cast<SetDefaultDllDirectories_fn>(reinterpret_cast<void (*)(void)>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  ASSERT_NE(set_default, nullptr);
  // This changes the search order for the whole process, not just for this test.
  EXPECT_TRUE(set_default(LOAD_LIBRARY_SEARCH_SYSTEM32));

  HMODULE h = LoadLibraryExA("version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetModuleHandleA("version.dll"), h);
  FreeLibrary(h);

  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(dir));
  EXPECT_STRCASEEQ(dir, "C:\\windows\\system32");
  // n leaves out the terminator. The 19 characters of the path need 20 bytes, so a buffer of 19 is
  // one short and the call returns 20. The path below is built from dir after this, so the failed
  // call must also leave the text in place.
  EXPECT_EQ(GetSystemDirectoryA(dir, n), n + 1);  // too short: the size it needs
  std::string path = std::string(dir) + "\\version.dll";
  h = LoadLibraryA(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetModuleHandleA("version.dll"), h);
  FreeLibrary(h);
}

TEST_F(LoaderTest, UnknownModuleIsNotFound) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("no_such_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("no_such_module"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

#if !defined(_WIN32)

TEST_F(LoaderTest, ConfiguredMissingModule) {
  // The entry is written "User32" but has to hide both spellings below, so it is matched without
  // case and without the extension.
  configure({{"modules", {{"missing", {"User32"}}}}});
  for (const char* name : {"user32.dll", "USER32"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    EXPECT_EQ(GetModuleHandleA(name), nullptr) << name;
  }
  HMODULE kernel32 = LoadLibraryA("kernel32");
  EXPECT_NE(kernel32, nullptr);  // the others stay
  FreeLibrary(kernel32);
}

TEST_F(LoaderTest, ConfiguredMissingFunction) {
  for (const char* key : {"kernel32.dll", "Kernel32"}) {
    configure({{"modules", {{"missing_functions", {{key, {"IsWow64Process2"}}}}}}});
    HMODULE kernel32 = LoadLibraryA("kernel32");
    ASSERT_NE(kernel32, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process2"), nullptr) << key;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << key;
    EXPECT_NE(GetProcAddress(kernel32, "GetVersionExA"), nullptr) << key;
    FreeLibrary(kernel32);
    configure({{"modules", {{"missing_functions", nlohmann::json::object()}}}});
  }
}

// Every LoadLibraryA counts until its FreeLibrary; a module every program
// imports stays loaded however often it is freed.
TEST_F(LoaderTest, LoadCounts) {
  HMODULE a = LoadLibraryA("user32.dll");
  HMODULE b = LoadLibraryA("USER32");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(emu::extra_module_loads(), 2);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(emu::extra_module_loads(), 1);  // what the leak check reports
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(emu::extra_module_loads(), 0);
  // One free more than there were loads: it still succeeds, and the count stays at 0 instead of
  // going to -1.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(emu::extra_module_loads(), 0);
  EXPECT_EQ(GetModuleHandleA("user32"), a);
}

TEST_F(LoaderTest, BogusModuleHandle) {
  int not_a_module = 0;
  // A non-null address that belongs to no module, so the calls must look the handle up and not
  // merely test it for null.
  HMODULE bogus = reinterpret_cast<HMODULE>(&not_a_module);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(bogus, "GetVersionExA"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(bogus));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

#endif

}  // namespace
