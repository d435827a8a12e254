// Payload extraction: the package tree it writes, rewriting it, the length
// rule at its edges, and the failures it reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "libtarn/core/text.h"
#include "libtarn/package/extract.h"
#include "libtarn/package/resource_table.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"
#include "tests/unit/package_test_support.h"

namespace fs = std::filesystem;

namespace {

using package_test::capture;
using package_test::embedded_sources;
using package_test::read_file;
using package_test::utf8;
using package_test::write_file;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Where entry `r` lands under `root`: "license\libusb0" is two levels.
fs::path extracted(const fs::path& root, const resource& r) {
  // Splits the subdirectory at its backslashes by hand, because outside Windows a backslash is an
  // ordinary file name character. For "license\libusb0" one pass appends "license", erases 8
  // characters and leaves "libusb0" for the last step.
  fs::path p = root;
  std::string subdir = r.subdir;
  for (std::size_t at; (at = subdir.find('\\')) != std::string::npos;) {
    p /= subdir.substr(0, at);
    subdir.erase(0, at + 1);
  }
  // A subdirectory of "." means the file sits directly in the destination, so nothing is appended.
  if (subdir != ".") p /= subdir;
  return p / r.name;
}

// Every regular file below `root`, by path relative to it ("/"-separated).
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).generic_string());
  }
  return files;
}

class Extraction : public tarn_test::MachineTest {
 protected:
  // A destination path of exactly `length` characters, below this test's directory.
  std::string destination_of_length(std::size_t length) {
    // The filler makes up the length: a 30-character base and a length of 221 give 30 + 1 + 190.
    // The base must leave room for at least two filler characters, since a longer one would wrap
    // the unsigned subtraction below.
    std::string base = utf8(dir_.path());
    EXPECT_LT(base.size() + 2, length);
    return base + kSeparator + std::string(length - base.size() - 1, 'd');
  }

  // Runs the extraction with its output captured and hands the captured text over only when the
  // caller passes a log.
  int extract(const std::string& destination, package_test::captured* log = nullptr) {
    int result = 0;
    auto c = capture([&] { result = extract_binaries(destination.c_str()); });
    if (log) *log = c;
    return result;
  }

  tarn_test::TempDir dir_;
};

TEST_F(Extraction, WritesThePayloadTheBuildEmbedded) {
  const fs::path root = dir_.path() / "pkg";
  package_test::captured log;
  ASSERT_EQ(extract(utf8(root), &log), TARN_SUCCESS);
  EXPECT_EQ(log.out, "libtarn:info [extract_binaries] Successfully extracted driver files to '" + utf8(root) + "'\n");
  EXPECT_EQ(log.err, "");

  const std::set<std::string> expected = {
      "installer_x86.exe",
      "installer_x64.exe",
      "x86/WdfCoInstaller01011.dll",
      "x86/winusbcoinstaller2.dll",
      "x86/install-filter.exe",
      "x86/libusb0_x86.dll",
      "x86/libusb0.dll",
      "x86/libusb0.sys",
      "x86/libusbK.sys",
      "x86/libusbK.dll",
      "amd64/WdfCoInstaller01011.dll",
      "amd64/winusbcoinstaller2.dll",
      "amd64/libusb0_x86.dll",
      "amd64/libusb0.dll",
      "amd64/libusb0.sys",
      "amd64/install-filter.exe",
      "amd64/libusbK_x86.dll",
      "amd64/libusbK.sys",
      "amd64/libusbK.dll",
      "license/libusb0/installer_license.txt",
  };
  EXPECT_EQ(files_below(root), expected);

  std::size_t compared = 0;
  // Compares the extracted bytes with the source files of the build. Entries with an empty
  // subdirectory are not extracted, so they are skipped here as in the set above.
  for (const auto& s : embedded_sources()) {
    const resource& r = resource_table[s.index];
    if (r.subdir[0] == '\0') continue;
    SCOPED_TRACE(r.name);
    // Compares inside EXPECT_TRUE so that a mismatch does not print two binary files.
    EXPECT_TRUE(read_file(extracted(root, r)) == read_file(s.path)) << "differs from " << s.path;
    ++compared;
  }
  // Guards against a loop that passes because it skipped everything.
  EXPECT_EQ(compared, 20u);

  // The two files named libusb0_x86.dll must be copies of x86\libusb0.dll, while amd64\libusb0.dll
  // must hold different bytes. A mix-up of the two builds would show here.
  const std::string libusb0 = read_file(root / "x86" / "libusb0.dll");
  EXPECT_TRUE(read_file(root / "x86" / "libusb0_x86.dll") == libusb0);
  EXPECT_TRUE(read_file(root / "amd64" / "libusb0_x86.dll") == libusb0);
  EXPECT_FALSE(read_file(root / "amd64" / "libusb0.dll") == libusb0);
}

TEST_F(Extraction, RewritesThePayloadAndLeavesOtherFilesAlone) {
  const fs::path root = dir_.path() / "pkg";
  ASSERT_EQ(extract(utf8(root)), TARN_SUCCESS);
  const std::string original = read_file(root / "amd64" / "libusbK.dll");
  write_file(root / "amd64" / "libusbK.dll", "changed");
  write_file(root / "usb_device.inf", "mine");

  ASSERT_EQ(extract(utf8(root)), TARN_SUCCESS);
  EXPECT_TRUE(read_file(root / "amd64" / "libusbK.dll") == original);
  EXPECT_EQ(read_file(root / "usb_device.inf"), "mine");
  // The 20 payload files and the one foreign file.
  EXPECT_EQ(files_below(root).size(), 21u);
}

struct length_case {
  std::size_t destination_length;
  int result;
  std::size_t written;  // entries 0 .. written-1 are on disk
  const char* failing;  // the path that was too long, relative to the destination
};

TEST_F(Extraction, AppliesTheLengthRuleToEachPath) {
  // The longest path decides. The license file adds 38 characters to the destination: 221 + 38 =
  // 259 passes, 222 + 38 = 260 fails. At 230 the first path to reach 260 is the amd64 co-installer
  // with its 30 characters, entry 2, while the x86 one before it ends at 258.
  const length_case cases[] = {
      {221, TARN_SUCCESS, 20, nullptr},
      {222, TARN_ERR_RESOURCE, 12, "\\license\\libusb0\\installer_license.txt"},
      {230, TARN_ERR_RESOURCE, 2, "\\amd64\\WdfCoInstaller01011.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination_length);
    const std::string destination = destination_of_length(c.destination_length);
    ASSERT_EQ(destination.size(), c.destination_length);
    package_test::captured log;
    EXPECT_EQ(extract(destination, &log), c.result);
    if (c.failing) {
      // The message shows the path as it stands in its 260-byte buffer.
      const std::string cut = (destination + c.failing).substr(0, 259);
      EXPECT_EQ(log.err, "libtarn:error [extract_binaries] Qualified path is too long: '" + cut + "'\n");
    } else {
      EXPECT_EQ(log.err, "");
    }
    // Relies on the order of the resource table: extraction goes through it from the front, so a
    // failure at entry n leaves entries 0 to n-1 on disk and nothing after them.
    for (std::size_t i = 0; i < resource_count; ++i) {
      const resource& r = resource_table[i];
      if (r.subdir[0] == '\0') continue;
      EXPECT_EQ(fs::exists(extracted(destination, r)), i < c.written) << r.subdir << "\\" << r.name;
    }
    // The error_code overload keeps a failed cleanup from throwing and ending the test.
    std::error_code ec;
    fs::remove_all(destination, ec);
  }
}

TEST_F(Extraction, CreatesTheFailingFilesDirectoryFirst) {
  // The directory is made before the length of the file's path is checked, so it exists although
  // its file was refused. A maintainer who swaps the two steps changes what a failed extraction
  // leaves behind.
  const std::string destination = destination_of_length(222);
  EXPECT_EQ(extract(destination), TARN_ERR_RESOURCE);
  EXPECT_TRUE(fs::is_directory(fs::path(destination) / "license" / "libusb0"));

  const std::string longer = destination_of_length(230);
  EXPECT_EQ(extract(longer), TARN_ERR_RESOURCE);
  EXPECT_TRUE(fs::is_directory(fs::path(longer) / "amd64"));
  EXPECT_TRUE(fs::is_empty(fs::path(longer) / "amd64"));
}

TEST_F(Extraction, StopsAtAFileItCannotCreate) {
  const fs::path root = dir_.path() / "pkg";
  ASSERT_EQ(extract(utf8(root)), TARN_SUCCESS);
  const fs::path locked = root / "amd64" / "libusb0.dll";  // entry 9
  write_file(locked, "kept");
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // With entry 10 gone beforehand, its absence after the second run proves that extraction stopped
  // at entry 9 and did not carry on with the rest.
  fs::remove(root / "amd64" / "libusb0.sys");  // entry 10, after the locked one
#if defined(_WIN32)
  // Wine keeps the read-only attribute in the Unix mode bits, which do not
  // stop a process running as root (Windows refuses).
  if (std::ofstream(locked, std::ios::app) && WINE_DIFFERS("run as root, a read-only file stays writable")) {
    // Windows does not delete read-only files, so the write permission comes back before the test
    // ends, here and at its normal end.
    fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
    GTEST_SKIP() << "Wine differs from Windows: run as root, a read-only file stays writable";
  }
#endif

  package_test::captured log;
  EXPECT_EQ(extract(utf8(root), &log), TARN_ERR_RESOURCE);
  // The logged path joins its parts with backslashes on every platform, unlike the path used to
  // open the file.
  const std::string path = utf8(root) + "\\amd64\\libusb0.dll";
  EXPECT_EQ(log.err, "libtarn:error [extract_binaries] Could not create file '" + path + "' (" +
                         windows_error_text(ERROR_ACCESS_DENIED) + ")\n");
  EXPECT_TRUE(read_file(locked) == "kept");
  EXPECT_FALSE(fs::exists(root / "amd64" / "libusb0.sys"));
  EXPECT_TRUE(fs::exists(root / "x86" / "libusb0.sys"));
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Extraction, PassesOnTheDirectoryCheckFailure) {
  const fs::path root = dir_.path() / "pkg";
  fs::create_directories(root);
  write_file(root / "x86", "a file where a directory belongs");
  package_test::captured log;
  EXPECT_EQ(extract(utf8(root), &log), TARN_ERR_ACCESS);
  EXPECT_EQ(log.err, "libtarn:error [check_dir] '" + utf8(root) + "\\x86' is a file, not a directory\n");
  // The blocking file is the one file left, so nothing was extracted before or after the failure.
  EXPECT_EQ(files_below(root).size(), 1u);
}

#if !defined(_WIN32)
// A short write must not pass for an extracted file (host: /dev/full).
TEST_F(Extraction, ReportsAFileItCouldNotWrite) {
  const fs::path root = dir_.path() / "pkg";
  fs::create_directories(root / "x86");
  // Opening /dev/full succeeds and writing to it fails as on a full disk, which separates this
  // failure from one of creating the file.
  fs::create_symlink("/dev/full", root / "x86" / "winusbcoinstaller2.dll");  // entry 1
  package_test::captured log;
  EXPECT_EQ(extract(utf8(root), &log), TARN_ERR_RESOURCE);
  EXPECT_EQ(log.err,
            "libtarn:error [extract_binaries] Could not write file '" + utf8(root) + "\\x86\\winusbcoinstaller2.dll'\n");
  // Looks at the link itself: following it would find /dev/full, which exists whether or not the
  // link was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "x86" / "winusbcoinstaller2.dll"))) << "the cut file goes";
  // Entry 2 would have made this directory, so extraction ended at the failed write.
  EXPECT_FALSE(fs::exists(root / "amd64"));
}
#endif

}  // namespace
