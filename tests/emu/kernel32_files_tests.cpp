// CreateFileW, GetFileAttributesW, DeleteFileW, GetModuleFileNameW,
// SHCreateDirectoryExW and the C run-time's descriptors over file handles:
// the results and errors Windows gives.
#include "platform/win32.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn_test::wide;

// Runs the Win32 file calls against a temporary directory and compares their results and last
// errors with those Windows gives, while std::filesystem and the support helpers prepare and
// inspect the same entries independently. Each test has its own directory, in which path names an
// entry for the host side and wpath the same entry for the API side. Many tests walk a table of
// failing cases, setting the last error to 0 before each call so that an old code cannot pass for
// a new one. TearDown undoes read-only marks before the directory is removed. The closing tests
// cover what only the emulated machine has: its drive root, unwritable host directories and
// injected faults.
class FilesTest : public tarn_test::MachineTest {
 protected:
  // Runs before the fixture's members are destroyed, so the entries are writable by the time dir
  // removes them. Tests can therefore leave read-only files and directories behind.
  void TearDown() override {
    // Read-only entries would keep TempDir from removing them on Windows.
    std::error_code ec;
    // If the directory cannot be opened, ec takes the error and the iterator equals the end, so
    // the loop is skipped instead of throwing.
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec); it != fs::recursive_directory_iterator(); ++it)
      tarn_test::make_writable(it->path());
    tarn_test::make_writable(dir.path());
    tarn_test::MachineTest::TearDown();
  }

  fs::path path(const std::string& name) const { return dir.path() / name; }
  // Names may hold backslashes, which fs::path on a POSIX host takes as ordinary characters.
  // Checks on the host side therefore join the levels with "/" instead, as in path("a") / "b".
  wstring_t wpath(const std::string& name) const { return wide(path(name)); }

  // The caller owns the returned handle and has to close it. A failure comes back as
  // INVALID_HANDLE_VALUE, not null.
  HANDLE create(const wstring_t& name, DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  }

  tarn_test::TempDir dir;
};

TEST_F(FilesTest, CreateAlwaysCreatesOrTruncates) {
  // CREATE_ALWAYS sets the last error even when it succeeds: 0 for a new file,
  // ERROR_ALREADY_EXISTS for one it replaced. The odd starting value 1234 shows that the call
  // really wrote the 0.
  SetLastError(1234);
  HANDLE h = create(wpath("f.bin"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);

  tarn_test::write_file(path("f.bin"), std::string("some bytes"));
  SetLastError(1234);
  h = create(wpath("f.bin"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_EQ(fs::file_size(path("f.bin")), 0u);
}

TEST_F(FilesTest, CreateFailures) {
  fs::create_directory(path("dir"));
  tarn_test::write_file(path("present"), std::string("x"));
  struct Case {
    const char* what;
    wstring_t name;
    DWORD access, disposition, error;
  };
  // A missing last component gives ERROR_FILE_NOT_FOUND and a missing parent ERROR_PATH_NOT_FOUND.
  // The quoted name fails as a name, because a quotation mark is not allowed in Windows file
  // names.
  const Case cases[] = {
      {"missing file", wpath("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"missing directory", wpath("missing\\f"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"directory", wpath("dir"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"existing, CREATE_NEW", wpath("present"), GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"quoted name", wide(tarn_test::quoted(path("q"))), GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
      {"empty name", wstring_t(), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(create(c.name, c.access, c.disposition), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST_F(FilesTest, ReadOnlyFileCannotBeDeleted) {
  tarn_test::write_file(path("ro"), std::string("keep"));
  tarn_test::make_read_only(path("ro"));
  // The whole mask is compared, so an extra attribute would fail the test as much as a missing
  // one.
  EXPECT_EQ(GetFileAttributesW(wpath("ro").c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(wpath("ro").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::exists(path("ro")));
}

TEST_F(FilesTest, ReadOnlyFileCannotBeOpenedForWriting) {
  tarn_test::write_file(path("ro"), std::string("keep"));
  tarn_test::make_read_only(path("ro"));
  SetLastError(0);
  HANDLE h = create(wpath("ro"), GENERIC_WRITE, CREATE_ALWAYS);
  // WINE_DIFFERS is consulted only when the open unexpectedly succeeded. The handle is closed
  // first, because GTEST_SKIP leaves the test at once.
  if (h != INVALID_HANDLE_VALUE && WINE_DIFFERS("run as root, Wine opens read-only files for writing")) {
    CloseHandle(h);
    GTEST_SKIP() << "Wine differs from Windows: run as root, Wine opens read-only files for writing";
  }
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refusal has to come before truncation: CREATE_ALWAYS must not empty a file it may not
  // write.
  EXPECT_EQ(tarn_test::read_file(path("ro")), "keep");

  h = create(wpath("ro"), GENERIC_READ, OPEN_EXISTING);  // reading is fine
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST_F(FilesTest, Attributes) {
  fs::create_directory(path("dir"));
  tarn_test::write_file(path("file"), std::string("x"));
  EXPECT_EQ(GetFileAttributesW(wpath("dir").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  // A trailing separator is accepted on a directory and changes nothing in the result.
  EXPECT_EQ(GetFileAttributesW(wpath("dir\\").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(wpath("file").c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
  struct Case {
    const char* what;
    wstring_t name;
    DWORD error;
  };
  // "Below a file" has an existing parent that is no directory, which counts as a bad path rather
  // than a missing file.
  const Case cases[] = {
      {"missing", wpath("missing"), ERROR_FILE_NOT_FOUND},
      {"missing parent", wpath("missing\\x"), ERROR_PATH_NOT_FOUND},
      {"below a file", wpath("file\\x"), ERROR_PATH_NOT_FOUND},
      {"quoted", wide(tarn_test::quoted(path("dir"))), ERROR_INVALID_NAME},
      {"empty", wstring_t(), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(c.name.c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST_F(FilesTest, DeletingFiles) {
  tarn_test::write_file(path("f"), std::string("x"));
  fs::create_directory(path("dir"));
  SetLastError(1234);
  EXPECT_TRUE(DeleteFileW(wpath("f").c_str()));
  EXPECT_EQ(GetLastError(), 1234u);  // success leaves the last error alone
  EXPECT_FALSE(fs::exists(path("f")));
  struct Case {
    const char* what;
    wstring_t name;
    DWORD error;
  };
  // The "missing" case reuses f, which the successful call above has just deleted, so the order
  // matters.
  const Case cases[] = {
      {"missing", wpath("f"), ERROR_FILE_NOT_FOUND},
      {"missing parent", wpath("missing\\f"), ERROR_PATH_NOT_FOUND},
      {"directory", wpath("dir"), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(c.name.c_str())) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(path("dir")));
}

TEST_F(FilesTest, ModuleFileNameIsTheProgram) {
  WCHAR name[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
  ASSERT_GT(n, 0u);
  // A result equal to the buffer size would mean a cut name, as the 5-unit buffer below shows, so
  // only a smaller n is the full length.
  ASSERT_LT(n, DWORD(MAX_PATH));
  EXPECT_EQ(name[n], WCHAR(0));
  DWORD attributes = GetFileAttributesW(name);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  wstring_t text(name, n);
  EXPECT_NE(text.find(WIDE("emu_tests")), wstring_t::npos);
  EXPECT_NE(text.rfind(WCHAR('\\')), wstring_t::npos);  // the directory ends at a backslash

  WCHAR small[5];
  SetLastError(0);
  // A cut name returns the buffer size itself, not the needed length, so a caller has to enlarge
  // the buffer and try again.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(FilesTest, CreateDirectoryLevels) {
  wstring_t deep = wpath("a\\b\\c");
  // One call creates all missing levels, here a, b and c.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(path("a") / "b" / "c"));
  // An existing directory is reported as ERROR_ALREADY_EXISTS rather than success, so callers that
  // only need it to exist have to accept both results.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wpath("a\\b\\d\\").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(path("a") / "b" / "d"));
}

TEST_F(FilesTest, CreateDirectoryErrors) {
  tarn_test::write_file(path("file"), std::string("x"));
  struct Case {
    const char* what;
    wstring_t name;
    int result;
  };
  // Relative, quoted and empty names are refused as not fully qualified, before any check of
  // single characters. The wildcard sits in an absolute path and gets ERROR_INVALID_NAME instead.
  const Case cases[] = {
      {"a file of that name", wpath("file"), ERROR_ALREADY_EXISTS},
      {"below a file", wpath("file\\sub"), ERROR_PATH_NOT_FOUND},
      {"relative", WIDE("rel\\x"), ERROR_BAD_PATHNAME},
      {"quoted", wide(tarn_test::quoted(path("q"))), ERROR_BAD_PATHNAME},
      {"empty", wstring_t(), ERROR_BAD_PATHNAME},
      {"wildcard", wpath("st*r"), ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.name.c_str(), nullptr), c.result) << c.what;
    // The function returns its code directly and also leaves it as the last error; both are
    // checked.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result)) << c.what;
  }
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_FALSE(fs::exists(path("q")));
}

TEST_F(FilesTest, CreateDirectoryTooLong) {
  SKIP_WHERE_WINE_DIFFERS("Wine creates directories past MAX_PATH - 12");
  // A directory must leave room for "\" and an 8.3 name within MAX_PATH.
  std::string base = path("").string();
  // With MAX_PATH at 260 the longest path allowed is 247 characters, and one more is refused. base
  // has to be shorter than that, because the subtraction is unsigned and would wrap.
  std::string longest = base + std::string(MAX_PATH - 13 - base.size(), 'x');
  std::string too_long = longest + "y";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wide(too_long).c_str(), nullptr), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(fs::exists(too_long));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wide(longest).c_str(), nullptr), ERROR_SUCCESS);
}

TEST_F(FilesTest, StreamOverHandleWritesBytesAsGiven) {
  HANDLE h = create(wpath("crlf"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The descriptor carries _O_BINARY, since the stream is opened with plain "w". In text mode each
  // "\n" would gain a "\r", and the three bytes would become five.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  ASSERT_NE(fd, -1);
  FILE* stream = _fdopen(fd, "w");
  ASSERT_NE(stream, nullptr);
  std::fwrite("\r\n\n", 1, 3, stream);
  // Closing also flushes the buffered bytes, so it has to come before the file is read.
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(tarn_test::read_file(path("crlf")), std::string("\r\n\n"));
  // The descriptor took the handle over; closing the stream closed it.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

#if !defined(_WIN32)

TEST_F(FilesTest, DrivePathsLieInTheMachineRoot) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, WIDE("C:\\Users\\user\\x"), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(machine_root() / "drive_c" / "Users" / "user" / "x"));
  // Forward slashes work as separators in drive paths, and the file lands in the directory created
  // just above.
  HANDLE h = CreateFileW(WIDE("C:/Users/user/x/f.txt"), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(machine_root() / "drive_c" / "Users" / "user" / "x" / "f.txt"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, WIDE("Q:\\x"), nullptr), ERROR_PATH_NOT_FOUND);  // no such drive
}

// A host directory without its write bit stands for one the user may not
// write to, whoever runs the tests.
TEST_F(FilesTest, UnwritableDirectoryDeniesCreation) {
  fs::create_directory(path("locked"));
  tarn_test::write_file(path("locked") / "f", std::string("x"));
  tarn_test::make_read_only(path("locked"));
  // Neither a nor b exists, so the refusal comes at the first level to be created.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wpath("locked\\a\\b").c_str(), nullptr), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(create(wpath("locked\\new"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The file itself is writable; it is the missing write bit on its directory that forbids the
  // deletion.
  EXPECT_FALSE(DeleteFileW(wpath("locked\\f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, InjectedFaults) {
  // Each fault names a function and the error it fails with. CreateFileW reports it through the
  // last error, SHCreateDirectoryExW as its return value.
  configure({{"faults", {{"CreateFileW", ERROR_SHARING_VIOLATION}, {"SHCreateDirectoryExW", ERROR_CANCELLED}}}});
  EXPECT_EQ(create(wpath("f"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wpath("d").c_str(), nullptr), ERROR_CANCELLED);
}

#endif

}  // namespace
