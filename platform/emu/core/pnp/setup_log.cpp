#include "core/pnp/setup_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <windows.h>

#include "core/files/paths.h"
#include "core/files/reg_data.h"
#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace emu {

namespace {

constexpr std::size_t max_line = 336;

std::string two(int n, int width = 2) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, n);
  return buf;
}

std::string timestamp(const SYSTEMTIME& t) {
  return two(t.wYear, 4) + "/" + two(t.wMonth) + "/" + two(t.wDay) + " " + two(t.wHour) + ":" + two(t.wMinute) + ":" +
         two(t.wSecond) + "." + two(t.wMilliseconds, 3);
}

std::string now_stamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return timestamp(t);
}

void append(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    err("setupapi", "cannot open the setup log %s: %s", file.c_str(), std::strerror(errno));
    return;
  }
  ssize_t n = ::write(fd, text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size())) err("setupapi", "cannot write the setup log %s", file.c_str());
  ::close(fd);
}

}  // namespace

SetupLogSection::SetupLogSection(std::string title)
    : file_(host_path(windows_directory_of(machine().config()) + "\\INF\\setupapi.dev.log")) {
  append(file_, ">>>  [" + to_ansi(to_wide(title)) + "]\r\n>>>  Section start " + now_stamp() + "\r\n");
}

void SetupLogSection::line(const char* prefix, const char* category, const std::string& message) {
  std::string l = std::string(prefix) + category + ": " + to_ansi(to_wide(message));
  if (l.size() > max_line) l.resize(max_line);
  append(file_, l + "\r\n");
}

void SetupLogSection::finish(DWORD status) {
  std::string exit = status == 0 ? std::string("SUCCESS") : "FAILURE(" + setup_log_code(status) + ")";
  append(file_, "<<<  Section end " + now_stamp() + "\r\n<<<  [Exit status: " + exit + "]\r\n\r\n");
}

std::string windows_directory_of(const nlohmann::json& config) {
  nlohmann::json::json_pointer p("/environment/WINDIR");
  if (config.contains(p) && config.at(p).is_string()) return config.at(p).get<std::string>();
  return "C:\\Windows";
}

std::string setup_log_code(DWORD error) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(error));
  return buf;
}

std::string setup_log_clock() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return two(t.wHour) + ":" + two(t.wMinute) + ":" + two(t.wSecond) + "." + two(t.wMilliseconds, 3);
}

void write_setup_log_header(const std::filesystem::path& root, const nlohmann::json& config) {
  std::string windir = windows_directory_of(config);
  // "C:\Windows" lies in the root's drive_c folder.
  std::string below = windir.size() > 3 && windir[1] == ':' ? windir.substr(3) : std::string("Windows");
  for (char& c : below)
    if (c == '\\') c = '/';
  std::filesystem::path file = root / ("drive_" + std::string(1, static_cast<char>(std::tolower(windir[0])))) / below /
                               "INF" / "setupapi.dev.log";
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return;

  auto number = [&](const char* pointer, long fallback) {
    nlohmann::json::json_pointer p(pointer);
    return config.contains(p) && config.at(p).is_number() ? config.at(p).get<long>() : fallback;
  };
  std::time_t now = std::time(nullptr);
  std::tm t{};
  if (config.contains("timezone_offset_minutes") && config.at("timezone_offset_minutes").is_number_integer()) {
    std::time_t local = now + config.at("timezone_offset_minutes").get<long>() * 60;
    gmtime_r(&local, &t);
  } else {
    localtime_r(&now, &t);
  }
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  std::string arch = "amd64";
  nlohmann::json::json_pointer native("/machine/native");
  if (config.contains(native) && config.at(native).is_string()) arch = config.at(native).get<std::string>();
  char header[512];
  std::snprintf(header, sizeof header,
                "[Device Install Log]\r\n     OS Version = %ld.%ld.%ld\r\n     Service Pack = %ld.%ld\r\n"
                "     Suite = 0x%04lx\r\n     ProductType = %ld\r\n     Architecture = %s\r\n\r\n[BeginLog]\r\n\r\n"
                "[Boot Session: %s]\r\n\r\n",
                number("/windows/major", 10), number("/windows/minor", 0), number("/windows/build", 19045),
                number("/windows/service_pack_major", 0), number("/windows/service_pack_minor", 0),
                number("/windows/suite_mask", 0x100), number("/windows/product_type", 1), arch.c_str(),
                timestamp(st).c_str());
  append(file, header);
}

}  // namespace emu
