// The machine's setup log, %WINDIR%\INF\setupapi.dev.log, in the form
// Windows 10 writes it: ANSI text, CR LF, one section per operation:
//
//   >>>  [Device Install (UpdateDriverForPlugAndPlayDevices) - USB\VID_1234&PID_5678]
//   >>>  Section start 2026/12/21 10:11:12.345
//        ndv: INF path: C:\pkg\usb_device.inf
//   !!!  sig: Verifying file against specific (valid) catalog failed! (0x800b0109)
//   <<<  Section end 2026/12/21 10:11:13.456
//   <<<  [Exit status: FAILURE(0x800b0109)]
//
// Body lines have a five-character prefix ("!!!  " error, "!    " warning,
// blanks otherwise), an event category and the message, at most 336
// characters. Each line is appended as it happens, with one write, as
// Windows writes the log: a program following the log sees a failing call's
// lines before the call returns. Sections of two processes at once may
// interleave line by line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <winnt.h>

namespace emu {

class SetupLogSection {
 public:
  explicit SetupLogSection(std::string title);

  void info(const char* category, const std::string& message) { line("     ", category, message); }
  void warning(const char* category, const std::string& message) { line("!    ", category, message); }
  void error(const char* category, const std::string& message) { line("!!!  ", category, message); }

  // Appends the section with its end and exit status (0 is SUCCESS).
  void finish(DWORD status);

 private:
  void line(const char* prefix, const char* category, const std::string& message);
  std::filesystem::path file_;
};

// %WINDIR% of a machine configuration ("/environment/WINDIR"), e.g.
// "C:\Windows".
std::string windows_directory_of(const nlohmann::json& config);

// An error as the log writes it: "0x800b0109".
std::string setup_log_code(DWORD error);

// "hh:mm:ss.mmm" of the machine's local time, as body lines carry it.
std::string setup_log_clock();

// Writes the log's header ("[Device Install Log]", the OS version, the first
// boot session) into a new machine root with configuration `config`.
void write_setup_log_header(const std::filesystem::path& root, const nlohmann::json& config);

}  // namespace emu
