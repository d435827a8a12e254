/*
 * Checks how dll_library loads a library by name, converts to false when that fails, and looks
 * functions up by string or, through DLL_RESOLVE and DLL_FIND, by declared name. Resolving takes a
 * caller's name and logs a miss under it; finding just returns null. Cases that make the machine
 * lack a kernel32.dll function are built only off Windows.
 */
#include "libtarn/core/dll.h"

#include "tests/unit/core_test_support.h"

namespace {

using core_test::capture_output;

class DllLibrary : public core_test::LogTest {};

TEST_F(DllLibrary, ResolvesByNameAndFreesTheLibrary) {
  dll_library kernel32("kernel32.dll");
  ASSERT_TRUE(kernel32);
  // A function type, not a pointer type: resolve adds the pointer. WINAPI has to match the
  // export's calling convention, or the call below would corrupt the stack on 32-bit x86.
  typedef DWORD(WINAPI get_current_process_id_fn)(void);
  auto* get_id = kernel32.resolve<get_current_process_id_fn>("GetCurrentProcessId", "caller");
  ASSERT_NE(get_id, nullptr);
  EXPECT_EQ(get_id(), GetCurrentProcessId());
}

TEST_F(DllLibrary, MissingFunctionOrLibraryIsLogged) {
  auto output = capture_output([] {
    dll_library kernel32("kernel32.dll");
    EXPECT_EQ(kernel32.resolve<void(void)>("TarnNoSuchFunction", "tarn_create_list"), nullptr);
    dll_library missing("tarn_no_such_library.dll");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.resolve<void(void)>("Anything", "CreateCat"), nullptr);
  });
  // The whole error output is compared, so the failed load itself logs nothing; only the later
  // resolve reports it.
  EXPECT_EQ(output.err,
            "libtarn:error [tarn_create_list] Unable to locate TarnNoSuchFunction() in kernel32.dll\n\n"
            "libtarn:error [CreateCat] Unable to locate Anything() in tarn_no_such_library.dll\n\n");
}

// The name given once is both the symbol looked up and the pointer's type.
TEST_F(DllLibrary, BindsAFunctionByItsDeclaredName) {
  dll_library kernel32("kernel32.dll");
  auto* get_id = DLL_RESOLVE(kernel32, GetCurrentProcessId, "caller");
  ASSERT_NE(get_id, nullptr);
  EXPECT_EQ(get_id(), GetCurrentProcessId());
  EXPECT_EQ(DLL_FIND(kernel32, GetCurrentThreadId), kernel32.find<decltype(GetCurrentThreadId)>("GetCurrentThreadId"));
}

#if !defined(_WIN32)
TEST_F(DllLibrary, AMissingBoundFunctionIsLoggedByItsName) {
  configure(nlohmann::json::parse(R"({"modules": {"missing_functions": {"kernel32.dll": ["GetCurrentProcessId"]}}})"));
  auto output = capture_output([] {
    dll_library kernel32("kernel32.dll");
    EXPECT_EQ(DLL_RESOLVE(kernel32, GetCurrentProcessId, "tarn_create_list"), nullptr);
    // Adds no line to the output compared below, which holds the DLL_RESOLVE miss alone.
    EXPECT_EQ(DLL_FIND(kernel32, GetCurrentProcessId), nullptr);
  });
  EXPECT_EQ(output.err, "libtarn:error [tarn_create_list] Unable to locate GetCurrentProcessId() in kernel32.dll\n\n");
}

// Windows 7 without KB2533623 has no SetDefaultDllDirectories and refuses
// the search flags: the library then comes by its full path in the system
// directory, and the search restriction quietly does nothing.
TEST_F(DllLibrary, LoadsWhereTheSystemDoesNotKnowTheSearchFlags) {
  configure(nlohmann::json::parse(R"({"modules": {"missing_functions": {"kernel32.dll": ["SetDefaultDllDirectories"]}}})"));
  restrict_dll_search_to_system32();
  // Cleared so that the error checked below can only come from the flagged load.
  SetLastError(0);
  // Confirms that the flags really are refused here; otherwise the load below would not prove the
  // fallback.
  EXPECT_EQ(LoadLibraryExA("version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  dll_library version("Version");
  ASSERT_TRUE(version);
  EXPECT_NE(version.find<void(void)>("GetFileVersionInfoSizeW"), nullptr);
}
#endif

}  // namespace
