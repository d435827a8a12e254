// Ctrl+C and Ctrl+Break held back while a signing key exists; internal to
// the library.
#pragma once

// From its construction to end() (or its destruction), a Ctrl+C or
// Ctrl+Break of the console waits: the process still ends as it would have
// (or whatever the application's own handler does happens), but only once
// end() has run. interrupted() tells whether one is waiting.
class console_interrupts_deferred {
 public:
  console_interrupts_deferred();
  ~console_interrupts_deferred() { end(); }
  console_interrupts_deferred(const console_interrupts_deferred&) = delete;
  console_interrupts_deferred& operator=(const console_interrupts_deferred&) = delete;

  void end();
  bool interrupted() const;

 private:
  bool installed_ = false;
  bool ended_ = false;
};
