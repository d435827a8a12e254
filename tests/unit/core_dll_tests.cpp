#include "libtarn/core/dll.h"

#include "tests/unit/core_test_support.h"

namespace {

using core_test::capture_output;

class DllLibrary : public core_test::LogTest {};

TEST_F(DllLibrary, ResolvesByNameAndFreesTheLibrary) {
  dll_library kernel32("kernel32.dll");
  ASSERT_TRUE(kernel32);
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
  EXPECT_EQ(output.err,
            "libtarn:error [tarn_create_list] Unable to locate TarnNoSuchFunction() in kernel32.dll\n\n"
            "libtarn:error [CreateCat] Unable to locate Anything() in tarn_no_such_library.dll\n\n");
}

}  // namespace
