// Named pipes: message boundaries, reads into short buffers (synchronous and
// overlapped), the errors of a pipe without a client or without a peer,
// instance and client limits, cancelling, process ids, who may connect,
// waiting for the client (ConnectNamedPipe), and a child's standard output
// into a pipe.
#include "platform/win32.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/emu/child_process.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"

namespace {

using emu_test::Child;
using emu_test::quoted;
using tarn_test::unique_name;

// Drives both ends of a message pipe, mostly within one process and twice with a child, and checks
// the bytes, the counts and the last errors. SetUp draws a fresh pipe name that server and client
// share; the server must come first, because the client only opens a pipe that exists. Handles
// made through the fixture are remembered and closed in TearDown, so a test that ends one early
// has to use close. Reads on overlapped handles may finish at once or stay pending, and the tests
// handle or force each case.
class PipeTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    name_ = unique_name("\\\\.\\pipe\\");
  }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    tarn_test::MachineTest::TearDown();
  }
  // Skips both failure values, null from CreateEventW and INVALID_HANDLE_VALUE from the pipe and
  // file calls, and returns the handle unchanged so that the caller can still check it.
  HANDLE keep(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  // Takes the handle off the list before closing it, so that TearDown does not close it again,
  // when its value might already stand for another object.
  void close(HANDLE h) {
    for (auto it = handles_.begin(); it != handles_.end(); ++it)
      if (*it == h) {
        handles_.erase(it);
        break;
      }
    EXPECT_TRUE(CloseHandle(h));
  }
  // The server end as the installer pipe has it.
  HANDLE server(DWORD open_flags = FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                LPSECURITY_ATTRIBUTES sa = nullptr) {
    // One instance is allowed, which OneInstanceOneClient depends on. A test that needs a second
    // server while the first is open must change name_.
    return keep(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | open_flags,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1, 4096, 4096, 0, sa));
  }
  // Opened without a change of read mode, the client end reads bytes, while the server end reads
  // messages.
  HANDLE client(DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD flags = FILE_FLAG_OVERLAPPED) {
    return keep(CreateFileA(name_.c_str(), access, 0, nullptr, OPEN_EXISTING,
                            flags | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  // Manual reset: a wait leaves the event set, so a test can wait on it and still ask for the
  // overlapped result afterwards. Starting a new read resets it.
  HANDLE event() { return keep(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

  std::string name_;
  std::vector<HANDLE> handles_;
};

// A synchronous write of `text` as one message (also on an overlapped
// handle: the record waits for its completion).
void send(HANDLE h, const std::string& text) {
  // The record and its event live on this stack frame, so the function must not return before the
  // write has completed. The event is not registered with the fixture, which lets a writer thread
  // call this without touching the handle list.
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, &ov);
  // Pending is no failure here: TRUE blocks until the write ends and then fills in the count.
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &n, TRUE);
  EXPECT_TRUE(ok) << GetLastError();
  EXPECT_EQ(n, text.size());
  CloseHandle(ov.hEvent);
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // Repeats every 23 characters, so that the blocks of a message differ: byte 512 is 'g', since
  // 512 is 22 * 23 + 6, where byte 0 is 'a'. A lost or repeated block of 512 therefore shows up in
  // the comparison.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST_F(PipeTest, ServerReadsListeningUntilAClientOpensThenWholeMessages) {
  HANDLE s = server(0);  // synchronous server
  ASSERT_NE(s, INVALID_HANDLE_VALUE) << GetLastError();
  char buf[64];
  // Any value but 0, to show that the failing read sets the count.
  DWORD n = 7;
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_LISTENING);
  EXPECT_EQ(n, 0u);

  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
  // All three are sent before the first read. They are 8 bytes together and would fit the 64-byte
  // buffer, so getting them one by one shows that the boundaries are kept.
  for (const char* m : {"one", "two!", "x"}) send(c, m);
  for (const char* m : {"one", "two!", "x"}) {
    ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(buf, n), m);
  }
  // The server answers; the client reads in byte mode.
  ASSERT_TRUE(WriteFile(s, "reply", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  OVERLAPPED ov{};
  ov.hEvent = event();
  // The client handle is overlapped, so the read needs the record and may be pending even though
  // the reply is already written.
  BOOL ok = ReadFile(c, buf, sizeof buf, &n, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(c, &ov, &n, TRUE);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(buf, n), "reply");
}

TEST_F(PipeTest, ALongMessageComesInPartsWithMoreData) {
  const std::string message = pattern(3000);
  for (bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped ? "overlapped" : "synchronous");
    // The server of the first round stays open until TearDown and allows one instance, so the
    // second round needs its own name.
    name_ = unique_name("\\\\.\\pipe\\");
    HANDLE s = server(overlapped ? FILE_FLAG_OVERLAPPED : 0);
    HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    send(c, message);
    std::string got;
    std::vector<char> buf(512);
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = event();
      DWORD n = 12345;
      // 3000 bytes through a 512-byte buffer take six reads: five full ones with ERROR_MORE_DATA,
      // 2560 bytes in all, then 440 bytes with success, which ends the loop.
      BOOL ok = ReadFile(s, buf.data(), static_cast<DWORD>(buf.size()), &n, overlapped ? &ov : nullptr);
      DWORD error = ok ? 0 : GetLastError();
      if (overlapped) {
        // The front of a longer message reads as 0 bytes: the count is only
        // in the overlapped result, and the event is set.
        if (error == ERROR_MORE_DATA) {
          EXPECT_EQ(n, 0u);
        }
        EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
        // FALSE does not wait: the message was sent before the loop, so every read must already be
        // complete. This call also puts the real count into n, which the append below needs.
        DWORD result_error = GetOverlappedResult(s, &ov, &n, FALSE) ? 0 : GetLastError();
        EXPECT_EQ(result_error, error);
      }
      ASSERT_TRUE(error == 0 || error == ERROR_MORE_DATA) << error;
      got.append(buf.data(), n);
      if (!error) break;
      EXPECT_EQ(n, 512u);
    }
    EXPECT_EQ(got, message);
  }
}

TEST_F(PipeTest, APendingReadCompletesWithTheEventAndTheOverlappedResult) {
  HANDLE s = server();
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  char buf[16];
  OVERLAPPED ov{};
  ov.hEvent = event();
  SetEvent(ov.hEvent);  // starting the read resets it
  DWORD n = 99;
  ASSERT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  // The event was set just before the read, so a timeout here shows that starting the read reset
  // it.
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

  // The read is already pending, so the message has to come from elsewhere while this thread waits
  // for the event.
  std::thread writer([&] { send(c, pattern(40)); });
  HANDLE objects[] = {ov.hEvent};
  EXPECT_EQ(WaitForMultipleObjects(1, objects, FALSE, INFINITE), WAIT_OBJECT_0);
  writer.join();
  // 16 of 40 bytes: the rest of the message waits for the next read.
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(std::string(buf, n), pattern(16));
  std::vector<char> rest(64);
  // Clears the finished read's state and keeps the event, which objects still holds.
  ov = OVERLAPPED{};
  ov.hEvent = objects[0];
  ASSERT_TRUE(ReadFile(s, rest.data(), 64, &n, &ov));
  // The remaining 24 bytes fit the buffer, so this read succeeds without ERROR_MORE_DATA.
  EXPECT_EQ(std::string(rest.data(), n), pattern(40).substr(16));
}

TEST_F(PipeTest, AClosedPeerBreaksThePipeAfterItsMessages) {
  HANDLE s = server();
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  send(c, "last words");
  // A read pending when the client goes ends with the broken pipe.
  char buf[32];
  DWORD n;
  OVERLAPPED ov{};
  ov.hEvent = event();
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(std::string(buf, n), "last words");
  // The only message has been read and the client is still open, so this read has to stay pending
  // until the close.
  ASSERT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  close(c);
  // Waits for the pending read to end; the close alone does not promise that it has ended yet.
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
  // A write to the closed peer reports a different error than a read does: ERROR_NO_DATA, not
  // ERROR_BROKEN_PIPE.
  EXPECT_FALSE(WriteFile(s, "x", 1, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
}

// What a writer waits on to know that its peer has read everything.
TEST_F(PipeTest, FlushReturnsOnceThePeerHasReadEverything) {
  HANDLE s = server();
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  for (const char* text : {"one", "two", "three"}) send(c, text);
  std::atomic<int> flushed{0};  // 1 when it succeeded, -1 when it failed
  DWORD error = 0;
  std::thread flusher([&] {
    BOOL ok = FlushFileBuffers(c);
    error = ok ? 0 : GetLastError();
    flushed = ok ? 1 : -1;
  });
  char buf[32];
  DWORD n = 0;
  for (const char* text : {"one", "two"}) {
    Sleep(50);  // real time: nothing could make it return meanwhile
    EXPECT_EQ(flushed.load(), 0) << "before " << text << " was read";
    OVERLAPPED ov{};
    ov.hEvent = event();
    ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(std::string(buf, n), text);
  }
  OVERLAPPED ov{};
  ov.hEvent = event();
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov));
  flusher.join();
  EXPECT_EQ(flushed.load(), 1) << error;

  // A peer that goes away unread ends the wait.
  send(c, "never read");
  flushed = 0;
  flusher = std::thread([&] {
    BOOL ok = FlushFileBuffers(c);
    error = ok ? 0 : GetLastError();
    flushed = ok ? 1 : -1;
  });
  Sleep(50);
  EXPECT_EQ(flushed.load(), 0);
  close(s);
  flusher.join();
  EXPECT_EQ(flushed.load(), -1);
  EXPECT_EQ(error, (DWORD)ERROR_BROKEN_PIPE);
}

TEST_F(PipeTest, OneInstanceOneClient) {
  HANDLE s = server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  // A second instance is refused; with the first-instance flag as taken.
  HANDLE again = keep(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr));
  EXPECT_EQ(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
  if (!WINE_DIFFERS("Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE")) {
    EXPECT_EQ(server(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  }

  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  // The pipe exists but its one instance is taken, hence busy; once the server is closed the same
  // call reports that the name is not found.
  EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
  // Gone with the server's handle.
  close(c);
  close(s);
  EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_NE(server(), INVALID_HANDLE_VALUE);
}

// A client that looks for the pipe before it exists does not stop its
// creation: the installer may try to open the pipe while the tool makes it.
TEST_F(PipeTest, AClientLookingForThePipeDoesNotStopItsCreation) {
  std::atomic<bool> stop{false};
  std::thread seeker([&] {
    while (!stop) {
      HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  });
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    HANDLE s = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (s == INVALID_HANDLE_VALUE) {
      ++refused;
      continue;
    }
    CloseHandle(s);
  }
  stop = true;
  seeker.join();
  EXPECT_EQ(refused, 0);
}

TEST_F(PipeTest, CancelledReadsEndAborted) {
  HANDLE s = server();
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  char buf[8];
  DWORD n;
  OVERLAPPED ov{};
  ov.hEvent = event();
  ASSERT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIoEx(s, &ov));
  // A cancel only asks for the end of the read. Waiting here makes sure that it is over before the
  // record and the buffer are used again.
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  // The read has ended, so there is nothing left to cancel.
  EXPECT_FALSE(CancelIoEx(s, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);

  ASSERT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  // CancelIo reaches only requests that the calling thread started; this thread started the read.
  EXPECT_TRUE(CancelIo(s));
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  // The message sent after the cancel is not lost.
  send(c, "kept");
  // The read may complete at once or be pending; in the second case the wait supplies the count.
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov) || GetOverlappedResult(s, &ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "kept");
}

// What the tool's read loop waits on while its installer has not opened the
// pipe yet: the record's event, set when the client comes.
TEST_F(PipeTest, APendingConnectCompletesWhenTheClientOpens) {
  HANDLE s = server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = event();
  SetEvent(ov.hEvent);  // starting the wait resets it
  ASSERT_FALSE(ConnectNamedPipe(s, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
  DWORD n = 99;
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(s, &ov, &n, FALSE)) << GetLastError();
  EXPECT_EQ(n, 0u);
  // Connected: a second wait is told so at once.
  ResetEvent(ov.hEvent);
  EXPECT_FALSE(ConnectNamedPipe(s, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_CONNECTED);
  send(c, "hello");
  char buf[16];
  ov = OVERLAPPED{};
  ov.hEvent = event();
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(std::string(buf, n), "hello");
}

// A client that opened the pipe before the call: nothing completes, the
// record's event stays unset, and the messages are there to read; one that
// has closed its end again leaves the instance closing.
TEST_F(PipeTest, AClientThatCameBeforeTheConnectIsToldAtOnce) {
  HANDLE s = server();
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  send(c, "early");
  OVERLAPPED ov{};
  ov.hEvent = event();
  EXPECT_FALSE(ConnectNamedPipe(s, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_CONNECTED);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);

  close(c);
  EXPECT_FALSE(ConnectNamedPipe(s, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
  char buf[16];
  DWORD n = 0;
  ov = OVERLAPPED{};
  ov.hEvent = event();
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(std::string(buf, n), "early");
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
}

TEST_F(PipeTest, ACancelledConnectEndsAbortedAndAClientMayStillCome) {
  HANDLE s = server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = event();
  ASSERT_FALSE(ConnectNamedPipe(s, &ov));
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(s));
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);

  // The instance still listens.
  char buf[8];
  ov = OVERLAPPED{};
  ov.hEvent = event();
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_LISTENING);
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ConnectNamedPipe(s, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_CONNECTED);
}

// Without FILE_FLAG_OVERLAPPED the call returns once the client has come
// (or says that it was there already: the thread may win the race).
TEST_F(PipeTest, ASynchronousConnectWaitsForTheClient) {
  HANDLE s = server(FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  HANDLE c = INVALID_HANDLE_VALUE;
  std::thread opener([&] { c = client(GENERIC_READ | GENERIC_WRITE, 0); });
  BOOL ok = ConnectNamedPipe(s, nullptr);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  opener.join();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ok || error == ERROR_PIPE_CONNECTED) << error;
  send(c, "sync");
  char buf[8];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "sync");
}

TEST_F(PipeTest, OnlyTheServerEndWaitsForAClient) {
  HANDLE s = server();
  HANDLE c = client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = event();
  EXPECT_FALSE(ConnectNamedPipe(c, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
}

TEST_F(PipeTest, MessagesOfAnySizeArriveWhole) {
  HANDLE s = server(0);
  HANDLE c = client(GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  for (std::size_t size : {std::size_t(1), std::size_t(4096), std::size_t(70000), std::size_t(1) << 20}) {
    const std::string m = pattern(size);
    // A message larger than the pipe's buffers can block its writer until it is read, so the write
    // needs its own thread.
    std::thread writer([&] { send(c, m); });
    // One byte more than the message, so a read that returns exactly size bytes was ended by the
    // message boundary and not by a full buffer.
    std::vector<char> buf(size + 1);
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(s, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) << size;
    writer.join();
    EXPECT_EQ(n, size);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of up to a
    // megabyte.
    EXPECT_TRUE(std::string(buf.data(), n) == m) << size;
  }
}

TEST_F(PipeTest, ProcessIdsOfBothEnds) {
  HANDLE s = server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  Child child;
  emu_test::start_child(child, "pipe " + name_ + " hello");
  char buf[16];
  DWORD n = 0;
  OVERLAPPED ov{};
  ov.hEvent = event();
  BOOL ok = FALSE;
  for (;;) {  // the child connects when it gets there
    ok = ReadFile(s, buf, sizeof buf, &n, &ov);
    // Only a missing client is worth another try; success, a pending read or another error leaves
    // the loop and is sorted out below.
    if (ok || GetLastError() != ERROR_PIPE_LISTENING) break;
    Sleep(1);
  }
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(s, &ov, &n, TRUE);
  ASSERT_TRUE(ok) << GetLastError();
  EXPECT_EQ(std::string(buf, n), "hello");
  ULONG pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(s, &pid));
  EXPECT_EQ(pid, child.pi.dwProcessId);
  EXPECT_TRUE(GetNamedPipeServerProcessId(s, &pid));
  EXPECT_EQ(pid, GetCurrentProcessId());
  close(s);  // lets the child end
  EXPECT_EQ(child.wait_exit_code(), 0u);
}

// A DACL that admits only SYSTEM keeps the user out; one that admits the
// user lets it in.
TEST_F(PipeTest, OnlyWhomTheDaclAdmitsMayOpen) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[256];
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
  CloseHandle(token);
  // Points into the user array, which therefore has to outlive the loop below.
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  PSID system_sid = nullptr;
  // The call allocates the SID, which LocalFree releases at the end.
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system_sid));

  for (PSID admit : {system_sid, user_sid}) {
    // The previous round's server is still open under the old name.
    name_ = unique_name("\\\\.\\pipe\\");
    BYTE acl_bytes[256];
    PACL acl = reinterpret_cast<PACL>(acl_bytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admit));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // The descriptor keeps a pointer to the ACL and does not copy it, so acl_bytes must stay alive
    // until the pipe has been created.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    ASSERT_NE(server(FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE, &sa), INVALID_HANDLE_VALUE)
        << GetLastError();
    HANDLE c = client();
    if (admit == system_sid && WINE_DIFFERS("Wine admits a client that a pipe's DACL leaves out")) continue;
    if (admit == system_sid) {
      EXPECT_EQ(c, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    } else {
      EXPECT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
    }
  }
  LocalFree(system_sid);
}

// An inheritable client end as the child's standard output: what it prints
// arrives as messages.
TEST_F(PipeTest, AChildsStandardOutputGoesIntoThePipe) {
  HANDLE s = server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  // Inheritance takes both this TRUE on the handle and the TRUE passed to CreateProcessW.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = keep(CreateFileA(name_.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Without this flag the three handles set below would be ignored.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  Child child;
  // CreateProcessW may write into its command line, so it gets a modifiable string and not a
  // literal.
  wstring_t line = tarn_test::wide(quoted(emu_test::child_program()) + " print first second");
  child.started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                 &child.pi) != FALSE;
  ASSERT_TRUE(child.started) << GetLastError();
  EXPECT_EQ(child.wait_exit_code(), 0u);
  // The tool's own client end keeps the pipe open after the child is gone.
  std::string got;
  char buf[64];
  DWORD n;
  OVERLAPPED ov{};
  ov.hEvent = event();
  while (ReadFile(s, buf, sizeof buf, &n, &ov)) got.append(buf, n);
  // The loop ends when a read finds no further message. With a client end still open that read is
  // pending, not broken.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  // The last read still refers to buf and ov, so it is cancelled and waited for before they go out
  // of scope.
  CancelIoEx(s, &ov);
  GetOverlappedResult(s, &ov, &n, TRUE);
  EXPECT_EQ(got, "firstsecond");
}

}  // namespace
