// A stand-in for the installer program: started by the tool in its place,
// it speaks the installer pipe as a script tells it. The script is the file
// <argument>.script, its one argument being the INF name, in its working
// directory (the package); one command a line:
//   connect                 open the pipe (exit 3 when that fails)
//   print <text>            a log message (the text may be cut to 254)
//   print_fill <n> <c>      a log message of n characters c
//   syslog_fill <n> <c>     a setup-log line of n characters c
//   bytes <hex> ...         one message of these bytes
//   status <n>              the status message with the signed byte n
//   code <n>                a one-byte message
//   request <n>             req_id(n); the answer goes into the record
//   sync                    asks for the device ID and waits for the answer
//                           without a time limit, then drops it: the tool has
//                           then read all sent before (what an ending child
//                           sends last may otherwise lose the race with its
//                           end)
//   sleep <ms>              wait on the machine clock
//   pid                     its process id into the record
//   close                   close the pipe
//   exit <n>                end with exit code n
// Its arguments and answers are added to <argument>.record beside the
// script, so that a run that starts it several times keeps each start's.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/installer_pipe.h"

namespace {

void send_fill(std::uint8_t code, std::size_t n, char c) {
  std::string message(1, static_cast<char>(code));
  message.append(n, c);
  message.push_back('\0');
  pipe_send(message.data(), static_cast<DWORD>(message.size()));
}

// The request's own wait is bounded on the machine clock; this one is not,
// so that a fast clock cannot cut it.
void sync_with_tool() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  char reply[PIPE_REPLY_BUFFER_SIZE];
  DWORD count = 0;
  if (ReadFile(pipe_handle, reply, sizeof(reply), &count, &overlapped) || GetLastError() == ERROR_IO_PENDING) {
    pipe_send_code(PIPE_MSG_GET_DEVICE_ID);
    GetOverlappedResult(pipe_handle, &overlapped, &count, TRUE);
  }
  CloseHandle(event);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream record(std::string(argv[1]) + ".record", std::ios::app);
  record << "args:";
  for (int i = 1; i < argc; ++i) record << " [" << argv[i] << "]";
  record << "\n" << std::flush;
  std::ifstream script(std::string(argv[1]) + ".script");
  if (!script) {
    record << "no script\n";
    return 2;
  }
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "connect") {
      if (!pipe_open()) {
        record << "open failed: " << GetLastError() << "\n";
        return 3;
      }
    } else if (command == "print") {
      std::string text;
      std::getline(in >> std::ws, text);
      pipe_log("%s", text.c_str());
    } else if (command == "print_fill") {
      std::size_t n = 0;
      char c = 'x';
      in >> n >> c;
      pipe_log("%s", std::string(n, c).c_str());
    } else if (command == "syslog_fill") {
      std::size_t n = 0;
      char c = 'x';
      in >> n >> c;
      send_fill(PIPE_MSG_SYSLOG, n, c);
    } else if (command == "bytes") {
      std::vector<char> message;
      std::string hex;
      while (in >> hex) message.push_back(static_cast<char>(std::stoul(hex, nullptr, 16)));
      pipe_send(message.data(), static_cast<DWORD>(message.size()));
    } else if (command == "status") {
      int status = 0;
      in >> status;
      char message[2] = {static_cast<char>(PIPE_MSG_STATUS), static_cast<char>(status)};
      pipe_send(message, sizeof(message));
    } else if (command == "code") {
      int code = 0;
      in >> code;
      pipe_send_code(static_cast<std::uint8_t>(code));
    } else if (command == "request") {
      int id = 0;
      in >> id;
      const char* value = req_id(id);
      record << "reply " << id << ": " << (value ? value : "(none)") << "\n" << std::flush;
    } else if (command == "sync") {
      sync_with_tool();
    } else if (command == "pid") {
      record << "pid: " << GetCurrentProcessId() << "\n" << std::flush;
    } else if (command == "sleep") {
      DWORD ms = 0;
      in >> ms;
      Sleep(ms);
    } else if (command == "close") {
      pipe_close();
    } else if (command == "exit") {
      int code = 0;
      in >> code;
      record.close();
      pipe_close();
      return code;
    }
  }
  pipe_close();
  return 0;
}
