#include "core/processes/command_line.h"

namespace emu {

namespace {

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string program_token(std::u16string_view line, std::u16string_view* rest) {
  std::size_t end;
  std::u16string token;
  if (!line.empty() && line[0] == u'"') {
    end = line.find(u'"', 1);
    if (end == std::u16string_view::npos) end = line.size();
    token = std::u16string(line.substr(1, end - 1));
    if (end < line.size()) ++end;
  } else {
    end = 0;
    while (end < line.size() && !blank(line[end])) ++end;
    token = std::u16string(line.substr(0, end));
  }
  if (rest) *rest = line.substr(end);
  return token;
}

std::vector<std::u16string> split_arguments(std::u16string_view s) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (;;) {
    while (i < n && blank(s[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(s[i]))) {
      if (s[i] == u'\\') {
        std::size_t k = 0;
        while (i < n && s[i] == u'\\') ++k, ++i;
        if (i < n && s[i] == u'"') {
          arg.append(k / 2, u'\\');
          if (k % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(k, u'\\');
        }
      } else if (s[i] == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string join_command_line(const std::vector<std::u16string>& argv) {
  std::u16string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::u16string& arg = argv[i];
    const bool plain = !arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos;
    if (i > 0) line += u' ';
    if (plain) {
      line += arg;
    } else if (i == 0) {
      line += u'"' + arg + u'"';  // a program name cannot hold a quote
    } else {
      line += u'"';
      std::size_t backslashes = 0;
      for (char16_t c : arg) {
        if (c == u'\\') {
          ++backslashes;
          continue;
        }
        line.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
        backslashes = 0;
        line += c;
      }
      line.append(2 * backslashes, u'\\');
      line += u'"';
    }
  }
  return line;
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::u16string_view rest;
  std::vector<std::u16string> argv{program_token(line, &rest)};
  for (auto& a : split_arguments(rest)) argv.push_back(std::move(a));
  return argv;
}

}  // namespace emu
