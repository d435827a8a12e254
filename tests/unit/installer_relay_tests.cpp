// The setup-log relay: how a block of the log becomes lines for the tool, and
// how the relay follows the log file while it grows, shrinks and is missing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/end_sequence.h"
#include "installer/syslog_relay.h"
#include "libtarn/libtarn.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"
#include "tests/unit/installer_test_support.h"

namespace {

namespace fs = std::filesystem;
using installer_test::message;
using installer_test::pipe_peer;
using installer_test::print;
using installer_test::syslog;

std::vector<std::string> syslog_texts(const std::vector<message>& all) {
  std::vector<std::string> texts;
  for (const message& m : installer_test::only(all, PIPE_MSG_SYSLOG)) texts.push_back(m.text);
  return texts;
}

class RelayTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
#if !defined(_WIN32)
    // The relay's poll delays and the main thread's wait run on the machine
    // clock; twenty times faster leaves the pipe's five-second write limit
    // and the relay's stall bound a quarter of a second of real time, which
    // a slow peer on a busy machine stays well within.
    configure({{"clock", {{"speed", 20}}}});
#endif
  }
};

struct block_case {
  std::string bytes;
  std::vector<std::string> lines;
  DWORD consumed;
};

TEST_F(RelayTest, SendsTheCompleteLinesOfABlockAndKeepsTheRest) {
  const block_case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, 6},
      {"a\r\nb", {"a"}, 3},
      // The LF of a CR LF that the previous pass ended in.
      {"\nb\r\n", {"<Garbled data>", "b"}, 4},
      {"a\r\n\r\n\n\rb\r\n", {"a", "b"}, 10},
      // A line Windows is still writing holds the rest back.
      {"x\r\n<ins>\r\ny\r\n", {"x"}, 3},
      {"<ins>\r\n", {}, 0},
      {"<ins>x\r\n", {"<ins>x"}, 8},
      {"", {}, 0},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    pipe_peer peer;
    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    buffer.push_back('\0');
    EXPECT_EQ(relay_log_lines(buffer.data(), static_cast<DWORD>(c.bytes.size())), c.consumed);
    std::vector<message> sent = peer.finish();
    EXPECT_EQ(syslog_texts(sent), c.lines);
    EXPECT_EQ(sent.size(), c.lines.size());  // nothing else
  }
}

TEST_F(RelayTest, ALineInTheAnsiCodePageArrivesInUtf8) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs Windows-1252 as the ANSI code page";
  pipe_peer peer;
  std::string bytes = "caf\xE9 \x80 \xFC\r\n";
  std::vector<char> buffer(bytes.begin(), bytes.end());
  buffer.push_back('\0');
  EXPECT_EQ(relay_log_lines(buffer.data(), static_cast<DWORD>(bytes.size())), bytes.size());
  EXPECT_EQ(syslog_texts(peer.finish()), std::vector<std::string>{"caf\xC3\xA9 \xE2\x82\xAC \xC3\xBC"});
}

// A Windows directory of the test's own, with its setup log.
class FollowTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    fs::create_directories(dir.path() / "inf");
    WCHAR saved[512];
    DWORD n = GetEnvironmentVariableW(WIDE("WINDIR"), saved, 512);
    if (n > 0 && n < 512) saved_windir = wstring_t(saved, n);
    ASSERT_TRUE(SetEnvironmentVariableW(WIDE("WINDIR"), tarn_test::wide(dir.path()).c_str()));
  }
  void TearDown() override {
    SetEnvironmentVariableW(WIDE("WINDIR"), saved_windir ? saved_windir->c_str() : nullptr);
    RelayTest::TearDown();
  }

  fs::path log_path() const { return dir.path() / "inf" / "setupapi.dev.log"; }
  void append(const std::string& bytes) {
    std::ofstream out(log_path(), std::ios::binary | std::ios::app);
    out << bytes;
  }
  void replace(const std::string& bytes) {
    std::ofstream out(log_path(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  tarn_test::TempDir dir;
  std::optional<wstring_t> saved_windir;
};

TEST_F(FollowTest, RelaysWhatIsAppendedAfterItStartedLineByLine) {
  replace("[Device Install Log]\r\nbefore the relay\r\n");
  pipe_peer peer;
  start_syslog_relay();
  ASSERT_TRUE(peer.wait_for(print("syslog reader thread started")));

  append("one\r\ntw");
  ASSERT_TRUE(peer.wait_for(syslog("one")));
  append("o\r\n");
  ASSERT_TRUE(peer.wait_for(syslog("two")));

  // Held back while the line reads "<ins>"; then relayed whole.
  append("<ins>\r\nthree\r\n");
  Sleep(1000);  // several passes of the relay (on the machine clock where there is one)
  EXPECT_EQ(syslog_texts(peer.messages()), (std::vector<std::string>{"one", "two"}));
  {
    std::fstream out(log_path(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(-static_cast<std::streamoff>(std::string("<ins>\r\nthree\r\n").size()), std::ios::end);
    out << "done!";
  }
  ASSERT_TRUE(peer.wait_for(syslog("three")));

  // A log that was cut below the read position is read from its start.
  replace("fresh\r\n");
  ASSERT_TRUE(peer.wait_for(syslog("fresh")));

  EXPECT_TRUE(stop_syslog_relay());
  std::vector<message> sent = peer.finish();
  EXPECT_EQ(syslog_texts(sent), (std::vector<std::string>{"one", "two", "done!", "three", "fresh"}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), print("using syslog '" + tarn_test::utf8(dir.path()) + "\\inf\\setupapi.dev.log'"));
  EXPECT_EQ(sent.back(), print("syslog reader thread terminating"));
}

// The installation's last lines are written just before the relay is
// stopped; it sends every one of them before it ends, to a tool slow to take
// them too.
TEST_F(FollowTest, WhatTheLogHoldsAtTheStopIsRelayedWhole) {
  replace("[Device Install Log]\r\n");
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow tool" : "tool at speed");
    pipe_peer peer({}, slow);
    start_syslog_relay();
    ASSERT_TRUE(peer.wait_for(print("syslog reader thread started")));
    Sleep(1200);  // into the relay's longest poll delay
    std::string lines;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
      expected.push_back("line " + std::to_string(i));
      lines += expected.back() + "\r\n";
    }
    append(lines + "unfinished");
    EXPECT_TRUE(stop_syslog_relay());
    std::vector<message> sent = peer.finish();
    EXPECT_EQ(syslog_texts(sent), expected);
    EXPECT_EQ(sent.back(), print("syslog reader thread terminating"));
  }
}

// The end of an installation: the setup log's last lines, then "completed"
// and the status, all of it read by a slow tool by the time the program
// may exit, and the pipe closed.
TEST_F(FollowTest, TheEndWaitsUntilTheToolHasReadEverything) {
  replace("[Device Install Log]\r\n");
  pipe_peer peer({}, true);
  start_syslog_relay();
  ASSERT_TRUE(peer.wait_for(print("syslog reader thread started")));
  std::string lines;
  std::vector<message> expected;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back(syslog("last " + std::to_string(i)));
    lines += expected.back().text + "\r\n";
  }
  append(lines);
  EXPECT_EQ(end_installation(TARN_ERR_NOT_FOUND), TARN_ERR_NOT_FOUND);
  EXPECT_EQ(pipe_handle, INVALID_HANDLE_VALUE);
  expected.push_back(print("syslog reader thread terminating"));
  expected.push_back(installer_test::code(PIPE_MSG_COMPLETED));
  expected.push_back({PIPE_MSG_STATUS, "-5"});
  std::vector<message> read = peer.messages();  // before the peer is closed
  ASSERT_GE(read.size(), 2u);
  EXPECT_EQ(std::vector<message>(read.begin() + 2, read.end()), expected);
  EXPECT_EQ(peer.finish(), read);
}

TEST_F(FollowTest, TheOlderLogsAreTriedInTurn) {
  std::ofstream(dir.path() / "setupact.log", std::ios::binary) << "old\r\n";
  pipe_peer peer;
  start_syslog_relay();
  ASSERT_TRUE(peer.wait_for(print("syslog reader thread started")));
  EXPECT_TRUE(stop_syslog_relay());
  EXPECT_EQ(peer.finish().front(), print("using syslog '" + tarn_test::utf8(dir.path()) + "\\setupact.log'"));
}

#if !defined(_WIN32)
// Host only: the main thread gives the relay two seconds, which only the
// machine clock can shorten.
TEST_F(FollowTest, WithoutAnyLogTheInstallationGoesOnWithoutARelay) {
  pipe_peer peer;
  start_syslog_relay();
  EXPECT_TRUE(stop_syslog_relay());
  // The main thread's line may come before the relay's last.
  std::vector<message> sent = peer.finish();
  std::vector<std::string> texts;
  for (const message& m : sent) texts.push_back(m.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Could not open any syslog", "Unable to create syslog reader thread",
                                             "syslog reader thread terminating"}));
  EXPECT_EQ(installer_test::only(sent, PIPE_MSG_PRINT).size(), 3u);
}
#endif

}  // namespace
