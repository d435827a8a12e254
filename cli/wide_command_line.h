// The program's arguments, taken from its wide command line.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The arguments in UTF-8, program name first, as argc/argv for the option
// parser. The C runtime's argv is in the ANSI code page on Windows, where a
// name like "Gerät" arrives as other bytes and one outside the code page as
// "?"; the wide command line holds it as typed. Falls back to the given argv
// should the system not split the line.
class utf8_arguments {
 public:
  utf8_arguments(int argc, char** argv);
  utf8_arguments(const utf8_arguments&) = delete;
  utf8_arguments& operator=(const utf8_arguments&) = delete;

  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;  // into args_, then a null pointer
};

}  // namespace cli
