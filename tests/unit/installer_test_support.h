// The tool's end of the installer pipe, for tests of the installer
// program's parts: it collects every message they send and answers their
// requests, as the tool would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer/system_dlls.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"
#include "tests/support/machine_fixture.h"

namespace installer_test {

// A fresh machine with the installer program's system functions bound.
class DllsBoundTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    ASSERT_TRUE(init_dlls());
  }
  void TearDown() override {
    release_dlls();
    tarn_test::MachineTest::TearDown();
  }
};

struct message {
  int code;
  std::string text;  // the payload without its terminator
  bool operator==(const message&) const = default;
};

inline message print(const std::string& text) { return {PIPE_MSG_PRINT, text}; }
inline message syslog(const std::string& text) { return {PIPE_MSG_SYSLOG, text}; }
inline message warning(const std::string& text) { return {PIPE_MSG_WARNING, text}; }
inline message code(int c) { return {c, ""}; }

inline std::ostream& operator<<(std::ostream& out, const message& m) {
  return out << "{" << m.code << ", \"" << m.text << "\"}";
}

struct replies {
  std::optional<std::string> device_id;
  std::optional<std::string> hardware_id;
  std::optional<std::string> user_sid;
};

class pipe_peer {
 public:
  // A `slow` peer pauses (in real time) after every 50 messages it reads, so
  // that the installer's writes wait for it.
  explicit pipe_peer(replies answers = {}, bool slow = false) : answers_(std::move(answers)), slow_(slow) {
    server_ = CreateNamedPipeA(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                               1, 4096, 4096, 0, nullptr);
    EXPECT_NE(server_, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(pipe_open()) << GetLastError();
    reader_ = std::thread([this] { serve(); });
  }
  ~pipe_peer() { finish(); }
  pipe_peer(const pipe_peer&) = delete;
  pipe_peer& operator=(const pipe_peer&) = delete;

  // Closes the installer's end and gives everything that came over it.
  std::vector<message> finish() {
    pipe_close();
    if (reader_.joinable()) reader_.join();
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
    return messages();
  }

  std::vector<message> messages() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
  }

  // Waits until `done` holds for the messages so far; the bound only keeps
  // a broken test from hanging.
  template <class Pred>
  bool wait_until(Pred done) {
    std::unique_lock<std::mutex> lock(lock_);
    return arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return done(received_); });
  }

  // Waits for a message equal to `m`.
  bool wait_for(const message& m) {
    return wait_until([&](const std::vector<message>& all) {
      for (const message& x : all)
        if (x == m) return true;
      return false;
    });
  }

 private:
  void reply(const std::optional<std::string>& value) {
    DWORD written = 0;
    if (value)
      WriteFile(server_, value->data(), static_cast<DWORD>(value->size()), &written, nullptr);
    else
      WriteFile(server_, "", 1, &written, nullptr);
  }

  void serve() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD count = 0;
      if (!ReadFile(server_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) break;
      if (count == 0) continue;
      int c = static_cast<unsigned char>(buffer[0]);
      if (c == PIPE_MSG_GET_DEVICE_ID) reply(answers_.device_id);
      if (c == PIPE_MSG_GET_HARDWARE_ID) reply(answers_.hardware_id);
      if (c == PIPE_MSG_GET_USER_SID) reply(answers_.user_sid);
      std::string payload(buffer.data() + 1, count - 1);
      if (c == PIPE_MSG_PRINT || c == PIPE_MSG_SYSLOG || c == PIPE_MSG_WARNING) {
        if (!payload.empty() && payload.back() == '\0') payload.pop_back();
      } else if (c == PIPE_MSG_STATUS) {
        payload = std::to_string(static_cast<int>(static_cast<signed char>(payload.empty() ? 0 : payload[0])));
      }
      {
        std::lock_guard<std::mutex> lock(lock_);
        received_.push_back({c, payload});
        arrived_.notify_all();
      }
      if (slow_ && ++count_ % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  replies answers_;
  bool slow_ = false;
  unsigned count_ = 0;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<message> received_;
};

// The messages of `code` among `all`, in order.
inline std::vector<message> only(const std::vector<message>& all, int c) {
  std::vector<message> out;
  for (const message& m : all)
    if (m.code == c) out.push_back(m);
  return out;
}

}  // namespace installer_test
