/*
 * Checks which log lines are written, to which stream and with which label. A line appears when
 * its level is at or above the threshold; info goes to stdout and the other levels to stderr. Each
 * test captures both streams around a batch of calls and compares the full text, so an extra or
 * missing line fails as well.
 */
#include "libtarn/core/log.h"

#include "tests/unit/core_test_support.h"

namespace {

using core_test::capture_output;

struct threshold_case {
  int threshold;
  const char* out;
  const char* err;
};

// Every level from -1 to 7, logged as "m<level>", under each threshold.
const threshold_case threshold_cases[] = {
    {4, "",
     "libtarn:unknown [f] m4\n"
     "libtarn:unknown [f] m5\n"
     "libtarn:unknown [f] m6\n"
     "libtarn:unknown [f] m7\n"},
    {0, "libtarn:info [f] m1\n",
     "libtarn:debug [f] m0\n"
     "libtarn:warning [f] m2\n"
     "libtarn:error [f] m3\n"
     "libtarn:unknown [f] m4\n"
     "libtarn:unknown [f] m5\n"
     "libtarn:unknown [f] m6\n"
     "libtarn:unknown [f] m7\n"},
    {2, "",
     "libtarn:warning [f] m2\n"
     "libtarn:error [f] m3\n"
     "libtarn:unknown [f] m4\n"
     "libtarn:unknown [f] m5\n"
     "libtarn:unknown [f] m6\n"
     "libtarn:unknown [f] m7\n"},
    {-1, "libtarn:info [f] m1\n",
     "libtarn:unknown [f] m-1\n"
     "libtarn:debug [f] m0\n"
     "libtarn:warning [f] m2\n"
     "libtarn:error [f] m3\n"
     "libtarn:unknown [f] m4\n"
     "libtarn:unknown [f] m5\n"
     "libtarn:unknown [f] m6\n"
     "libtarn:unknown [f] m7\n"},
};

class Log : public core_test::LogTest {};

// The levels run past both ends of the named range 0 to 3. With threshold 2, levels -1 to 1
// vanish, 2 and 3 get their names, and 4 to 7 are labelled unknown. Threshold -1 is taken as it
// is, so even level -1 is printed.
TEST_F(Log, ThresholdChoosesLinesStreamsAndLabels) {
  for (const threshold_case& c : threshold_cases) {
    SCOPED_TRACE("threshold " + std::to_string(c.threshold));
    EXPECT_EQ(tarn_set_log_level(c.threshold), 0);
    auto output = capture_output([] {
      for (int level = -1; level <= 7; ++level) tarn_log(level, "f", "m%d", level);
    });
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
  }
}

// The logger adds its line break without looking at the message. A message that brings its own
// therefore ends in two, and a break in the middle is passed through without a second prefix.
TEST_F(Log, FormatsArgumentsAndEndsEveryLineWithOneLineBreak) {
  auto output = capture_output([] {
    tarn_log(LOG_WARNING, "tarn_create_list", "Could not read driver version");
    tarn_log(LOG_ERROR, "GetPlatformArch", "%s=%d (0x%04X)", "arch", 34404, 0x8664u);
    tarn_log(LOG_ERROR, "two", "first\nsecond");
    tarn_log(LOG_ERROR, "own", "ends in a break\n");
  });
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err,
            "libtarn:warning [tarn_create_list] Could not read driver version\n"
            "libtarn:error [GetPlatformArch] arch=34404 (0x8664)\n"
            "libtarn:error [two] first\nsecond\n"
            "libtarn:error [own] ends in a break\n\n");
}

}  // namespace
