// CreateFileW, GetFileType, GetFileAttributesW, DeleteFileW, GetModuleFileNameW,
// SHCreateDirectoryExW and the C run-time's descriptors over file handles:
// the results and errors Windows gives, for files, UNC paths, root-relative
// paths and the device names every directory holds.
#include "platform/win32.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"
#include "tests/support/machine_fixture.h"

#if !defined(_WIN32)
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using tarn_test::wide;

// Checks the Win32 file calls against the host's file system: a test prepares entries with
// std::filesystem, makes the Win32 call, then compares its result, the last error and what is left
// on disk. The fixture gives each test a temporary directory, and its helpers turn a short name
// into a host path or a wide one. Error tests mostly run a table of cases, setting the last error
// before each call so that a stale value cannot pass. The tests for non-Windows hosts also look
// into the machine root, where the folders drive_c and drive_d hold the drives C: and D:.
class FilesTest : public tarn_test::MachineTest {
 protected:
  // Gives write permission back to whatever a test made read-only. This has to happen here, since
  // `dir` is a member and is destroyed only after TearDown has run.
  void TearDown() override {
    // Read-only entries would keep TempDir from removing them on Windows.
    std::error_code ec;
    // With `ec`, a directory that cannot be opened yields the end iterator, so the loop is skipped
    // instead of throwing.
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec); it != fs::recursive_directory_iterator(); ++it)
      tarn_test::make_writable(it->path());
    // The iterator visits only what lies below the directory, so the directory itself needs its
    // own call.
    tarn_test::make_writable(dir.path());
    tarn_test::MachineTest::TearDown();
  }

  fs::path path(const std::string& name) const { return dir.path() / name; }
  // On a POSIX host a backslash is an ordinary character to fs::path, so "a\\b" is one component
  // there. Checks of nested results on disk therefore join the parts with / instead.
  wstring_t wpath(const std::string& name) const { return wide(path(name)); }

  // Failure is INVALID_HANDLE_VALUE, not null, and the last error is left for the caller to read.
  // The caller closes the handle.
  HANDLE create(const wstring_t& name, DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  }

  // Whether the directory lists `name` (a device is in no listing, though
  // the file system library would call it existing on Windows).
  bool listed(const std::string& name) const {
    // Compares the names as the host stores them, so on a POSIX host the case must match too.
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() == fs::path(name)) return true;
    return false;
  }

  tarn_test::TempDir dir;
};

TEST_F(FilesTest, CreateAlwaysCreatesOrTruncates) {
  // CREATE_ALWAYS sets the last error on success as well: 1234 must become 0 for a new file and
  // ERROR_ALREADY_EXISTS for one that was there.
  SetLastError(1234);
  HANDLE h = create(wpath("f.bin"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);

  // Ten bytes go in, so the size of 0 at the end shows that the second open truncated the file.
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
  // The error tells which part is missing: "missing" lacks only the file and gives
  // ERROR_FILE_NOT_FOUND, while "missing\\f" lacks the folder and gives ERROR_PATH_NOT_FOUND. An
  // empty name counts as a missing path.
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
  // The comparison is exact: read-only is added to the archive attribute and does not replace it.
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
  // The handle is tested first, so a refused open goes on to the full checks under Wine too. The
  // handle is closed before GTEST_SKIP, which returns from the test.
  if (h != INVALID_HANDLE_VALUE && WINE_DIFFERS("run as root, Wine opens read-only files for writing")) {
    CloseHandle(h);
    GTEST_SKIP() << "Wine differs from Windows: run as root, Wine opens read-only files for writing";
  }
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // CREATE_ALWAYS would have emptied the file, so the old content shows that the refusal came
  // before any truncation.
  EXPECT_EQ(tarn_test::read_file(path("ro")), "keep");

  h = create(wpath("ro"), GENERIC_READ, OPEN_EXISTING);  // reading is fine
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST_F(FilesTest, Attributes) {
  fs::create_directory(path("dir"));
  tarn_test::write_file(path("file"), std::string("x"));
  EXPECT_EQ(GetFileAttributesW(wpath("dir").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  // A trailing backslash still names the directory.
  EXPECT_EQ(GetFileAttributesW(wpath("dir\\").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(wpath("file").c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
  struct Case {
    const char* what;
    wstring_t name;
    DWORD error;
  };
  // "file\\x" has a parent that exists but is no directory, which is reported like a missing
  // parent.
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
  // The first case relies on the deletion above: "f" is missing only because it has just been
  // removed.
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
  // The length leaves out the terminator. It must be below MAX_PATH before name[n] is read, or the
  // index would lie past the array.
  ASSERT_LT(n, DWORD(MAX_PATH));
  EXPECT_EQ(name[n], WCHAR(0));
  DWORD attributes = GetFileAttributesW(name);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  wstring_t text(name, n);
  // Ties the test to the name of its program: a test binary whose path lacks "emu_tests" fails
  // here.
  EXPECT_NE(text.find(WIDE("emu_tests")), wstring_t::npos);
  EXPECT_NE(text.rfind(WCHAR('\\')), wstring_t::npos);  // the directory ends at a backslash

  WCHAR small[5];
  SetLastError(0);
  // A short buffer makes the call return the buffer's own size, 5, and not the length that would
  // be needed. Only the last error tells this apart from a name that fits.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(FilesTest, CreateDirectoryLevels) {
  wstring_t deep = wpath("a\\b\\c");
  // One call makes all three levels. The same call again reports ERROR_ALREADY_EXISTS, so a caller
  // that only wants the directory to be there has to accept both results.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(path("a") / "b" / "c"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  // Only the last level is new here, and the trailing backslash adds no empty level after it.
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
  // The codes differ from those of CreateFileW: a quoted or empty name is ERROR_BAD_PATHNAME here,
  // but ERROR_INVALID_NAME or ERROR_PATH_NOT_FOUND there. A relative path is refused and not taken
  // from the working directory.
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
    // The function returns its error, and the last error must hold the same code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result)) << c.what;
  }
  // A null name stands outside the table because the table's strings cannot hold a null pointer.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_FALSE(fs::exists(path("q")));
}

TEST_F(FilesTest, CreateDirectoryTooLong) {
  SKIP_WHERE_WINE_DIFFERS("Wine creates directories past MAX_PATH - 12");
  // A directory must leave room for "\" and an 8.3 name within MAX_PATH.
  std::string base = path("").string();
  // Pads the path to 247 characters (260 - 13): a base of 30 gets 217 times 'x'. The temporary
  // directory's own path must therefore be shorter than 247. One more character, 248, is already
  // too long.
  std::string longest = base + std::string(MAX_PATH - 13 - base.size(), 'x');
  std::string too_long = longest + "y";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wide(too_long).c_str(), nullptr), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(fs::exists(too_long));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wide(longest).c_str(), nullptr), ERROR_SUCCESS);
}

TEST_F(FilesTest, StreamOverHandleWritesBytesAsGiven) {
  HANDLE h = create(wpath("crlf"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // _O_BINARY keeps the line ends as they are. In text mode each "\n" would gain a "\r", and the
  // three bytes written below would reach the disk as five.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  ASSERT_NE(fd, -1);
  FILE* stream = _fdopen(fd, "w");
  ASSERT_NE(stream, nullptr);
  std::fwrite("\r\n\n", 1, 3, stream);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(tarn_test::read_file(path("crlf")), std::string("\r\n\n"));
  // The descriptor took the handle over; closing the stream closed it.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, FileOnDiskHasTheDiskType) {
  tarn_test::write_file(path("f.txt"), std::string("x"));
  HANDLE h = create(wpath("f.txt"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
  CloseHandle(h);
}

// --- path forms: UNC paths and the devices every directory holds --------------

// The machine has no network: a UNC path is an unreachable network path,
// and nothing is made anywhere for it.
TEST_F(FilesTest, UncPathsAreUnreachable) {
  // Under Wine only the error codes go unchecked; the calls must still fail there.
  const bool wine = WINE_DIFFERS("Wine gives ERROR_PATH_NOT_FOUND or ERROR_BAD_DEV_TYPE for UNC paths");
  // Both spellings count as UNC, with backslashes and with forward slashes.
  for (const WCHAR* unc : {WIDE("\\\\tarn-no-server\\share\\x.txt"), WIDE("//tarn-no-server/share/x.txt")}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(unc, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    if (!wine) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    }
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(unc), INVALID_FILE_ATTRIBUTES);
    if (!wine) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    }
  }
  EXPECT_NE(SHCreateDirectoryExW(nullptr, WIDE("\\\\tarn-no-server\\share\\d"), nullptr), ERROR_SUCCESS);
  std::error_code ec;
  // A POSIX host would read "//tarn-no-server" as a folder in its own root, so this makes sure
  // that none was created there.
  EXPECT_FALSE(fs::exists("/tarn-no-server", ec));
}

// NUL takes and gives nothing, whatever its extension; the machine has no
// serial or parallel port; a device is no directory; names that merely
// start like one are files.
TEST_F(FilesTest, DeviceNamesAreDevicesInEveryDirectory) {
  const bool wine_has_ports = WINE_DIFFERS("Wine opens COM1 and AUX when the host has a serial port");
  struct Case {
    const char* name;
    DWORD error;  // of CreateFileW for writing; 0: it opens
    bool device;
  };
  // The part before the first dot decides, without regard to case or a trailing space: "nul.a.b"
  // and "nul " are both NUL. The whole part has to match, so "com1" is a port while "com0" and
  // "com10" are files, and "connect.inf" is not CON.
  const Case cases[] = {
      {"nul", 0, true},         {"NUL.txt", 0, true},       {"nul.a.b", 0, true},
      {"nul ", 0, true},        {"lpt1.inf", ERROR_FILE_NOT_FOUND, true}, {"prn", ERROR_FILE_NOT_FOUND, true},
      {"com1", ERROR_FILE_NOT_FOUND, true},  {"Aux.txt", ERROR_FILE_NOT_FOUND, true},
      {"com0", 0, false},       {"com10", 0, false},        {"nulx", 0, false},
      {"connect.inf", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool port = c.error != 0;
    SetLastError(0);
    HANDLE h = create(wpath(c.name), GENERIC_WRITE, CREATE_ALWAYS);
    // Among the ports the first letter picks "com1" and "Aux.txt", so "lpt1.inf" and "prn" stay
    // strict under Wine. The test is case-sensitive and depends on how the table spells the names.
    // "com0" and "com10" also start with 'c', but their error is 0, so `port` is false.
    if (port && wine_has_ports && (c.name[0] == 'c' || c.name[0] == 'A')) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } else if (c.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(CloseHandle(h));
    }
    if (!c.device) {
      // A name that only resembles a device must leave a real file under exactly that name.
      EXPECT_TRUE(fs::is_regular_file(path(c.name)));
      continue;
    }
    EXPECT_FALSE(listed(c.name));
    // A device has attributes in a directory that does not list it, even a port that could not be
    // opened just above.
    EXPECT_EQ(GetFileAttributesW(wpath(c.name).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(wpath(c.name).c_str()));
    if (!(port && wine_has_ports)) {
      // Deleting tells the two kinds apart: a port is not found, while NUL is there but cannot be
      // deleted.
      EXPECT_EQ(GetLastError(), port ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(ERROR_INVALID_PARAMETER));
    }
  }
  // The directory of a device must exist; a device is not one.
  SetLastError(0);
  // The folder is looked up before the device name counts, so NUL in a missing folder fails like a
  // file would.
  EXPECT_EQ(create(wpath("missing\\nul"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(wpath("missing\\nul").c_str()), INVALID_FILE_ATTRIBUTES);
  SetLastError(0);
  EXPECT_EQ(create(wpath("nul.inf\\x.txt"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wpath("nul\\sub").c_str(), nullptr), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, FullPathOfADeviceIsTheDevice) {
  WCHAR full[MAX_PATH];
  for (const char* name : {"con.inf", "CON", "nul.a.b", "lpt1"}) {
    ASSERT_GT(GetFullPathNameW(wpath(name).c_str(), MAX_PATH, full, nullptr), 0u) << name;
    std::string device(name);
    // The folder and all from the first dot on are dropped, and the case is kept: "con.inf"
    // becomes \\.\con. "CON" has no dot, so find gives npos and substr keeps the whole name.
    device = device.substr(0, device.find('.'));
    EXPECT_EQ(wstring_t(full), wide("\\\\.\\" + device)) << name;
  }
}

// CON is the console, one direction at a time (Windows refuses both).
TEST_F(FilesTest, ConIsTheConsole) {
  SKIP_WHERE_WINE_DIFFERS("headless, Wine has no console to open for CON");
  HANDLE out = create(wpath("con.inf"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(out));
  EXPECT_FALSE(listed("con.inf"));
  SetLastError(0);
  EXPECT_EQ(create(wpath("CON"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

#if !defined(_WIN32)

// A host FIFO stands for a pipe: it opens at once, with nobody at the other
// end, and shows as one. A host socket file opens as nothing, as Windows'
// own socket files do.
TEST_F(FilesTest, FifosAndSocketsAreNoDiskFiles) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A plain POSIX open of a FIFO for reading waits for a writer. None ever comes here, so an open
  // that waited would hang the test.
  HANDLE h = create(wpath("fifo"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FILE_TYPE_UNKNOWN can be a valid answer or a failure, and only the last error tells which.
  // That is why success has to reset 1234 to NO_ERROR.
  SetLastError(1234);
  EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_PIPE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  CloseHandle(h);
  SetLastError(0);
  EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = path("socket").string();
  // sun_path is a small fixed array. The strict comparison leaves room for the terminator, which
  // memcpy does not copy and the zeroed structure supplies.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  // The result is kept and checked after the close, so a failed bind does not leak the descriptor.
  // The socket's file stays on disk once the descriptor is closed.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(bound, 0);
  EXPECT_EQ(create(wpath("socket"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
}

// A root-relative path lies on the current drive: the drive of the machine
// that holds the working directory, else the host's file system (where the
// product's host paths, written with backslashes, must stay).
TEST_F(FilesTest, RootRelativePathsLieOnTheCurrentDrive) {
  const fs::path on_d = machine_root() / "drive_d" / "work";
  fs::create_directories(on_d);
  const fs::path saved = fs::current_path();
  // The working directory belongs to the whole process. Until it is restored the results are only
  // collected, because an ASSERT that fails in between would return and leave later tests in
  // drive_d.
  fs::current_path(on_d);
  HANDLE h = create(WIDE("\\tarn-root-relative.txt"), GENERIC_WRITE, CREATE_NEW);
  // Read at once, since the calls that follow may change the last error.
  DWORD error = GetLastError();
  const int made = SHCreateDirectoryExW(nullptr, WIDE("\\pkg\\sub"), nullptr);
  WCHAR full[MAX_PATH] = {};
  // The ".." is resolved in the text alone: no folder "\\a" was made, and the result is still
  // D:\pkg.
  GetFullPathNameW(WIDE("\\a\\..\\pkg"), MAX_PATH, full, nullptr);
  fs::current_path(saved);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << error;
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(machine_root() / "drive_d" / "tarn-root-relative.txt"));
  EXPECT_FALSE(fs::exists("/tarn-root-relative.txt"));
  EXPECT_EQ(made, ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(machine_root() / "drive_d" / "pkg" / "sub"));
  EXPECT_EQ(wstring_t(full), wstring_t(WIDE("D:\\pkg")));

  // Outside the machine's drives, "\tmp\x" is the host's /tmp/x.
  std::string windows_form = dir.path().string();
  // This part has to come after the working directory is restored. While that was in drive_d, the
  // same text would have named a path on D:.
  for (char& c : windows_form)
    if (c == '/') c = '\\';
  EXPECT_EQ(GetFileAttributesW(wide(windows_form).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(FilesTest, LongPrefixNamesDevicesAsFiles) {
  HANDLE h = create(WIDE("\\\\?\\C:\\nul.txt"), GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::is_regular_file(machine_root() / "drive_c" / "nul.txt"));
  SetLastError(0);
  EXPECT_EQ(create(WIDE("\\\\?\\UNC\\server\\share\\x"), GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
}

// Names on a drive compare without regard to case: an existing folder or
// file is found whatever case the caller writes, and a new file goes into
// the existing folder under the name it was given.
TEST_F(FilesTest, DrivePathsIgnoreCase) {
  const fs::path inf = machine_root() / "drive_c" / "Windows" / "INF";
  fs::create_directories(inf);
  tarn_test::write_file(inf / "Setup.Log", std::string("x"));
  HANDLE h = create(WIDE("c:\\windows\\inf\\SETUP.LOG"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = create(WIDE("C:\\WINDOWS\\inf\\New.txt"), GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // On a case-sensitive host this shows that the file went into the existing INF folder, not into
  // a second one called "inf", and kept its spelling.
  EXPECT_TRUE(fs::is_regular_file(inf / "New.txt"));
  // "new.TXT" is the New.txt made above, so CREATE_NEW must refuse it even where the host would
  // allow both names side by side.
  EXPECT_EQ(create(WIDE("C:\\windows\\INF\\new.TXT"), GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(GetFileAttributesW(WIDE("c:\\windows\\inf\\missing\\x")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, DrivePathsLieInTheMachineRoot) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, WIDE("C:\\Users\\user\\x"), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(machine_root() / "drive_c" / "Users" / "user" / "x"));
  // Forward slashes work in a drive path as well, and reach the folder made with backslashes
  // above.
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
  // The file has to be written before the folder loses its write bit.
  tarn_test::write_file(path("locked") / "f", std::string("x"));
  tarn_test::make_read_only(path("locked"));
  // The host lets root write regardless of the mode bits, so under root a failed system call
  // cannot be what brings the refusal.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wpath("locked\\a\\b").c_str(), nullptr), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(create(wpath("locked\\new"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The file itself is writable; it is the folder's missing write bit that forbids the deletion.
  EXPECT_FALSE(DeleteFileW(wpath("locked\\f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, InjectedFaults) {
  // Each entry maps a function's name to the error it must fail with, though both calls below have
  // arguments that would otherwise work. CreateFileW shows the error as the last error,
  // SHCreateDirectoryExW as its result.
  configure({{"faults", {{"CreateFileW", ERROR_SHARING_VIOLATION}, {"SHCreateDirectoryExW", ERROR_CANCELLED}}}});
  EXPECT_EQ(create(wpath("f"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, wpath("d").c_str(), nullptr), ERROR_CANCELLED);
}

#endif

}  // namespace
