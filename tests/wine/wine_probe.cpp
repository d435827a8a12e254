// A tiny Windows program that the Wine runner's own test drives:
//   wine_probe exit <code> <text>   writes "<text>\n" to stdout and
//                                   "<text> (stderr)\n" to stderr, exits <code>
//   wine_probe env <name>...        writes "<name>=<value>\n" or "<name> unset\n"
//   wine_probe stdin                writes "stdin: eof\n" when stdin is empty
//   wine_probe wait                 writes its WINEPREFIX, then waits forever
//   wine_probe crash                writes to an unmapped address
//   wine_probe window               creates a window and writes "window: created"
//                                   or "window: error <n>"
// Output goes through WriteFile so that the bytes are exactly ours (no text
// mode translation by the C runtime).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void write(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  DWORD done = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

std::string env(const char* name, bool* present) {
  char value[4096];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  *present = n > 0 && n < sizeof value;
  return *present ? std::string(value, n) : std::string();
}

int usage() {
  write(STD_ERROR_HANDLE, "usage: wine_probe exit <code> <text> | env <name>... | stdin | wait | crash | window\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 4) {
    write(STD_OUTPUT_HANDLE, std::string(argv[3]) + "\n");
    write(STD_ERROR_HANDLE, std::string(argv[3]) + " (stderr)\n");
    return std::atoi(argv[2]);
  }
  if (mode == "env" && argc >= 3) {
    for (int i = 2; i < argc; ++i) {
      bool present = false;
      std::string value = env(argv[i], &present);
      write(STD_OUTPUT_HANDLE, present ? std::string(argv[i]) + "=" + value + "\n" : std::string(argv[i]) + " unset\n");
    }
    return 0;
  }
  if (mode == "stdin" && argc == 2) {
    char buffer[64];
    DWORD got = 0;
    BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
    write(STD_OUTPUT_HANDLE, !ok || got == 0 ? "stdin: eof\n" : "stdin: data\n");
    return 0;
  }
  if (mode == "wait" && argc == 2) {
    bool present = false;
    write(STD_OUTPUT_HANDLE, env("WINEPREFIX", &present) + "\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "crash" && argc == 2) {
    // An address the compiler cannot see through.
    volatile int* p = reinterpret_cast<int*>(static_cast<std::uintptr_t>(std::strtoul("8", nullptr, 10)));
    *p = 1;
    return 0;
  }
  if (mode == "window" && argc == 2) {
    HWND w = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!w) {
      write(STD_OUTPUT_HANDLE, "window: error " + std::to_string(GetLastError()) + "\n");
      return 1;
    }
    DestroyWindow(w);
    write(STD_OUTPUT_HANDLE, "window: created\n");
    return 0;
  }
  return usage();
}
