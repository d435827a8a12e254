#include "installer/syslog_relay.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/unique_handle.h"
#include "protocol/installer_pipe.h"
#include "protocol/pipe_protocol.h"

HANDLE syslog_ready_event = nullptr;
HANDLE syslog_stop_event = nullptr;

namespace {

constexpr DWORD max_poll_delay_ms = 500;
constexpr DWORD poll_delay_step_ms = 100;
constexpr DWORD ready_timeout_ms = 2000;
// How long the main thread waits for a relay that sends nothing more: well
// within the tool's own time-out for an installer that sends nothing, so
// that the status still reaches a tool that has not given up yet.
constexpr DWORD stall_timeout_ms = PIPE_TIMEOUT_FINITE_MS / 2;

const WCHAR* const log_names[] = {WIDE("\\inf\\setupapi.dev.log"), WIDE("\\setupapi.log"), WIDE("\\setupact.log")};

HANDLE relay_thread = nullptr;
// Lines the tool has been sent, for the main thread to see the relay going on.
std::atomic<DWORD> lines_relayed{0};

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// One line of the log as UTF-8; the system's ANSI code page is how Windows
// writes it.
std::string utf8_line(const char* line) { return code_page_to_utf8(CP_ACP, line); }

void send_syslog_line(const char* line) {
  std::string text = utf8_line(line);
  if (text.empty()) text = "<Garbled data>";
  std::vector<char> message;
  message.reserve(text.size() + 2);
  message.push_back(static_cast<char>(PIPE_MSG_SYSLOG));
  message.insert(message.end(), text.begin(), text.end());
  message.push_back('\0');
  if (pipe_send(message.data(), static_cast<DWORD>(message.size()))) ++lines_relayed;
}

// The first candidate log that opens, with its path in UTF-8 for messages.
file_handle open_setup_log(std::string* path_utf8) {
  WCHAR windir[512];
  DWORD length = GetEnvironmentVariableW(WIDE("WINDIR"), windir, 512);
  if (length >= 512) length = 0;  // a value that does not fit is of no use
  windir[length] = 0;
  for (const WCHAR* name : log_names) {
    WCHAR path[512];
    DWORD at = 0;
    for (DWORD i = 0; i < length && at < 511; ++i) path[at++] = windir[i];
    for (const WCHAR* c = name; *c && at < 511; ++c) path[at++] = *c;
    path[at] = 0;
    file_handle log(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) continue;
    char utf8[1024];
    if (wide_to_utf8_buffer(path, utf8, sizeof(utf8)) <= 0) utf8[0] = '\0';
    *path_utf8 = utf8;
    return log;
  }
  return {};
}

bool stop_requested() { return WaitForSingleObject(syslog_stop_event, 0) == WAIT_OBJECT_0; }

// One pass: relays the complete lines appended since `*position` and moves
// it on; `*size` is the log's size the pass saw, `*consumed` what it took.
// False after a failure, which it reported.
bool relay_pass(HANDLE log, DWORD* position, DWORD* size, DWORD* consumed) {
  *consumed = 0;
  DWORD high = 0;
  SetLastError(NO_ERROR);
  *size = GetFileSize(log, &high);
  if (*size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    pipe_log("could not read syslog file size");
    return false;
  }
  if (high != 0) {
    // Positions here are 32-bit; a log this large is not followed further.
    pipe_log("syslog file too large to follow");
    return false;
  }
  if (*size < *position) {
    // The log was truncated or replaced: what it holds now is all new.
    if (SetFilePointer(log, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      pipe_log("Could not set syslog offset");
      return false;
    }
    *position = 0;
  }
  if (*size == *position) return true;
  DWORD fresh = *size - *position;
  std::vector<char> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(fresh) + 1);
  } catch (...) {
    pipe_log("could not allocate buffer to read syslog");
    return false;
  }
  DWORD read = 0;
  if (!ReadFile(log, buffer.data(), fresh, &read, nullptr)) {
    pipe_log("failed to read syslog");
    return false;
  }
  buffer[read] = '\0';
  *consumed = relay_log_lines(buffer.data(), read);
  *position += *consumed;
  if (*consumed < read) {
    // The unfinished last line is read again, whole, in a later pass.
    LONG back = -static_cast<LONG>(read - *consumed);
    DWORD now = SetFilePointer(log, back, nullptr, FILE_CURRENT);
    if (now == INVALID_SET_FILE_POINTER) {
      pipe_log("Could not set syslog offset");
      return false;
    }
    *position = now;
  }
  return true;
}

// Follows the log until stopped; false after a failure, which it reported.
// Once stopped it takes what the log held at the stop, however much that is:
// the installation's last lines are written just before it.
bool follow(HANDLE log, DWORD position) {
  DWORD delay = 0;
  bool stopping = false;
  DWORD size_at_stop = 0;
  for (;;) {
    bool stop_seen = !stopping && stop_requested();
    DWORD size = 0, consumed = 0;
    if (!relay_pass(log, &position, &size, &consumed)) return false;
    if (stop_seen) {
      stopping = true;
      size_at_stop = size;
    }
    // Lines appended after the stop are not waited for; nor is a line that
    // is still unfinished or held back by "<ins>".
    if (stopping && (consumed == 0 || position >= size_at_stop)) return true;
    if (stopping) continue;
    if (consumed > 0)
      delay = 0;
    else if (delay < max_poll_delay_ms)
      delay += poll_delay_step_ms;
    // Waiting on the stop event rather than sleeping ends the wait at once.
    if (delay > 0) WaitForSingleObject(syslog_stop_event, delay);
  }
}

// Until the relay thread has ended, for as long as it goes on relaying: a
// relay with many lines to send to a slow tool takes its time, one that
// sends nothing for half the tool's inactivity time-out is given up.
bool wait_while_relaying(HANDLE thread) {
  DWORD seen = lines_relayed.load();
  for (;;) {
    if (WaitForSingleObject(thread, stall_timeout_ms) == WAIT_OBJECT_0) return true;
    DWORD now = lines_relayed.load();
    if (now == seen) return false;
    seen = now;
  }
}

}  // namespace

DWORD relay_log_lines(char* buffer, DWORD length) {
  DWORD line_start = 0;
  DWORD i = 0;
  while (i < length) {
    if (!is_line_end(buffer[i])) {
      ++i;
      continue;
    }
    while (i < length && is_line_end(buffer[i])) buffer[i++] = '\0';
    const char* line = buffer + line_start;
    if (std::strcmp(line, "<ins>") == 0) return line_start;
    send_syslog_line(line);
    line_start = i;
  }
  return line_start;
}

DWORD WINAPI syslog_reader_thread(void* unused) {
  (void)unused;
  std::string path;
  file_handle log = open_setup_log(&path);
  if (!log) {
    pipe_log("Could not open any syslog");
  } else {
    pipe_log("using syslog '%s'", path.c_str());
    DWORD position = SetFilePointer(log.get(), 0, nullptr, FILE_END);
    if (position == INVALID_SET_FILE_POINTER) {
      pipe_log("Could not set syslog offset");
    } else {
      pipe_log("syslog reader thread started");
      SetEvent(syslog_ready_event);
      follow(log.get(), position);
    }
  }
  pipe_log("syslog reader thread terminating");
  return 0;
}

void start_syslog_relay() {
  syslog_ready_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  syslog_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (syslog_ready_event && syslog_stop_event)
    relay_thread = CreateThread(nullptr, 0, syslog_reader_thread, nullptr, 0, nullptr);
  if (!relay_thread || WaitForSingleObject(syslog_ready_event, ready_timeout_ms) != WAIT_OBJECT_0) {
    pipe_log("Unable to create syslog reader thread");
    if (syslog_stop_event) SetEvent(syslog_stop_event);
  }
}

bool stop_syslog_relay() {
  if (syslog_stop_event) SetEvent(syslog_stop_event);
  bool ended = true;
  if (relay_thread) {
    ended = wait_while_relaying(relay_thread);
    if (ended) {
      kernel_handle(std::exchange(relay_thread, nullptr)).reset();
    }
  }
  if (ended) {
    // Kept in plain globals, the relay's thread uses them: closed here, once it has ended.
    kernel_handle(std::exchange(syslog_ready_event, nullptr)).reset();
    kernel_handle(std::exchange(syslog_stop_event, nullptr)).reset();
  }
  return ended;
}
