// FindFirstFileW, FindNextFileW and FindClose: the entries of a directory,
// masks without case, and the errors Windows gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"
#include "tests/support/machine_fixture.h"

namespace {

// Lists a small directory through FindFirstFileW, FindNextFileW and FindClose and checks names,
// order, masks and last errors. SetUp creates three files and a subdirectory with names in mixed
// case, and list runs a whole search and returns its names. Both a failed start and a finished
// search end in an error code, which list hands back for the test to compare. The last test drives
// the handle itself, to show that only FindClose ends a search.
class FindFilesTest : public tarn_test::MachineTest {
 protected:
  std::vector<std::string> list(const std::string& pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    // Joining with "" leaves a trailing separator, and the pattern is then added as plain text, so
    // masks and backslashes reach the API as written.
    wstring_t p = tarn_test::wide(dir.path() / "") + tarn_test::wide(pattern);
    HANDLE h = FindFirstFileW(p.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    // FindFirstFileW has already filled data with the first entry, so the body runs before the
    // first FindNextFileW.
    do {
      std::string name;
      for (const WCHAR* c = data.cFileName; *c; ++c) name += char(*c);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
      names.push_back(name);
    } while (FindNextFileW(h, &data));
    // Taken before FindClose, which could change the last error. After a complete listing it is
    // ERROR_NO_MORE_FILES.
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
  }
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    std::ofstream(dir.path() / "b.txt") << "b";
    std::ofstream(dir.path() / "A.TXT") << "a";
    std::ofstream(dir.path() / "c.inf") << "c";
    std::filesystem::create_directory(dir.path() / "sub");
  }
  tarn_test::TempDir dir;
};

TEST_F(FindFilesTest, ListsEntriesWithDotsAndDirectoriesMarked) {
  DWORD error = 0;
  std::vector<std::string> names = list("*", &error);
  EXPECT_EQ(error, DWORD(ERROR_NO_MORE_FILES));
  // The dot entries carry the directory attribute too, so list marks them with "/" like sub.
  std::vector<std::string> expected = {"./", "../", "A.TXT", "b.txt", "c.inf", "sub/"};
  if (WINE_DIFFERS("Wine lists in the host's order; Windows (NTFS) by name")) {
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(names, expected);
}

TEST_F(FindFilesTest, MaskMatchesWithoutCase) {
  std::vector<std::string> names = list("*.txt");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(list("?.INF"), (std::vector<std::string>{"c.inf"}));
}

TEST_F(FindFilesTest, NothingFoundIsAnError) {
  DWORD error = 0;
  EXPECT_TRUE(list("*.sys", &error).empty());
  EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
  // Here the directory part is missing, which is a different error from a mask that matches
  // nothing.
  EXPECT_TRUE(list("missing\\*", &error).empty());
  EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
}

#if !defined(_WIN32)
TEST_F(FindFilesTest, ClosedListingIsAnInvalidHandle) {
  WIN32_FIND_DATAW data;
  wstring_t p = tarn_test::wide(dir.path() / "*");
  HANDLE h = FindFirstFileW(p.c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The refused CloseHandle leaves the search open, so the FindClose after it still succeeds.
  EXPECT_FALSE(CloseHandle(h));  // not a kernel object
  EXPECT_TRUE(FindClose(h));
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(h));
}
#endif

}  // namespace
