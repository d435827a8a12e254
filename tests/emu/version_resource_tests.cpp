// version.dll, loaded by name as the product loads it: the version resource
// of real PE files (PE32 and PE32+), the tree VerQueryValueW walks, and the
// errors for files that have none.
#include "platform/win32.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"
#include "tests/emu/pe_builder.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn_test::wide;

using GetFileVersionInfoSizeW_fn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoW_fn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueW_fn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// Exercises the version functions of a library loaded at run time, against PE files that the tests
// build in a temporary folder. The fixture resolves three function pointers, and its helper writes
// an image, asks for the size of its version data and reads that data into a vector. The tests
// then query the vector for values, or call the size and read functions directly to check sizes
// and error codes. Queried pointers lead into the vector, so it has to outlive them.
template <class Fn>
Fn bind(HMODULE module, const char* name) {
  // Going through void (*)(void) lets GCC convert between unlike function types without a
  // -Wcast-function-type warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

class VersionDllTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the library loads, and TearDown undoes the two in reverse
    // order.
    tarn_test::MachineTest::SetUp();
    version = LoadLibraryA("Version");
    ASSERT_NE(version, nullptr);
    size_of = bind<GetFileVersionInfoSizeW_fn>(version, "GetFileVersionInfoSizeW");
    info_of = bind<GetFileVersionInfoW_fn>(version, "GetFileVersionInfoW");
    query = bind<VerQueryValueW_fn>(version, "VerQueryValueW");
    ASSERT_TRUE(size_of && info_of && query);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so version may still be null
    // here.
    if (version) FreeLibrary(version);
    tarn_test::MachineTest::TearDown();
  }

  // The version data of `image` written as `name`.
  std::vector<BYTE> data_of(const std::string& name, const pe_test::bytes& image) {
    fs::path p = dir.path() / name;
    tarn_test::write_file(p, image);
    // A nonzero start value proves that the size call itself clears the handle.
    DWORD handle = 7;
    DWORD size = size_of(wide(p).c_str(), &handle);
    // This function returns a value, so it can't use ASSERT, which needs a void function; callers
    // check for an empty vector instead.
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> data(size);
    // A size of zero skips the read, and a failed read drops the buffer, so both failures reach
    // the caller as an empty vector.
    if (size == 0 || !info_of(wide(p).c_str(), 0, size, data.data())) data.clear();
    return data;
  }

  HMODULE version = nullptr;
  GetFileVersionInfoSizeW_fn size_of = nullptr;
  GetFileVersionInfoW_fn info_of = nullptr;
  VerQueryValueW_fn query = nullptr;
  tarn_test::TempDir dir;
};

TEST_F(VersionDllTest, FixedFileInfoOfBothImageKinds) {
  struct Case {
    bool pe32plus;
    pe_test::file_version v;
  };
  // The version is packed as two 16-bit halves per field: 6.1.7600.16385 must give 0x00060001 in
  // dwFileVersionMS and 0x1DB04001 in dwFileVersionLS.
  const Case cases[] = {{false, {6, 1, 7600, 16385}}, {true, {3, 1, 0, 0}}};
  for (const Case& c : cases) {
    std::vector<BYTE> data = data_of(c.pe32plus ? "x64.dll" : "x86.dll", pe_test::dll(c.pe32plus, pe_test::resources::version, c.v));
    ASSERT_FALSE(data.empty()) << c.pe32plus;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(data.data(), WIDE("\\"), reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(length, DWORD(sizeof(VS_FIXEDFILEINFO)));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD(c.v.a) << 16) | c.v.b);
    EXPECT_EQ(fixed->dwFileVersionLS, (DWORD(c.v.c) << 16) | c.v.d);
  }
}

TEST_F(VersionDllTest, SizeLeavesRoomForAnsiAnswers) {
  pe_test::bytes tree = pe_test::version_info({1, 2, 3, 4});
  fs::path p = dir.path() / "v.dll";
  tarn_test::write_file(p, pe_test::dll(false, pe_test::resources::version));
  // The reported size is twice the tree plus 4 bytes, so a tree of 600 bytes would report 1204.
  // The image is built without a version argument, so the byte comparison below relies on the
  // builder's default matching 1.2.3.4.
  EXPECT_EQ(size_of(wide(p).c_str(), nullptr), DWORD(tree.size() * 2 + 4));
  std::vector<BYTE> data(tree.size());  // the tree alone suffices
  ASSERT_TRUE(info_of(wide(p).c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
  EXPECT_EQ(std::memcmp(data.data(), tree.data(), tree.size()), 0);
}

TEST_F(VersionDllTest, QueryWalksTheTree) {
  std::vector<BYTE> data = data_of("v.dll", pe_test::dll(true, pe_test::resources::version, {1, 4, 0, 0}));
  ASSERT_FALSE(data.empty());
  struct Case {
    const char* what;
    const WCHAR* path;
    UINT length;  // characters for text values, with the terminator
  };
  const Case cases[] = {
      {"root as empty path", WIDE(""), 52},
      {"a string", WIDE("\\StringFileInfo\\040904b0\\FileVersion"), 8},
      {"keys ignore case", WIDE("\\stringfileinfo\\040904B0\\fileversion\\"), 8},
      {"binary value", WIDE("\\VarFileInfo\\Translation"), 4},
      {"block without value", WIDE("\\StringFileInfo"), 0},
  };
  for (const Case& c : cases) {
    LPVOID value = nullptr;
    // Starting at 99 makes the block without a value prove that the query writes a zero length.
    UINT length = 99;
    EXPECT_TRUE(query(data.data(), c.path, &value, &length)) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
  }
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(query(data.data(), WIDE("\\StringFileInfo\\040904b0\\FileVersion"), &value, &length));
  EXPECT_EQ(wstring_t(static_cast<const WCHAR*>(value)), wstring_t(WIDE("1.4.0.0")));
  // Clearing the last error ties the code checked below to the failing query, not to an earlier
  // call.
  SetLastError(0);
  EXPECT_FALSE(query(data.data(), WIDE("\\NoSuchBlock"), &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(VersionDllTest, FilesWithoutVersion) {
  fs::create_directory(dir.path() / "dir");
  tarn_test::write_file(dir.path() / "text.dll", std::string("just text, no image"));
  tarn_test::write_file(dir.path() / "bare.dll", pe_test::dll(false, pe_test::resources::none));
  tarn_test::write_file(dir.path() / "manifest.dll", pe_test::dll(true, pe_test::resources::other_type));
  struct Case {
    const char* what;
    fs::path path;
    DWORD error;
  };
  const Case cases[] = {
      {"not an image", dir.path() / "text.dll", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"no resources", dir.path() / "bare.dll", ERROR_RESOURCE_DATA_NOT_FOUND},
      {"no version resource", dir.path() / "manifest.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"missing file", dir.path() / "missing.dll", ERROR_FILE_NOT_FOUND},
      {"missing directory", dir.path() / "missing" / "x.dll", ERROR_PATH_NOT_FOUND},
      {"a directory", dir.path() / "dir", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // The comparison comes first, so WINE_DIFFERS is evaluated just for the case whose error code
    // is in question; when it is true, that case is skipped.
    if (c.error == ERROR_RESOURCE_TYPE_NOT_FOUND &&
        WINE_DIFFERS("a missing resource section for resources without a version, where Windows names the type"))
      continue;
    SetLastError(0);
    EXPECT_EQ(size_of(wide(c.path).c_str(), nullptr), 0u) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    BYTE buffer[64];
    // The error is cleared again so that the read has to report the same code by itself, not
    // inherit it from the size call.
    SetLastError(0);
    EXPECT_FALSE(info_of(wide(c.path).c_str(), 0, sizeof(buffer), buffer)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

#if !defined(_WIN32)

// Cut or damaged images are refused, never read past their end.
TEST_F(VersionDllTest, DamagedImagesAreRefused) {
  pe_test::bytes image = pe_test::dll(true, pe_test::resources::version);
  fs::path p = dir.path() / "cut.dll";
  // Each size keeps a prefix of the same image, from two bytes up to the whole less 384 bytes. The
  // image must be at least 0x260 bytes long, or the iterator range would run past its end.
  for (std::size_t size : {std::size_t(2), std::size_t(0x40), std::size_t(0x100), std::size_t(0x200),
                           std::size_t(0x230), std::size_t(0x260), image.size() - 0x180}) {
    tarn_test::write_file(p, pe_test::bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)));
    SetLastError(0);
    EXPECT_EQ(size_of(wide(p).c_str(), nullptr), 0u) << size;
    // Cuts at different depths need only leave some nonzero error, unlike the damaged entry below,
    // which must give one exact code.
    EXPECT_NE(GetLastError(), 0u) << size;
  }
  // A resource directory entry pointing far outside the section.
  pe_test::bytes wild = image;
  // A resource directory has a 16-byte header, and its first entry holds a name and then an
  // offset, so the offset lies at byte 20. The high bit marks a subdirectory and the other bits
  // place it at 0x7FFFFFF0, making the stored value 0xFFFFFFF0.
  pe_test::put32(wild, 0x200 + 20, 0x80000000u | 0x7FFFFFF0u);
  tarn_test::write_file(p, wild);
  SetLastError(0);
  EXPECT_EQ(size_of(wide(p).c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

#endif

}  // namespace
