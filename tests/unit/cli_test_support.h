// Helpers shared by the front end's tests: a mutable argv, a scoped
// POSIXLY_CORRECT, and the parser reset between cases.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/option_parser.h"

namespace cli_test {

// argv as main receives it: "tarn" then the given arguments, mutable (the
// parser permutes it) and null-terminated.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args) : text_{"tarn"} {
    text_.insert(text_.end(), args.begin(), args.end());
    for (std::string& t : text_) ptrs_.push_back(t.data());
    original_ = ptrs_;
    ptrs_.push_back(nullptr);
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  int argc() const { return static_cast<int>(text_.size()); }
  char** argv() { return ptrs_.data(); }
  // The element that was at `index` before any permutation.
  char* original(int index) const { return original_[static_cast<std::size_t>(index)]; }
  // The arguments after argv[0] in their current order.
  std::vector<std::string> current() const {
    std::vector<std::string> out;
    for (int i = 1; i < argc(); i++) out.emplace_back(ptrs_[static_cast<std::size_t>(i)]);
    return out;
  }

 private:
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
  std::vector<char*> original_;
};

// Sets or removes POSIXLY_CORRECT for one scope, restoring it afterwards.
class PosixlyCorrect {
 public:
  explicit PosixlyCorrect(bool set) {
    if (const char* old = std::getenv(kName)) {
      had_ = true;
      old_ = old;
    }
    apply(set ? "1" : nullptr);
  }
  ~PosixlyCorrect() { apply(had_ ? old_.c_str() : nullptr); }
  PosixlyCorrect(const PosixlyCorrect&) = delete;
  PosixlyCorrect& operator=(const PosixlyCorrect&) = delete;

 private:
  static constexpr const char* kName = "POSIXLY_CORRECT";
  static void apply(const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable from the C runtime's environment.
    _putenv_s(kName, value != nullptr ? value : "");
#else
    if (value != nullptr) ::setenv(kName, value, 1);
    else ::unsetenv(kName);
#endif
  }
  bool had_ = false;
  std::string old_;
};

// Starts a new parse, as a caller does by setting the index to 0.
inline void reset_parser() { cli::opt_state.next_index = 0; }

}  // namespace cli_test
