// SetFilePointer and GetFileSize on file handles, and GetSystemDirectoryA:
// the results and errors Windows gives.
#include "platform/win32.h"

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks where seeks on a file handle land, what size it reports, and how the system directory's
// path is returned. The fixture writes a test's bytes to log.txt in its own temporary directory
// and hands back a read-only handle, which the test closes. The expected positions follow from one
// another, so the order of the seeks within a test matters.
class FilePositionTest : public tarn_test::MachineTest {
 protected:
  HANDLE open_file(const std::string& content) {
    fs::path p = dir.path() / "log.txt";
    tarn_test::write_file(p, content);
    return CreateFileW(tarn_test::wide(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  tarn_test::TempDir dir;
};

TEST_F(FilePositionTest, MovesFromEachOriginAndReportsTheSize) {
  HANDLE h = open_file("0123456789");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A nonzero start shows that the high half is really written: 10 bytes must turn it into 0.
  DWORD high = 0xDEADBEEF;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 10u);
  // Counts from the position the line above left: 10 - 4 = 6.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  EXPECT_EQ(SetFilePointer(h, 20, nullptr, FILE_BEGIN), 20u);  // past the end is allowed
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  LONG high_move = 0;
  EXPECT_EQ(SetFilePointer(h, 5, &high_move, FILE_BEGIN), 5u);
  EXPECT_EQ(high_move, 0);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FilePositionTest, ABeforeTheStartMoveFailsAndKeepsThePosition) {
  HANDLE h = open_file("abc");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  SetLastError(0xDEADBEEF);
  // From 2 this would land at -1. The zero move below only reads the position, which is still 2.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 131u);  // ERROR_NEGATIVE_SEEK
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 2u);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FilePositionTest, AWrongHandleFails) {
  // A mutex is a live handle of the wrong kind, so the error comes from its type.
  HANDLE event = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  SetLastError(0xDEADBEEF);
  EXPECT_EQ(GetFileSize(event, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  SetLastError(0xDEADBEEF);
  EXPECT_EQ(SetFilePointer(event, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(event));
}

TEST(SystemDirectoryTest, IsSystem32OfTheWindowsDirectoryAndAsksForRoom) {
  char directory[MAX_PATH];
  UINT length = GetSystemDirectoryA(directory, sizeof(directory));
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof(directory));
  std::string text(directory, length);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(text, "c:\\windows\\system32");
  char small[4];
  // On success the length leaves out the terminator; with too little room it includes it: 19
  // characters, so 20.
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof(small)), length + 1);
}

}  // namespace
