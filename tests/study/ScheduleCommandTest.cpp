// Runs the real tavi-cli binary: what authors and parents type is what is checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/RunCli.h"

namespace {

using test_kit::CliResult;
using test_kit::RunCli;

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "tavi-cli";
  for (const auto& arg : args) text += " '" + arg + "'";
  return text;
}

TEST(ScheduleCommandTest, RefusesBadRangesWithOneLineAndExitCodeTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"schedule"},                        // no day at all
      {"schedule", "1", "2", "3"},         // too many
      {"schedule", "-1"},                  // negative
      {"schedule", "0", "-2"},             // negative LAST
      {"schedule", "abc"},                 // not a number
      {"schedule", ""},                    // empty
      {"schedule", "5x"},                  // trailing garbage
      {"schedule", "0", "9 "},             // trailing blank
      {"schedule", " 5"},                  // leading blank
      {"schedule", "+5"},                  // sign
      {"schedule", "1e3"},                 // not plain decimal
      {"schedule", "5", "3"},              // reversed
      {"schedule", "2147483648"},          // too big for int
      {"schedule", "0", "99999999999999"}, // far too big for int
      {"schedule", "357913939"},           // indices of that day would not fit in an int
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Describe(args));
    CliResult result = RunCli(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST(ScheduleCommandTest, PrintsOneLinePerDayWithTheThreeRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"schedule", "0"}, "0: 0 1 2 3 4 5 6 7 8 |  | \n"},
      {{"schedule", "0", "0"}, "0: 0 1 2 3 4 5 6 7 8 |  | \n"},
      {{"schedule", "5", "6"},
       "5: 41 42 43 44 45 46 47 | 18 19 20 27 28 29 30 38 39 40 | 31 12 37\n"
       "6:  | 34 35 36 37 45 46 47 | 24 31 12 39 30 4 3 23 33 25 42 1 20\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    CliResult result = RunCli(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
