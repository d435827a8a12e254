// Prints what Windows reads from a program's resources:
//   pe_probe <file>...
// For each file: "== <file>", its application manifest (resource 1 of type
// RT_MANIFEST) as "manifest:" and the bytes, then "<name>=<value>" for the
// version strings the release carries.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Prints the manifest and version strings of each file named on the command line, as Windows
// itself reads them. main takes the wide command line and calls manifest and then version_strings
// for each file; both send UTF-8 text through this raw write, which adds no newline translation. A
// missing resource is reported in the output and does not affect the exit code.
void write(const std::string& text) {
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

std::string utf8(const wchar_t* s, int n = -1) {
  // The first call only measures. With n == -1 the size includes the terminator, so "abc" gives 4
  // and the pop_back below trims it to 3.
  int size = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, s, n, &out[0], size, nullptr, nullptr);
  if (n == -1 && !out.empty()) out.pop_back();
  return out;
}

void manifest(const wchar_t* file) {
  // Loading as data runs none of the file's code.
  HMODULE m = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HRSRC r = m ? FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
  HGLOBAL g = r ? LoadResource(m, r) : nullptr;
  const void* bytes = g ? LockResource(g) : nullptr;
  if (bytes) {
    // The resource has no terminator, so its length must come from SizeofResource. The bytes
    // belong to the loaded module and are used before FreeLibrary.
    write("manifest:\n" + std::string(static_cast<const char*>(bytes), SizeofResource(m, r)));
  } else {
    write("manifest: none (" + std::to_string(GetLastError()) + ")\n");
  }
  if (m) FreeLibrary(m);
}

void version_strings(const wchar_t* file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  std::vector<char> data(size ? size : 1);
  if (!size || !GetFileVersionInfoW(file, 0, size, data.data())) {
    write("version: none (" + std::to_string(GetLastError()) + ")\n");
    return;
  }
  for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                              L"ProductName", L"ProductVersion"}) {
    // Only this one string block is searched; strings stored under another one print as missing.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    // On success value points into data, so data must outlive its use.
    if (VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
      write(utf8(name) + "=" + utf8(value) + "\n");
    } else {
      write(utf8(name) + " missing\n");
    }
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    write("== " + utf8(argv[i]) + "\n");
    manifest(argv[i]);
    version_strings(argv[i]);
  }
  LocalFree(argv);
  return argc > 1 ? 0 : 2;
}
