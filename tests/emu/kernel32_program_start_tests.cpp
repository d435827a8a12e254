// Host only: what the emulated machine starts in place of a Windows
// program (a written-out host executable, a Windows image's configured
// stand-in, an x86 image under WOW64), a child's standard handles, who may
// open a pipe, and failures on purpose of the pipe calls.
#include "platform/win32.h"

#if !defined(_WIN32)

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/emu/child_process.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

using emu_test::Child;
using emu_test::quoted;

class ProgramStartTest : public tarn_test::MachineTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so the tests below don't share this
  // directory. It also outlives the Child objects local to a test body.
  tarn_test::TempDir dir_;
};

// Starts `line` with standard output and error into a fresh pipe and returns
// what arrived, message by message as "[...]", with the exit code.
std::string run_into_pipe(const std::string& line, DWORD* code, BOOL inherit = TRUE) {
  std::string name = tarn_test::unique_name("\\\\.\\pipe\\");
  // Message mode keeps the child's writes apart, one read for each write, and overlapped mode lets
  // a read of the empty pipe return instead of blocking. The output is read only after the child
  // has ended, so keep it well below the 4096 byte buffers.
  HANDLE s = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  // An inheritable handle is only half of it: CreateProcessW must also be told to inherit. With
  // `inherit` FALSE the child is still given the handle's value, but not the handle.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  Child child;
  // CreateProcessW may write into its command line, so it gets a buffer of its own. With no
  // application name the program is the line's first token, which is why callers quote it.
  wstring_t w = tarn_test::wide(line);
  child.started = CreateProcessW(nullptr, &w[0], nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &child.pi);
  // Read at once, before another call can replace the error.
  child.error = child.started ? 0 : GetLastError();
  std::string got;
  // Waiting first means that every message is already in the pipe when the loop starts, so the
  // first read that finds nothing marks the end.
  if (child.started) {
    *code = child.wait_exit_code();
    char buf[256];
    DWORD n;
    OVERLAPPED ov{};
    while (ReadFile(s, buf, sizeof buf, &n, &ov)) got += "[" + std::string(buf, n) + "]";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);  // nothing more; the pipe stays open
    // The last read is still pending and refers to `ov` and `buf`, so it is cancelled and waited
    // for before they go out of scope.
    CancelIoEx(s, &ov);
    GetOverlappedResult(s, &ov, &n, TRUE);
  } else {
    *code = child.error;
    got = "<not started>";
  }
  // The parent's copy of the write end has to stay open until here. Closed before the loop, it
  // would turn the final ERROR_IO_PENDING into a broken pipe error.
  CloseHandle(out);
  CloseHandle(s);
  return got;
}

TEST_F(ProgramStartTest, AWrittenOutHostProgramRunsWithoutItsExecuteBit) {
  fs::path copy = dir_.path() / "installer_x64.exe";
  fs::copy_file(emu_test::child_program(), copy);
  // copy_file copies the permissions too, so the execute bit has to be taken away by hand.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  Child child;
  emu_test::start(child, quoted(copy) + " exit 7");
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_EQ(child.wait_exit_code(), 7u);

  // A file that is neither is still no program.
  fs::path junk = dir_.path() / "junk.exe";
  tarn_test::write_file(junk, "not a program");
  Child none;
  emu_test::start(none, quoted(junk));
  EXPECT_FALSE(none.started);
  EXPECT_EQ(none.error, (DWORD)ERROR_BAD_EXE_FORMAT);
}

TEST_F(ProgramStartTest, AWindowsImageDoesWhatTheMachineSays) {
  fs::path image = dir_.path() / "amd64" / "install-filter.exe";
  fs::create_directories(image.parent_path());
  // The length is given because the literal holds zero bytes: without it the string would end
  // after three characters.
  tarn_test::write_file(image, std::string("MZ\x90\0\3\0\0\0", 8) + "PE stand-in");
  DWORD code = 0;
  // Without a word in the configuration it cannot run.
  EXPECT_EQ(run_into_pipe(quoted(image) + " install -d=USB\\VID_1234", &code), "<not started>");
  EXPECT_EQ(code, (DWORD)ERROR_BAD_EXE_FORMAT);

  // The key matches the file name although its case differs. Each output entry arrives as its own
  // message with a newline added, and `$HOME` and the backquotes come through untouched, so no
  // shell may be involved. The arguments follow as the last message, with their quotes removed.
  configure({{"programs",
              {{"Install-Filter.exe", {{"output", {"libusb-win32 filter installer", "$HOME `id`"}}, {"exit_code", -3}}}}}});
  EXPECT_EQ(run_into_pipe(quoted(image) + " install -d=USB\\VID_1234&PID_5678 \"a b\"", &code),
            "[libusb-win32 filter installer\n][$HOME `id`\n][install -d=USB\\VID_1234&PID_5678 a b\n]");
  // -3 as an unsigned 32-bit number: 0x100000000 - 3 = 0xFFFFFFFD.
  EXPECT_EQ(code, 0xFFFFFFFDu);

  configure({{"programs", {{"Install-Filter.exe", {{"print_arguments", false}, {"exit_code", 0}, {"output", nullptr}}}}}});
  EXPECT_EQ(run_into_pipe(quoted(image) + " uninstall -d=X", &code), "");
  EXPECT_EQ(code, 0u);

  // Its code keeps all 32 bits.
  configure({{"programs", {{"install-filter.exe", {{"print_arguments", false}, {"exit_code", 256}}}}}});
  EXPECT_EQ(run_into_pipe(quoted(image), &code), "");
  // A POSIX exit status keeps only the low 8 bits, in which 256 would read back as 0.
  EXPECT_EQ(code, 256u);
}

TEST_F(ProgramStartTest, OutputToAHandleTheChildDoesNotInheritIsLost) {
  DWORD code = 0;
  EXPECT_EQ(run_into_pipe(quoted(emu_test::child_program()) + " print lost", &code, FALSE), "");
  // Losing its output is no error to the child.
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(run_into_pipe(quoted(emu_test::child_program()) + " print kept", &code, TRUE), "[kept]");
}

// Each process runs as its image says; "/machine/process" describes the
// first program alone (here the test), not the programs it starts.
TEST_F(ProgramStartTest, AnX86ImageRunsUnderWow64OnAnX64Machine) {
  struct Case {
    fs::path program;
    const char* native;
    const char* first;  // the first program's architecture
    const char* answer;
  };
  // The fifth row shows the separation best: the first program counts as x86, yet the amd64 child
  // reports wow=0.
  const Case cases[] = {
      {TARN_TEST_emu_child_x86, "amd64", "amd64", "wow=1 process=014c native=8664"},
      {TARN_TEST_emu_child, "amd64", "amd64", "wow=0 process=0000 native=8664"},
      {TARN_TEST_emu_child_x86, "x86", "x86", "wow=0 process=0000 native=014c"},
      {TARN_TEST_emu_child, "amd64", "x86", "wow=0 process=0000 native=8664"},
      {TARN_TEST_emu_child_x86, "amd64", "x86", "wow=1 process=014c native=8664"},
  };
  for (const Case& c : cases) {
    configure({{"machine", {{"native", c.native}, {"process", c.first}}}});
    BOOL first_wow = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &first_wow));
    // The test's own process counts as WOW64 only for x86 on amd64, the last two rows; x86 on x86
    // is native.
    EXPECT_EQ(first_wow != FALSE, std::string(c.first) == "x86" && std::string(c.native) == "amd64");
    fs::path out = dir_.path() / "wow.txt";
    // Without this, a child that wrote nothing could pass on the previous row's answer.
    fs::remove(out);
    Child child;
    emu_test::start(child, quoted(c.program) + " wow " + quoted(out));
    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.wait_exit_code(), 0u);
    EXPECT_EQ(tarn_test::read_file(out), c.answer) << c.program << " on " << c.native;
  }
}

// A pipe of default security lets another user read, not write.
TEST_F(ProgramStartTest, ADefaultPipeRefusesAnotherUserWriting) {
  std::string name = tarn_test::unique_name("\\\\.\\pipe\\");
  HANDLE s = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  // Not elevated either: an administrator would have full control.
  const char* elevated = std::getenv("TARN_EMU_ELEVATED");
  // Copied, because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved = elevated ? elevated : "";
  ::setenv("TARN_EMU_USER_SID", "S-1-5-21-1-2-3-1005", 1);
  ::setenv("TARN_EMU_ELEVATED", "0", 1);
  Child child;
  // The child takes its environment when it starts, so the variables are needed only around this
  // call.
  emu_test::start(child, quoted(emu_test::child_program()) + " pipe " + name + " intruder");
  ::unsetenv("TARN_EMU_USER_SID");
  if (elevated) ::setenv("TARN_EMU_ELEVATED", saved.c_str(), 1);
  else ::unsetenv("TARN_EMU_ELEVATED");
  // Checked only after the environment is restored, since a failed ASSERT leaves the function at
  // once.
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(child.wait_exit_code(), 104u);  // its CreateFileA failed
  char buf[16];
  DWORD n;
  OVERLAPPED ov{};
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  // Still listening: the refused open did not use up the pipe's single instance.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_LISTENING);
  CloseHandle(s);
}

TEST_F(ProgramStartTest, FaultsMakeThePipeCallsFail) {
  std::string name = tarn_test::unique_name("\\\\.\\pipe\\");
  HANDLE s = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  // Both ends are opened before any fault is set, as the rows below need working handles.
  HANDLE c = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                         nullptr);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  char buf[4];
  DWORD n;
  ULONG pid;
  struct Case {
    const char* api;
    // Returns true if the call failed. Lambdas convert to a plain function pointer only without
    // captures, so everything they use is passed in.
    bool (*call)(HANDLE s, HANDLE c, OVERLAPPED* ov, char* buf, DWORD* n, ULONG* pid, const std::string& name);
  };
  const Case cases[] = {
      {"CreateNamedPipeA",
       [](HANDLE, HANDLE, OVERLAPPED*, char*, DWORD*, ULONG*, const std::string&) {
         return CreateNamedPipeA("\\\\.\\pipe\\other", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr) ==
                INVALID_HANDLE_VALUE;
       }},
      {"CreateFileA",
       [](HANDLE, HANDLE, OVERLAPPED*, char*, DWORD*, ULONG*, const std::string& nm) {
         return CreateFileA(nm.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE;
       }},
      {"ReadFile", [](HANDLE srv, HANDLE, OVERLAPPED* o, char* b, DWORD* k, ULONG*, const std::string&) {
         return !ReadFile(srv, b, 4, k, o);
       }},
      {"WriteFile", [](HANDLE, HANDLE cl, OVERLAPPED* o, char* b, DWORD* k, ULONG*, const std::string&) {
         return !WriteFile(cl, b, 1, k, o);
       }},
      {"GetOverlappedResult", [](HANDLE srv, HANDLE, OVERLAPPED* o, char*, DWORD* k, ULONG*, const std::string&) {
         return !GetOverlappedResult(srv, o, k, FALSE);
       }},
      {"CancelIo", [](HANDLE srv, HANDLE, OVERLAPPED*, char*, DWORD*, ULONG*, const std::string&) {
         return !CancelIo(srv);
       }},
      {"CancelIoEx", [](HANDLE srv, HANDLE, OVERLAPPED*, char*, DWORD*, ULONG*, const std::string&) {
         return !CancelIoEx(srv, nullptr);
       }},
      {"GetNamedPipeClientProcessId", [](HANDLE srv, HANDLE, OVERLAPPED*, char*, DWORD*, ULONG* p, const std::string&) {
         return !GetNamedPipeClientProcessId(srv, p);
       }},
      {"GetNamedPipeServerProcessId", [](HANDLE, HANDLE cl, OVERLAPPED*, char*, DWORD*, ULONG* p, const std::string&) {
         return !GetNamedPipeServerProcessId(cl, p);
       }},
      {"GetStdHandle", [](HANDLE, HANDLE, OVERLAPPED*, char*, DWORD*, ULONG*, const std::string&) {
         return GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE;
       }},
      {"SetHandleInformation", [](HANDLE, HANDLE cl, OVERLAPPED*, char*, DWORD*, ULONG*, const std::string&) {
         return !SetHandleInformation(cl, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
       }},
  };
  for (const Case& k : cases) {
    configure({{"faults", {{k.api, 1455}}}});
    // Clears the 1455 left by the previous row, which could otherwise hide a call that sets no
    // error.
    SetLastError(0);
    EXPECT_TRUE(k.call(s, c, &ov, buf, &n, &pid, name)) << k.api;
    // This is the check that proves the fault. Some calls would fail without one: CreateFileA
    // finds the only instance taken by `c`, and ReadFile finds no data, but neither would give
    // 1455.
    EXPECT_EQ(GetLastError(), 1455u) << k.api;
    // Null removes the fault, so each row runs with its own alone.
    configure({{"faults", {{k.api, nullptr}}}});
  }
  CloseHandle(c);
  CloseHandle(s);
}

}  // namespace

#endif
