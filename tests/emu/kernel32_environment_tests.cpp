// The environment and full paths: values and the buffer-size rules of
// GetEnvironmentVariableW and GetFullPathNameW.
#include "platform/win32.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"

namespace {

using tarn_test::wide;

// Sets process variables with SetEnvironmentVariableW, reads them back with
// GetEnvironmentVariableW, and passes paths through GetFullPathNameW, checking counts, buffer text
// and last errors. Both reading calls follow one size rule: a result below the buffer size is the
// length copied, a larger one is the room needed with the terminator. Variables belong to the
// process and outlive a fixture, so each test here removes what it set. The path tests that
// compare whole results go through full_path, while the size test calls the API directly.
class EnvironmentTest : public tarn_test::MachineTest {};

const WCHAR* const var = WIDE("TARN_EMU_TEST_VAR");

TEST_F(EnvironmentTest, BufferRules) {
  ASSERT_TRUE(SetEnvironmentVariableW(var, WIDE("abc")));
  struct Case {
    DWORD size;
    DWORD result;  // without the terminator when it fits, else the size needed with it
    bool written;
  };
  // "abc" takes 4 units with its terminator: size 4 gives the length 3, size 3 gives the need, 4.
  // Size and result never coincide, so a caller can tell the two meanings apart.
  const Case cases[] = {{64, 3, true}, {4, 3, true}, {3, 4, false}, {1, 4, false}, {0, 4, false}};
  for (const Case& c : cases) {
    WCHAR buf[64];
    for (WCHAR& w : buf) w = u'#';
    // Size 0 goes with a null buffer, the usual way to ask for the needed size before allocating.
    EXPECT_EQ(GetEnvironmentVariableW(var, c.size ? buf : nullptr, c.size), c.result) << c.size;
    if (c.written) {
      EXPECT_EQ(wstring_t(buf), wstring_t(WIDE("abc"))) << c.size;
    }
  }
  // Names ignore case.
  WCHAR buf[8];
  EXPECT_EQ(GetEnvironmentVariableW(WIDE("tarn_emu_test_VAR"), buf, 8), 3u);

  // A null value removes the variable, whereas an empty string would keep it with no text.
  ASSERT_TRUE(SetEnvironmentVariableW(var, nullptr));
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(var, buf, 8), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(EnvironmentTest, EmptyAndWideValues) {
  ASSERT_TRUE(SetEnvironmentVariableW(var, WIDE("")));
  // The '#' makes the later check of buf[0] meaningful: the remaining units are already zero, so
  // only this one shows that a terminator was written.
  WCHAR buf[8] = {u'#'};
  // The caller tells "empty" from "missing" by clearing the error first.
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(var, buf, 8), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(buf[0], 0);

  // U+00E9 and U+1F600: three UTF-16 units.
  const WCHAR value[] = {0xE9, 0xD83D, 0xDE00, 0};
  ASSERT_TRUE(SetEnvironmentVariableW(var, value));
  // The value is one unit for U+00E9 and a surrogate pair for U+1F600, so 3 units, and 4 with the
  // terminator. Lengths count UTF-16 units, not characters.
  EXPECT_EQ(GetEnvironmentVariableW(var, nullptr, 0), 4u);
  EXPECT_EQ(GetEnvironmentVariableW(var, buf, 8), 3u);
  EXPECT_EQ(wstring_t(buf), wstring_t(value));
  SetEnvironmentVariableW(var, nullptr);
}

TEST_F(EnvironmentTest, ChildrenInheritTheEnvironment) {
  tarn_test::TempDir dir;
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TARN_EMU_CHILD_PROBE"), WIDE("from parent")));
  emu_test::Child child;
  // The variable has to be set before the child starts, because a child gets its environment at
  // creation.
  emu_test::start_child(child, "info " + tarn_test::quoted(dir.path() / "info.txt"));
  // Waiting comes before reading info.txt, so that the child has finished with the file.
  EXPECT_EQ(child.wait_exit_code(), 0u);
  SetEnvironmentVariableW(WIDE("TARN_EMU_CHILD_PROBE"), nullptr);
  EXPECT_NE(tarn_test::read_file(dir.path() / "info.txt").find("probe=from parent\n"), std::string::npos);
}

#if !defined(_WIN32)
TEST_F(EnvironmentTest, TheMachineDefaultsFillWhatTheProcessLacks) {
  configure({{"environment", {{"TARN_EMU_DEFAULTED", "C:\\Users\\user\\x"}}}});
  WCHAR buf[64];
  EXPECT_EQ(GetEnvironmentVariableW(WIDE("tarn_emu_defaulted"), buf, 64), 15u);
  EXPECT_EQ(wstring_t(buf), wstring_t(WIDE("C:\\Users\\user\\x")));
  // From the default machine, unless the host has its own TEMP.
  if (!std::getenv("TEMP")) {
    EXPECT_EQ(GetEnvironmentVariableW(WIDE("TEMP"), buf, 64), 32u);
    EXPECT_EQ(wstring_t(buf), wstring_t(WIDE("C:\\Users\\user\\AppData\\Local\\Temp")));
  }

  // The process's own value wins, and removing it does not bring the default back.
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), WIDE("mine")));
  EXPECT_EQ(GetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), buf, 64), 4u);
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), nullptr));
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), buf, 64), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
  // A removed name is not blocked for good: a new value is found again.
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), WIDE("again")));
  EXPECT_EQ(GetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), buf, 64), 5u);
  SetEnvironmentVariableW(WIDE("TARN_EMU_DEFAULTED"), nullptr);
}
#endif

// --- GetFullPathNameW -------------------------------------------------------------

class FullPathTest : public tarn_test::MachineTest {};

// The full path of `path` and the offset of its file part (-1: none).
wstring_t full_path(const wstring_t& path, long* file_part = nullptr) {
  WCHAR buf[1024];
  WCHAR* part = buf + 999;  // must be overwritten
  DWORD n = GetFullPathNameW(path.c_str(), 1024, buf, &part);
  EXPECT_GT(n, 0u) << "error " << GetLastError();
  // A result of 1024 or more would be a needed size, not a length, and building a string of n
  // units would read past buf. The marker text makes the caller's comparison fail instead.
  if (n == 0 || n >= 1024) return WIDE("<failed>");
  // The API sets part to null when the path ends in a separator. Otherwise the difference counts
  // WCHARs: in C:\a\b\c the last component starts at 7.
  if (file_part) *file_part = part ? static_cast<long>(part - buf) : -1;
  return wstring_t(buf, n);
}

TEST_F(FullPathTest, WindowsPathsAreNormalized) {
  struct Case {
    const WCHAR* path;
    const WCHAR* full;
    long file_part;
  };
  const Case cases[] = {
      {WIDE("C:\\a\\..\\b"), WIDE("C:\\b"), 3},
      {WIDE("C:/a/./b//c"), WIDE("C:\\a\\b\\c"), 7},
      {WIDE("C:\\a\\b\\.."), WIDE("C:\\a"), 3},
      {WIDE("C:\\..\\..\\x"), WIDE("C:\\x"), 3},  // ".." stops at the root
      {WIDE("C:\\a\\b\\"), WIDE("C:\\a\\b\\"), -1},  // a trailing separator stays
      {WIDE("C:\\"), WIDE("C:\\"), -1},
      {WIDE("C:\\dir\\file.txt"), WIDE("C:\\dir\\file.txt"), 7},
  };
  for (const Case& c : cases) {
    // -2 is neither an offset nor the "none" value -1, so a call that never sets part cannot pass
    // by accident.
    long part = -2;
    EXPECT_EQ(full_path(c.path, &part), wstring_t(c.full)) << tarn_test::quoted(std::filesystem::path(c.path));
    EXPECT_EQ(part, c.file_part) << tarn_test::quoted(std::filesystem::path(c.path));
  }
}

TEST_F(FullPathTest, BufferRules) {
  // "C:\b" is 4 characters.
  struct Case {
    DWORD size;
    DWORD result;
  };
  const Case cases[] = {{5, 4}, {64, 4}, {4, 5}, {1, 5}, {0, 5}};
  for (const Case& c : cases) {
    WCHAR buf[64];
    EXPECT_EQ(GetFullPathNameW(WIDE("C:\\a\\..\\b"), c.size, c.size ? buf : nullptr, nullptr), c.result) << c.size;
    if (c.result < c.size) {
      EXPECT_EQ(wstring_t(buf), wstring_t(WIDE("C:\\b")));
    }
  }
}

#if !defined(_WIN32)
TEST_F(FullPathTest, HostPathsStayHostPaths) {
  tarn_test::TempDir dir;
  // The current directory belongs to the whole process, so it is put back at the end, before dir
  // is destroyed and while later tests still depend on it.
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Read back rather than taken from dir.path(), since the system may report the directory under
  // another spelling, for example with symbolic links resolved.
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string full;
  };
  // Relative names resolve against cwd, and a backslash separates components here too: in a\b/../c
  // the ".." drops only b, which leaves a/c.
  const Case cases[] = {
      {"/tmp/x/../y", "/tmp/y"},
      {"/tmp//x/./y/", "/tmp/x/y/"},
      {"/", "/"},
      {".", cwd},
      {"a\\b/../c", cwd + "/a/c"},
      {"..", std::filesystem::path(cwd).parent_path().string()},
  };
  for (const Case& c : cases) EXPECT_EQ(full_path(wide(c.path)), wide(c.full)) << c.path;
  std::filesystem::current_path(saved);
}
#endif

}  // namespace
