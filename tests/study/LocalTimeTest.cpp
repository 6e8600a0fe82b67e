// The local date-time facility the study day stores its reference time with: the stored text
// form, the general parser's accepted and refused texts, and the hand-set clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/LocalTime.h"

namespace study_test {
namespace {

using platform::LocalTime;

TEST(LocalTimeTest, FormatsTheStoredForm) {
  struct Case {
    int y, mo, d, h, mi, s;
    const char* pattern;
    const char* text;
  };
  // Year 987 comes out as 0987, since yyyy pads to four digits. The last row shows that text which
  // is no field, such as the comma and x, is copied as it stands.
  const Case cases[] = {
      {2024, 3, 10, 12, 0, 0, "yyyy-MM-dd HH:mm:ss", "2024-03-10 12:00:00"},
      {2024, 12, 31, 23, 59, 59, "yyyy-MM-dd HH:mm:ss", "2024-12-31 23:59:59"},
      {987, 1, 2, 3, 4, 5, "yyyy-MM-dd HH:mm:ss", "0987-01-02 03:04:05"},
      {2024, 2, 29, 0, 0, 7, "dd/MM/yyyy", "29/02/2024"},
      {2024, 2, 29, 7, 8, 9, "HH.mm.ss, x", "07.08.09, x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = LocalTime::Make(c.y, c.mo, c.d, c.h, c.mi, c.s);
    // Stops the test here if Make refuses the date, because the next line dereferences the
    // optional.
    ASSERT_TRUE(t);
    EXPECT_EQ(LocalTime::Format(*t, c.pattern), c.text);
  }
}

TEST(LocalTimeTest, ParserAcceptsDateTimeFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::chrono::local_seconds> time;
  };
  // Returns the optional as Make gives it, so accepted and refused rows compare the same way.
  // Parts left out are zero, which makes midnight the expected time for a date alone.
  auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return LocalTime::Make(y, mo, d, h, mi, s); };
  // One-digit months, days and hours are accepted, but a two-digit year is not. A fraction is
  // dropped, not rounded: 23:59:59.999 stays at 23:59:59.
  const Case cases[] = {
      {"2024-03-10 12:00:00", at(2024, 3, 10, 12)},
      {"2024-03-10T08:05:09", at(2024, 3, 10, 8, 5, 9)},
      {"  2024-3-9 7:05  ", at(2024, 3, 9, 7, 5)},
      {"2024/03/10 12:00:00", at(2024, 3, 10, 12)},
      {"2024-03-10", at(2024, 3, 10)},
      {"2024-03-10 23:59:59.999", at(2024, 3, 10, 23, 59, 59)},
      {"2024-02-29 00:00:00", at(2024, 2, 29)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"yesterday", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},  // not a leap year
      {"2024-04-31 00:00:00", std::nullopt},
      {"2024-13-01 00:00:00", std::nullopt},
      {"2024-03-10 24:00:00", std::nullopt},
      {"2024-03-10 12:60:00", std::nullopt},
      {"2024-03-10 12:00:60", std::nullopt},
      {"2024-03/10 12:00:00", std::nullopt},  // mixed separators
      {"2024-03-10 12", std::nullopt},
      {"2024-03-10 12:00:00Z", std::nullopt},  // zones are refused: stored times are local
      {"2024-03-10 12:00:00 +08:00", std::nullopt},
      {"24-03-10 12:00:00", std::nullopt},
      {"2024-03-10 12:00:00 junk", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make empty text and outer spaces visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(LocalTime::Parse(c.text), c.time);
  }
}

TEST(LocalTimeTest, StoredFormReadsBackToTheSameSecond) {
  auto start = *LocalTime::Make(2023, 12, 31, 22, 0, 0);
  for (int step = 0; step < 50; ++step) {
    // 4001 seconds is 1:06:41, so hours, minutes and seconds all change from step to step. Step 1
    // gives 23:06:41, step 2 passes into 2024 at 00:13:22, and step 49 ends on 3 January at
    // 04:27:29.
    auto t = start + std::chrono::seconds(step * 4001);
    EXPECT_EQ(LocalTime::Parse(LocalTime::Format(t, "yyyy-MM-dd HH:mm:ss")), t) << step;
  }
}

TEST(LocalTimeTest, HandSetClockReplacesTheSystemsUntilRemoved) {
  auto fixed = *LocalTime::Make(2001, 2, 3, 4, 5, 6);
  // The test keeps its own pointer so that it can move the clock after handing it over.
  auto clock = std::make_shared<platform::ManualLocalClock>(fixed);
  LocalTime::SetClock(clock);
  EXPECT_EQ(LocalTime::Now(), fixed);
  // 25 hours moves both fields: 3 February 04:05:06 becomes 4 February 05:05:06.
  clock->Advance(std::chrono::hours(25));
  EXPECT_EQ(LocalTime::Format(LocalTime::Now(), "yyyy-MM-dd HH:mm:ss"), "2001-02-04 05:05:06");
  // The clock is set for the whole program, so leaving it in place would give later tests a time
  // in 2001.
  LocalTime::SetClock(nullptr);
  // The system's clock: some time well after the hand-set one.
  EXPECT_GT(LocalTime::Now(), *LocalTime::Make(2020, 1, 1));
}

}  // namespace
}  // namespace study_test
