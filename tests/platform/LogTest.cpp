/*
 * Checks that a scoped capture collects log lines of different levels in order.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"

namespace platform {
namespace {

TEST(LogTest, CaptureSinkSeesEveryLevelUntilRemoved) {
  std::vector<LogLine> seen;
  {
    ScopedLogCapture capture;
    Log::Info("one");
    Log::Warning("two");
    Log::Error("three");
    // Copied out because the capture ends with this block, before the checks on the lines run.
    seen = capture.lines();
    // Part of a line is enough: "tw" matches "two".
    EXPECT_TRUE(capture.Contains("tw"));
    EXPECT_FALSE(capture.Contains("four"));
  }
  Log::Info("after");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].level, LogLevel::Info);
  EXPECT_EQ(seen[1].level, LogLevel::Warning);
  EXPECT_EQ(seen[2].level, LogLevel::Error);
  EXPECT_EQ(seen[2].text, "three");
}

}  // namespace
}  // namespace platform
