// GetSid, check_dir and fopen_as_userU: what they create, what they refuse,
// and their messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/wine.h"
#include "libtarn/core/text.h"
#include "libtarn/libtarn.h"
#include "libtarn/package/user_files.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

using tarn_test::utf8;

using tarn_test::read_file;
using tarn_test::write_file;

// Adds or removes the owner's write permission and leaves the other bits alone. Errors land in ec
// and are dropped, so TearDown can call this on whatever it finds.
void set_writable(const fs::path& p, bool writable) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_write, writable ? fs::perm_options::add : fs::perm_options::remove, ec);
}

// before + text + after (appended: GCC 12 warns falsely on "literal" + string + "literal")
std::string wrap(const char* before, const std::string& text, const char* after) {
  std::string out(before);
  out += text;
  out += after;
  return out;
}

// The error line `function` writes for `text`.
std::string error_line(const char* function, const std::string& text) {
  return std::string("libtarn:error [") + function + "] " + text + "\n";
}

// Tests build Windows-style paths with at(), pass them to check_dir through check() or straight to
// fopen_as_userU, then look at the result with std::filesystem.
class UserFilesTest : public tarn_test::MachineTest {
 protected:
  // Some tests leave a file or directory without write permission, which can stop the tree from
  // being deleted. The permission is given back here, before the base class cleans up.
  void TearDown() override {
    std::error_code ec;
    // If the directory cannot be opened, the iterator equals the end iterator and the loop body
    // does not run.
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec); it != fs::recursive_directory_iterator(); ++it)
      set_writable(it->path(), true);
    tarn_test::MachineTest::TearDown();
  }

  // check_dir's result, with what it wrote on standard error in `err`.
  int check(const std::string& path, std::string* err) {
    // Google Test allows one capture of standard error at a time, so a test must not be capturing
    // already when it calls check().
    testing::internal::CaptureStderr();
    int r = check_dir(path.c_str());
    *err = testing::internal::GetCapturedStderr();
    return r;
  }

  // On a POSIX host std::filesystem takes a backslash as an ordinary character of a name. Strings
  // such as "a\\b\\c" are therefore for the tested functions, while expectations join the levels
  // with the / operator.
  std::string at(const std::string& relative) const { return utf8(dir.path() / relative); }

  // Lives until the fixture is destroyed, which is after TearDown, so the files are still there
  // when their permissions are restored.
  tarn_test::TempDir dir;
};

// Runs the body with the working directory set to `where`.
class working_directory {
 public:
  // The initialiser reads the old directory before the body changes it; the other way round the
  // old one would be lost.
  explicit working_directory(const fs::path& where) : saved_(fs::current_path()) { fs::current_path(where); }
  // The working directory belongs to the whole process. Restoring it in a destructor also covers a
  // body that returns early, and it happens before TearDown because the object is local to the
  // test.
  ~working_directory() { fs::current_path(saved_); }
  // A copy would restore the directory a second time, at the end of its own life, so copying is
  // ruled out.
  working_directory(const working_directory&) = delete;
  working_directory& operator=(const working_directory&) = delete;

 private:
  fs::path saved_;
};

TEST_F(UserFilesTest, SidOfTheTokenUser) {
  // The caller owns the SID and releases it with LocalFree once the text has been compared.
  PSID sid = GetSid();
  ASSERT_NE(sid, nullptr);
  EXPECT_TRUE(IsValidSid(sid));
  char* text = nullptr;
  // On success this allocates the string with LocalAlloc, hence the separate LocalFree for text.
  ASSERT_TRUE(ConvertSidToStringSidA(sid, &text));
#if !defined(_WIN32)
  EXPECT_STREQ(text, "S-1-5-21-1004336348-1177238915-682003330-1001");  // the default machine's user
#endif
  LocalFree(text);
  LocalFree(sid);
}

TEST_F(UserFilesTest, CheckDir) {
  fs::create_directory(dir.path() / "present");
  write_file(dir.path() / "file", "x");
  struct Case {
    const char* what;
    std::string path;
    int result;
    std::string err;
    fs::path created;
  };
  // The cases share one directory and run in order. The second passes the first path again inside
  // double quotes and must give the same result and no message. The last needs three directories
  // made by one call.
  const Case cases[] = {
      {"existing directory", at("present"), TARN_SUCCESS, "", dir.path() / "present"},
      {"existing directory, quoted", wrap("\"", at("present"), "\""), TARN_SUCCESS, "", {}},
      {"a file", at("file"), TARN_ERR_ACCESS, error_line("check_dir", wrap("'", at("file"), "' is a file, not a directory")),
       {}},
      {"three missing levels", at("a\\b\\c"), TARN_SUCCESS, "", dir.path() / "a" / "b" / "c"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(check(c.path, &err), c.result) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    // An empty path marks a case with no directory to look for, such as the one that passes a
    // file.
    if (!c.created.empty()) {
      EXPECT_TRUE(fs::is_directory(c.created)) << c.what;
    }
  }
}

// A relative path is tested under the working directory and created there
// too, where the extraction and the INF then go (not under the program's
// directory).
TEST_F(UserFilesTest, RelativePathIsCreatedUnderTheWorkingDirectory) {
  working_directory cwd(dir.path());
  std::string err;
  EXPECT_EQ(check("usb_driver", &err), TARN_SUCCESS);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::is_directory(dir.path() / "usb_driver"));
  // The nested path has two missing levels, so both must be made under the working directory, not
  // just the last one.
  EXPECT_EQ(check("nested\\one", &err), TARN_SUCCESS);
  EXPECT_TRUE(fs::is_directory(dir.path() / "nested" / "one"));
  EXPECT_EQ(check("usb_driver", &err), TARN_SUCCESS);  // now it exists
}

TEST_F(UserFilesTest, TooLongPathsAreRefused) {
  SKIP_WHERE_WINE_DIFFERS("Wine creates directories past MAX_PATH - 12");
  // Windows limits a new directory's path to fewer than 248 characters (MAX_PATH - 12). A
  // 250-character name passes that by itself, however short the temporary directory's path is, yet
  // stays below the 255 allowed for one name.
  std::string absolute = at(std::string(250, 'x'));
  std::string err;
  EXPECT_EQ(check(absolute, &err), TARN_ERR_INVALID_PARAM);
  EXPECT_EQ(err, error_line("check_dir", wrap("Directory name '", absolute, "' is too long")));
  EXPECT_FALSE(fs::exists(absolute));
}

TEST_F(UserFilesTest, TooLongRelativePathIsRefusedUncut) {
  working_directory cwd(dir.path());
  // The lengths add up to 120 + 1 + 120 + 1 + 30 = 272, over MAX_PATH (260), although each level
  // on its own is a valid name. The message must quote all 272 characters.
  std::string relative = std::string(120, 'r') + "\\" + std::string(120, 's') + "\\" + std::string(30, 't');
  std::string err;
  EXPECT_EQ(check(relative, &err), TARN_ERR_INVALID_PARAM);
  EXPECT_EQ(err, error_line("check_dir", wrap("Directory name '", relative, "' is too long")));
  // The first level would fit, so a creation that went level by level before checking the length
  // would leave it behind.
  EXPECT_FALSE(fs::exists(dir.path() / std::string(120, 'r')));
}

TEST_F(UserFilesTest, OpenForWritingOnly) {
  std::string path = at("f.txt");
  struct Case {
    const char* what;
    const char* path;
    const char* mode;
  };
  const Case refused[] = {
      {"no path", nullptr, "w"}, {"no mode", path.c_str(), nullptr}, {"empty mode", path.c_str(), ""},
      {"read only", path.c_str(), "r"}, {"binary read", path.c_str(), "rb"},
  };
  // A refusal is a null stream with nothing on standard error. The file must not appear either:
  // since the cases share one path, a file made by one would also show in those after it.
  for (const Case& c : refused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fopen_as_userU(c.path, c.mode), nullptr) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_FALSE(fs::exists(path)) << c.what;
  }
}

TEST_F(UserFilesTest, StreamTruncatesAndWritesBytesAsGiven) {
  fs::path p = dir.path() / "f.txt";
  write_file(p, "old contents, longer than the new ones");
  FILE* f = fopen_as_userU(utf8(p).c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Read while f is still open and before anything is written, so the emptying belongs to the
  // opening and not to the close.
  EXPECT_EQ(read_file(p), "");  // emptied at once
  // A text-mode stream on Windows would turn each "\n" into "\r\n", giving "\r\r\na\r\n". The four
  // bytes expected below show that this stream is binary although the mode has no "b".
  std::fwrite("\r\n", 1, 2, f);
  std::fputs("a\n", f);  // no newline translation either
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read_file(p), std::string("\r\na\n"));
}

TEST_F(UserFilesTest, UpdateModeOverWriteOnlyFile) {
  fs::path p = dir.path() / "u.bin";
  FILE* f = fopen_as_userU(utf8(p).c_str(), "w+b");  // no "r": the file is opened for writing only
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite("ab", 1, 2, f), 2u);
  // fwrite may only have filled the stream's buffer. A zero from fclose shows that the bytes were
  // accepted by the file.
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read_file(p), "ab");
}

TEST_F(UserFilesTest, ReadOnlyFileIsNotReplaced) {
  fs::path p = dir.path() / "ro.txt";
  write_file(p, "keep");
  set_writable(p, false);
  // Clears any earlier error, so the code checked below must come from this call.
  SetLastError(0);
  FILE* f = fopen_as_userU(utf8(p).c_str(), "w");
  // The second operand is evaluated only when a stream came back. The stream is closed before the
  // skip because GTEST_SKIP returns from the test body.
  if (f && WINE_DIFFERS("run as root, Wine opens read-only files for writing")) {
    std::fclose(f);
    GTEST_SKIP() << "Wine differs from Windows: run as root, Wine opens read-only files for writing";
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // left for the caller's message
  EXPECT_EQ(read_file(p), "keep");
}

TEST_F(UserFilesTest, MissingDirectoryLeavesPathNotFound) {
  SetLastError(0);
  // Unlike check_dir, fopen_as_userU does not make missing directories. The error says that the
  // path was not found, which differs from a missing file in an existing directory.
  EXPECT_EQ(fopen_as_userU(at("missing\\f.txt").c_str(), "w"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

#if !defined(_WIN32)

TEST_F(UserFilesTest, UnwritableParentIsReported) {
  fs::create_directory(dir.path() / "locked");
  set_writable(dir.path() / "locked", false);
  std::string path = at("locked\\sub");
  // The reason is built with windows_error_text here too, so the test does not depend on the
  // wording of the system's message.
  std::string expected = error_line(
      "check_dir", "Unable to create directory '" + path + "' (" + windows_error_text(ERROR_ACCESS_DENIED) + ")");
  std::string err;
  EXPECT_EQ(check(path, &err), TARN_ERR_ACCESS);
  EXPECT_EQ(err, expected);
}

TEST_F(UserFilesTest, UnreadableAttributesAreReported) {
  // Makes the attribute query fail with access denied rather than "not found", so check_dir must
  // report the failure instead of taking the directory as missing and creating it.
  configure({{"faults", {{"GetFileAttributesW", ERROR_ACCESS_DENIED}}}});
  std::string expected =
      error_line("check_dir", std::string("Unable to read file attributes ") + windows_error_text(ERROR_ACCESS_DENIED));
  std::string err;
  EXPECT_EQ(check(at("x"), &err), TARN_ERR_ACCESS);
  EXPECT_EQ(err, expected);
}

TEST_F(UserFilesTest, WindowsPathsLieOnTheMachine) {
  std::string err;
  EXPECT_EQ(check("C:\\Users\\user\\AppData\\Local\\Temp", &err), TARN_SUCCESS);
  EXPECT_TRUE(fs::is_directory(machine_root() / "drive_c" / "Users" / "user" / "AppData" / "Local" / "Temp"));
}

// Without the user's SID the creation goes on with default security.
TEST_F(UserFilesTest, SidFailuresFallBackToDefaultSecurity) {
  struct Case {
    const char* fault;
    std::string message;
  };
  const std::string denied = windows_error_text(ERROR_ACCESS_DENIED);
  const Case cases[] = {
      {"OpenProcessToken", "OpenProcessToken failed: " + denied},
      {"GetTokenInformation", "GetTokenInformation (pre) failed: " + denied},
      {"ConvertSidToStringSidA", "Unable to convert SID to string: " + denied},
      {"ConvertStringSidToSidA", "Unable to convert string back to SID: " + denied},
  };
  // Gives each case a fresh name, d0 to d3, so check_dir has a directory to create and therefore
  // needs the security descriptor.
  int n = 0;
  for (const Case& c : cases) {
    configure({{"faults", {{c.fault, ERROR_ACCESS_DENIED}}}});
    std::string name = "d" + std::to_string(n++);
    // Two lines are expected in this order: GetSid names the call that failed, then check_dir says
    // it goes on without the descriptor. Both end with the same error text, so the code must
    // survive GetSid's own logging.
    std::string expected = error_line("GetSid", c.message) +
                           error_line("check_dir", std::string("Could not set security descriptor: ") + denied);
    std::string err;
    EXPECT_EQ(check(at(name), &err), TARN_SUCCESS) << c.fault;
    EXPECT_EQ(err, expected) << c.fault;
    EXPECT_TRUE(fs::is_directory(dir.path() / name)) << c.fault;

    testing::internal::CaptureStderr();
    FILE* f = fopen_as_userU(at(name + ".txt").c_str(), "w");
    std::string file_err = testing::internal::GetCapturedStderr();
    EXPECT_NE(f, nullptr) << c.fault;
    // The check above does not end the test, so the loop still reaches the call that clears the
    // fault.
    if (f) std::fclose(f);
    EXPECT_NE(file_err.find("libtarn:error [fopen_as_userU] Could not set security descriptor: "), std::string::npos)
        << file_err;
    // Removes the fault so that the next case runs with its own and no other.
    configure({{"faults", nullptr}});
  }
}

#endif

}  // namespace
