/*
 * Turns Windows paths into host paths by picking a base folder from the drive letter or the
 * working directory, then appending the rest with its separators changed. Nothing here checks that
 * the result exists.
 */
#include "core/paths.h"

#include "core/machine.h"
#include "core/text.h"

namespace emu {

namespace fs = std::filesystem;

fs::path drive_dir(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  return machine().root() / (std::string("drive_") + letter);
}

char current_drive() {
  std::error_code ec;
  fs::path cwd = fs::weakly_canonical(fs::current_path(ec), ec);
  // Both sides are made canonical so that a symbolic link in either does not spoil the comparison;
  // root/drive_d/x then yields "drive_d" and 'd'.
  fs::path root = fs::weakly_canonical(machine().root(), ec);
  if (!ec) {
    fs::path relative = cwd.lexically_relative(root);
    std::string first = relative.empty() ? std::string() : relative.begin()->string();
    if (first.size() == 7 && first.compare(0, 6, "drive_") == 0 && first[6] >= 'a' && first[6] <= 'z') return first[6];
  }
  return 0;
}

fs::path host_path(std::string_view p) {
  if (p.substr(0, 4) == "\\\\?\\" || p.substr(0, 4) == "//?/") p.remove_prefix(4);
  std::string rest;
  fs::path base;
  bool drive = p.size() >= 2 && p[1] == ':' &&
               ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
  if (drive) {
    base = drive_dir(p[0]);
    p.remove_prefix(2);
  } else if (char letter = !p.empty() && p[0] == '\\' ? current_drive() : 0) {
    base = drive_dir(letter);
    drive = true;
  }
  rest.reserve(p.size());
  for (char c : p) rest += c == '\\' ? '/' : c;
  // Leading slashes must go, since appending an absolute path would replace the base. "C:\a" and
  // "C:a" both give drive_c/a.
  if (drive) {
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return rest.empty() ? base : base / rest;
  }
  return fs::path(rest);
}

fs::path host_path(std::u16string_view p) { return host_path(to_utf8(p)); }

}  // namespace emu
