// A child program for the emulation's process and mutex tests.
//
//   emu_child exit N          returns N (a 32-bit code)
//   emu_child crash           writes to an unmapped address
//   emu_child hang            sleeps until it is killed
//   emu_child args FILE ...   writes each further argument to FILE as "[arg]"
//   emu_child wide-args FILE ...  the same from the wide command line
//                             (CommandLineToArgvW), in UTF-8
//   emu_child info FILE       writes its ids, directory, elevation and the
//                             variable TARN_EMU_CHILD_PROBE to FILE
//   emu_child wait DIR        waits for DIR/release, then writes DIR/done
//   emu_child mutex NAME DIR  creates the mutex NAME, writes the last error to
//                             DIR/ready, waits for DIR/release, closes it
//   emu_child print TEXT ...  writes each TEXT to standard output, one write
//                             each
//   emu_child pipe NAME TEXT  opens the pipe NAME as its client, writes TEXT
//                             and waits for the server to close it
//   emu_child wow FILE        writes what IsWow64Process and IsWow64Process2
//                             answer to FILE
//   emu_child busy-thread N   starts a thread that keeps calling the system,
//                             and returns N from main while it does
//
// Files appear complete: they are written aside and renamed into place.
#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include "platform/emu/core/processes/elevation.h"
#endif

namespace {

void write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) std::exit(90);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) std::exit(91);
}

bool file_exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Polls in real time: what it waits for is another process's step.
void wait_for_file(const std::string& path) {
  while (!file_exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string narrow(const WCHAR* s, DWORD n) {
  std::string out;
  for (DWORD i = 0; i < n; ++i) out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  return out;
}

std::string utf8(const WCHAR* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string info() {
  std::string out = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  out += "tid=" + std::to_string(GetCurrentThreadId()) + "\n";
  WCHAR buf[1024];
  DWORD n = GetFullPathNameW(WIDE("."), 1024, buf, nullptr);
  out += "cwd=" + narrow(buf, n < 1024 ? n : 0) + "\n";
#if defined(_WIN32)
  out += "elevated=?\n";
#else
  out += std::string("elevated=") + (emu::process_elevated() ? "1" : "0") + "\n";
#endif
  n = GetEnvironmentVariableW(WIDE("TARN_EMU_CHILD_PROBE"), buf, 1024);
  out += "probe=" + narrow(buf, n < 1024 ? n : 0) + "\n";
  return out;
}

// Calls the system without end: events, a file that is not there, the clock.
DWORD WINAPI keeps_calling(LPVOID started) {
  for (;;) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event) CloseHandle(event);
    GetFileAttributesW(WIDE("C:\\nothing\\here"));
    GetTickCount();
    static_cast<std::atomic<int>*>(started)->store(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  // Any 32-bit code, in decimal or hexadecimal ("0x103").
  if (mode == "exit" && argc == 3) return static_cast<int>(std::strtoll(argv[2], nullptr, 0));
  if (mode == "crash") {
#if !defined(_WIN32)
    // A sanitizer's handler would turn the crash into an ordinary exit.
    std::signal(SIGSEGV, SIG_DFL);
#endif
    // An unmapped address the compiler cannot see (nor a sanitizer call null).
    volatile int* p = reinterpret_cast<int*>(static_cast<std::uintptr_t>(std::strtoul("8", nullptr, 10)));
    *p = 1;
    return 101;
  }
  if (mode == "busy-thread" && argc == 3) {
    static std::atomic<int> started{0};
    if (!CreateThread(nullptr, 0, keeps_calling, &started, 0, nullptr)) return 108;
    while (!started.load()) Sleep(1);
    return std::atoi(argv[2]);
  }
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "args" && argc >= 3) {
    std::string out;
    for (int i = 3; i < argc; ++i) out += std::string("[") + argv[i] + "]\n";
    write_file(argv[2], out);
    return 0;
  }
  if (mode == "wide-args" && argc >= 3) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args) return 104;
    std::string out;
    for (int i = 3; i < count; ++i) out += "[" + utf8(args[i]) + "]\n";
    LocalFree(args);
    write_file(argv[2], out);
    return 0;
  }
  if (mode == "info" && argc == 3) {
    write_file(argv[2], info());
    return 0;
  }
  if (mode == "wait" && argc == 3) {
    std::string dir = argv[2];
    wait_for_file(dir + "/release");
    write_file(dir + "/done", "done");
    return 0;
  }
  if (mode == "mutex" && argc == 4) {
    std::string dir = argv[3];
    HANDLE h = CreateMutexA(nullptr, TRUE, argv[2]);
    DWORD error = GetLastError();
    if (!h) return 102;
    write_file(dir + "/ready", std::to_string(error));
    wait_for_file(dir + "/release");
    CloseHandle(h);
    return 0;
  }
  if (mode == "print") {
    for (int i = 2; i < argc; ++i) {
      std::fputs(argv[i], stdout);
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "pipe" && argc == 4) {
    HANDLE pipe = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 104;
    DWORD n = 0;
    if (!WriteFile(pipe, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &n, nullptr)) return 105;
    char buf[16];
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr)) {
    }
    CloseHandle(pipe);
    return 0;
  }
  if (mode == "wow" && argc == 3) {
    BOOL wow = FALSE;
    USHORT process = 0, native = 0;
    if (!IsWow64Process(GetCurrentProcess(), &wow)) return 106;
    // Bound by name: older SDK headers lack it.
    using wow2_fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    auto wow2 = reinterpret_cast<wow2_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process2")));
    if (!wow2 || !wow2(GetCurrentProcess(), &process, &native)) return 107;
    char text[64];
    std::snprintf(text, sizeof text, "wow=%d process=%04x native=%04x", wow ? 1 : 0, process, native);
    write_file(argv[2], text);
    return 0;
  }
  return 103;
}
