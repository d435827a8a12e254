#include "core/files/paths.h"

#include <system_error>

#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

// The drive's files as Windows names them: without regard to case. Each
// component that does not exist as written takes the name of the entry of
// its directory that differs from it only in case; a component no entry
// matches (a file about to be made) and all after it stay as written.
fs::path resolve_case(const fs::path& base, const std::string& rest) {
  fs::path written = base / rest;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(written, ec))) return written;
  fs::path resolved = base;
  const fs::path relative(rest);
  auto part = relative.begin();
  for (; part != relative.end(); ++part) {
    const std::string name = part->string();
    if (fs::exists(fs::symlink_status(resolved / name, ec))) {
      resolved /= name;
      continue;
    }
    bool found = false;
    for (fs::directory_iterator entry(resolved, ec), end; !ec && entry != end; entry.increment(ec)) {
      std::string candidate = entry->path().filename().string();
      if (iequals(candidate, name)) {
        resolved /= candidate;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  for (; part != relative.end(); ++part) resolved /= *part;
  return resolved;
}

}  // namespace

fs::path drive_dir(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  return machine().root() / (std::string("drive_") + letter);
}

char current_drive() {
  std::error_code ec;
  fs::path cwd = fs::weakly_canonical(fs::current_path(ec), ec);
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
  if (drive) {
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return rest.empty() ? base : resolve_case(base, rest);
  }
  return fs::path(rest);
}

fs::path host_path(std::u16string_view p) { return host_path(to_utf8(p)); }

}  // namespace emu
