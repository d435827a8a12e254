// The tool's handling of single installer messages, on a real pipe whose
// client end the test reads the replies from.
#include <cstring>
#include <string>

#include "libtarn/install/pipe_server.h"
#include "tests/unit/core_test_support.h"

namespace {

using namespace std::string_literals;

// Holds both ends of one pipe in a single process. Requests do not travel through it: handle()
// calls process_message directly, and only the replies cross to client_, where reply() reads them.
class ProcessMessage : public core_test::LogTest {
 protected:
  void SetUp() override {
    core_test::LogTest::SetUp();
    tarn_set_log_level(LOG_DEBUG);
    device_.device_id = const_cast<char*>("USB\\VID_1234&PID_5678\\1");
    device_.hardware_id = const_cast<char*>("USB\\VID_1234&PID_5678&REV_0100");
    pipe_state.pipe_handle = create_server_pipe();
    ASSERT_NE(pipe_state.pipe_handle, INVALID_HANDLE_VALUE);
    // The client can open the pipe by name only once the server end exists.
    // SECURITY_IDENTIFICATION lets the server learn who the client is without acting as that user.
    client_ = CreateFileA(INSTALLER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE);
    pipe_state.current_device = &device_;
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, so either handle may still be invalid.
    if (pipe_state.pipe_handle != INVALID_HANDLE_VALUE) CloseHandle(pipe_state.pipe_handle);
    // Clears what a test changed, such as filter_mode or the time-out, and drops the pointer to
    // device_ before the fixture goes.
    pipe_state = tool_pipe_state{};
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    core_test::LogTest::TearDown();
  }

  // Hands `message` to process_message in a buffer with the spare byte.
  int handle(const std::string& message, std::string* err = nullptr, std::string* out = nullptr) {
    // The extra byte lies beyond the size passed on and is not zero, so text read past the
    // message's end without a terminator would show it. An empty message still has a one-byte
    // buffer.
    std::string buffer = message + '\xAA';
    int result = 0;
    core_test::captured_output c = core_test::capture_output(
        [&] { result = process_message(buffer.data(), static_cast<DWORD>(message.size())); });
    if (err) *err = c.err;
    if (out) *out = c.out;
    return result;
  }

  // The reply waiting on the client end.
  std::string reply() {
    char buffer[600];
    DWORD n = 0;
    // Waits until something has been written, so call this only after a message that is answered.
    // The byte count keeps zero bytes in the reply.
    if (!ReadFile(client_, buffer, sizeof(buffer), &n, nullptr)) return "(read failed)";
    return std::string(buffer, n);
  }

  tarn_device device_{};
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

TEST_F(ProcessMessage, RepliesCarryTheIdentifierWithoutTerminator) {
  std::string err;
  EXPECT_EQ(handle("\x02"s, &err), 0);
  EXPECT_EQ(err, "libtarn:debug [process_message] Got request for device_id\n");
  EXPECT_EQ(reply(), "USB\\VID_1234&PID_5678\\1");
  EXPECT_EQ(handle("\x03"s, &err), 0);
  EXPECT_EQ(reply(), "USB\\VID_1234&PID_5678&REV_0100");
  EXPECT_EQ(handle("\x04"s, &err), 0);
  EXPECT_EQ(err, "");
#if !defined(_WIN32)
  // Off Windows the SID is a fixed one; on Windows it depends on the account, so only its start is
  // compared.
  EXPECT_EQ(reply(), "S-1-5-21-1004336348-1177238915-682003330-1001");
#else
  EXPECT_EQ(reply().rfind("S-1-5-", 0), 0u);
#endif
}

TEST_F(ProcessMessage, EmptyMessagesAndAMissingDeviceEndTheInstallation) {
  std::string err;
  EXPECT_EQ(handle(""s, &err), TARN_ERR_INVALID_PARAM);
  EXPECT_EQ(err, "");
  pipe_state.current_device = nullptr;
  // The s suffix keeps all three bytes; as a plain C string this would end at its leading zero.
  // The same kind of message succeeds while a device is set.
  EXPECT_EQ(handle("\x00hi"s, &err), TARN_ERR_NOT_FOUND);
  EXPECT_EQ(err, "libtarn:error [process_message] Program assertion failed - no current device\n");
}

TEST_F(ProcessMessage, FilterModeLogsEveryMessageAsText) {
  pipe_state.filter_mode = 1;
  std::string err, out;
  EXPECT_EQ(handle("\x07status-like text"s, &err, &out), 0);
  // The leading 0x07 is logged as part of the text, not taken off as a message type.
  EXPECT_EQ(out, "libtarn:info [install-filter] \x07status-like text\n");
  EXPECT_EQ(err, "");
}

TEST_F(ProcessMessage, TheTimeOutSwitchesBetweenFiniteAndInfinite) {
  EXPECT_EQ(handle("\x05"s), 0);
  EXPECT_EQ(pipe_state.read_timeout_ms, INFINITE);
  // An ordinary text message in between must leave the infinite time-out as it is; only 0x06
  // brings back 10000 ms.
  EXPECT_EQ(handle("\x00text"s, nullptr), 0);
  EXPECT_EQ(pipe_state.read_timeout_ms, INFINITE);
  EXPECT_EQ(handle("\x06"s), 0);
  EXPECT_EQ(pipe_state.read_timeout_ms, 10000u);
}

#if !defined(_WIN32)
TEST_F(ProcessMessage, AUserSidThatCannotBeHadIsAnsweredEmpty) {
  configure({{"faults", {{"ConvertSidToStringSidA", 8}}}});
  std::string err;
  EXPECT_EQ(handle("\x04"s, &err), 0);
  // One zero byte is sent, not nothing, so a client waiting in its read still gets an answer.
  EXPECT_EQ(reply(), std::string(1, '\0'));
  EXPECT_NE(err.find("libtarn:warning [process_message] No user_sid - sending empty string\n"), std::string::npos);
}
#endif

}  // namespace
