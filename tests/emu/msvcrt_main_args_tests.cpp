// msvcrt's __wgetmainargs, bound by name as a program binds it.
#include "platform/win32.h"

#include "tests/support/machine_fixture.h"

namespace {

using MainArgs = tarn_test::MachineTest;

TEST_F(MainArgs, WideArgumentsNameTheProgram) {
  HMODULE msvcrt = LoadLibraryA("msvcrt");
  ASSERT_NE(msvcrt, nullptr);
  typedef int (*wgetmainargs_fn)(int*, WCHAR***, WCHAR***, int, void*);
  // The cast goes through void (*)(void), the generic function type that GCC lets convert to
  // another signature without a cast-function-type warning.
  auto get = reinterpret_cast<wgetmainargs_fn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(msvcrt, "__wgetmainargs")));
  ASSERT_NE(get, nullptr);
  int argc = 0;
  WCHAR** argv = nullptr;
  WCHAR** env = nullptr;
  int new_mode = 0;
  EXPECT_EQ(get(&argc, &argv, &env, 0, &new_mode), 0);
  ASSERT_GE(argc, 1);
  ASSERT_NE(argv[0], nullptr);
  EXPECT_NE(argv[0][0], 0);
  // The array has argc entries and then a null one, so index argc is still valid to read.
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_NE(env, nullptr);
  FreeLibrary(msvcrt);
}

}  // namespace
