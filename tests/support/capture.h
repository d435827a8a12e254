// What a piece of code writes on standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarn_test {

struct captured_output {
  std::string out;
  std::string err;
};

template <class F>
captured_output capture_output(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  captured_output c;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

}  // namespace tarn_test
