#include "installer/own_packages.h"

#include <cstring>

#include "common/text.h"
#include "common/unique_handle.h"
#include "platform/win32.h"

namespace {

// The text as 8-bit characters: UTF-16LE (with its mark) narrowed, since
// every line this looks for is ASCII.
std::string narrow(const std::string& bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE)
    return bytes;
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] ? '?' : bytes[i];
  return text;
}

// Lines, lower case, without spaces and tabs.
std::vector<std::string> squeezed_lines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  for (char c : ascii_lowered(narrow(bytes))) {
    if (c == '\n') lines.emplace_back();
    else if (c != ' ' && c != '\t' && c != '\r') lines.back() += c;
  }
  return lines;
}

}  // namespace

std::string read_whole_file(const std::string& path) {
  file_handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  DWORD size = GetFileSize(file.get(), nullptr);
  // No INF of ours comes near this; a larger file is not read at all.
  if (size == INVALID_FILE_SIZE || size > (1u << 20)) return {};
  std::string bytes(size, '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), size, &read, nullptr)) return {};
  bytes.resize(read);
  return bytes;
}

std::string inf_directory() {
  char system[260];
  UINT n = GetSystemDirectoryA(system, sizeof system);
  if (n == 0 || n >= sizeof system) return {};
  std::string path(system, n);
  std::size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) return {};
  return path.substr(0, cut) + "\\INF";
}

bool is_own_inf_text(const std::string& file_bytes) {
  bool in_header = true;
  for (const std::string& line : squeezed_lines(file_bytes)) {
    if (!line.empty() && line[0] == '[') in_header = false;
    if (in_header && !line.empty() && line[0] == ';' && line.find("generatedbylibtarn") != std::string::npos) return true;
    if (line == "provider=\"libtarn\"") return true;
  }
  return false;
}

std::string inf_device_id(const std::string& file_bytes) {
  const std::string key = "deviceid=\"";
  for (const std::string& line : squeezed_lines(file_bytes))
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() + 1 && line.back() == '"')
      return "usb\\" + line.substr(key.size(), line.size() - key.size() - 1);
  return {};
}

std::vector<std::string> own_packages_for(const std::string& hardware_id) {
  std::vector<std::string> found;
  const std::string directory = inf_directory();
  if (directory.empty()) return found;
  // The directory's path is ASCII ("C:\Windows\INF"), and so are the
  // published names.
  std::basic_string<WCHAR> mask;
  for (char c : directory + "\\oem*.inf") mask += static_cast<WCHAR>(static_cast<unsigned char>(c));
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(mask.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    std::string name;
    for (const WCHAR* p = entry.cFileName; *p; ++p) name += *p < 0x80 ? static_cast<char>(*p) : '?';
    std::string bytes = read_whole_file(directory + "\\" + name);
    if (is_own_inf_text(bytes) && inf_device_id(bytes) == ascii_lowered(hardware_id)) found.push_back(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

bool is_own_package(const std::string& name) {
  const std::string directory = inf_directory();
  return !directory.empty() && name.find_first_of("\\/") == std::string::npos &&
         is_own_inf_text(read_whole_file(directory + "\\" + name));
}
