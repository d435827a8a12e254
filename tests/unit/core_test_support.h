// Small helpers shared by the library foundation's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libtarn/libtarn.h"
#include "tests/support/capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/paths.h"

namespace core_test {

using tarn_test::capture_output;
using tarn_test::captured_output;

// The log threshold is process-wide: each test leaves the initial one behind.
class LogTest : public tarn_test::MachineTest {
 protected:
  void TearDown() override {
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }
};

inline std::string utf8_path(const std::filesystem::path& p) { return tarn_test::utf8(p); }

}  // namespace core_test
