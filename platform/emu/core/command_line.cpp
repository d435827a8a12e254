#include "core/command_line.h"

namespace emu {

namespace {

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string program_token(std::u16string_view line, std::u16string_view* rest) {
  std::size_t end;
  std::u16string token;
  if (!line.empty() && line[0] == u'"') {
    end = line.find(u'"', 1);
    // Without a closing quote the token is everything after the opening one. For "a b" c the quote
    // is found at 4, the token is the 3 characters a b, and stepping past the quote leaves the
    // rest starting at the blank.
    if (end == std::u16string_view::npos) end = line.size();
    token = std::u16string(line.substr(1, end - 1));
    if (end < line.size()) ++end;
  } else {
    // An empty line, or one that starts with a blank, gives an empty token and leaves the whole
    // line as the rest.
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
        // The run is counted before anything is written, since its meaning depends on what
        // follows. Three backslashes and a quote give one backslash and a literal quote; two and a
        // quote give one backslash and leave the quote for the next turn, which toggles quoting.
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
          // Quotes may open and close in the middle of an argument, so a" "b is the single
          // argument a b.
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    // The inner loop has consumed at least one character by now, so a bare pair of quotes adds an
    // empty argument instead of being lost. An unclosed quote runs to the end of the text.
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::u16string_view rest;
  // The result has at least one element, the program token, even for an empty line.
  std::vector<std::u16string> argv{program_token(line, &rest)};
  for (auto& a : split_arguments(rest)) argv.push_back(std::move(a));
  return argv;
}

}  // namespace emu
