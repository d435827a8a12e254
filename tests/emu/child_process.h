// Starting the emu_child test program (tests/emu/programs/emu_child.cpp)
// through the Windows API, and reading what it reports.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/wine.h"
#include "platform/win32.h"

namespace emu_test {

using tarn_test::quoted;
using tarn_test::wide;

inline std::filesystem::path child_program() {
#if defined(_WIN32)
  // Built beside the test program.
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / "emu_child.exe";
#else
  return TARN_TEST_emu_child;
#endif
}

// A started child; the destructor kills it if it still runs and closes the
// handles.
struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  DWORD error = 0;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!started) return;
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }

  DWORD wait_exit_code() {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    return code;
  }
};

// Starts `command_line` (application name left to the command line).
inline void start(Child& child, const std::string& command_line, const WCHAR* directory = nullptr,
                  const WCHAR* application = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  wstring_t line = wide(command_line);
  child.started = CreateProcessW(application, &line[0], nullptr, nullptr, FALSE, 0, nullptr, directory, &si,
                                 &child.pi) != FALSE;
  child.error = child.started ? 0 : GetLastError();
}

inline void start_child(Child& child, const std::string& args, const WCHAR* directory = nullptr) {
  start(child, quoted(child_program()) + " " + args, directory);
  ASSERT_TRUE(child.started) << "CreateProcessW failed: " << child.error;
}

// The value of `key` in the lines "key=value" the child's "info" writes.
inline std::string value_of(const std::string& info, const std::string& key) {
  std::size_t at = info.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 1;
  return info.substr(at, info.find('\n', at) - at);
}

}  // namespace emu_test
