// The study day: the day check's 24-hour and finished-list rules on a hand-set clock, first use,
// unreadable stored values, and the single operations, all against local copies (logged out).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "study/GetDayIndexManager.h"
#include "study/StudyStoreFixture.h"

namespace study_test {
namespace {

using RootScene::GetDayIndexManager;

// Adds Check to the shared fixture. It turns the callback answer of DayPassYesOrNo into a return
// value that a test can compare directly.
class GetDayIndexManagerTest : public StudyStoreFixture {
 protected:
  // Runs a day check and waits (a bounded number of frames) for its answer.
  std::optional<int> Check(int total_index) {
    std::optional<int> day;
    int calls = 0;
    GetDayIndexManager::DayPassYesOrNo(total_index, [&](int d) {
      day = d;
      ++calls;
    });
    // The loop ends with the first answer, so a repeated callback is counted only if it comes in
    // the same frame. With no answer after ten frames the result stays empty, which is unequal to
    // any expected day.
    for (int i = 0; i < 10 && !day; ++i) app_->Step(1.0 / 60);
    EXPECT_LE(calls, 1);
    return day;
  }
};

TEST_F(GetDayIndexManagerTest, DayCheckTable) {
  struct Case {
    const char* name;
    // An empty optional leaves the key out of the store, which is a different case from a stored
    // empty string.
    std::optional<std::string> now_day;
    std::optional<std::string> before_time;  // stored text, or nothing
    std::optional<std::string> study_index;
    int total_index;
    int expected_day;
  };
  // Texts relative to the clock's noon.
  const std::string h25 = HoursAgo(25), h23 = HoursAgo(23), h24 = HoursAgo(24);
  // 86399 seconds back, one short of the 86400 at which the day may pass.
  const std::string almost = TimeText(clock_->Now() - std::chrono::seconds(24 * 3600 - 1));
  // The distance to the reference time counts in either direction: 30 hours ahead lets the day
  // pass, 23 hours ahead does not.
  const std::string future30 = TimeText(clock_->Now() + std::chrono::hours(30));
  const std::string future23 = TimeText(clock_->Now() + std::chrono::hours(23));
  // The day advances by one only when at least 24 hours separate the two times and the study index
  // equals total_index exactly, so 21 against 20 stays on day 5. An unreadable day becomes 0
  // before the rules apply: "five" with a finished list gives 0 + 1 = 1, while the oversized day
  // at 23 hours stays 0. An unreadable index also becomes 0, which matches a total of 0 and
  // advances 5 to 6.
  const Case cases[] = {
      {"first use", {}, {}, {}, 9, 0},
      {"25 h, list finished", "5", h25, "20", 20, 6},
      {"25 h, one card short", "5", h25, "19", 20, 5},
      {"25 h, more than the list", "5", h25, "21", 20, 5},
      {"23 h, list finished", "5", h23, "20", 20, 5},
      {"exactly 24 h", "5", h24, "20", 20, 6},
      {"one second short of 24 h", "5", almost, "20", 20, 5},
      {"30 h in the future", "5", future30, "20", 20, 6},
      {"23 h in the future", "5", future23, "20", 20, 5},
      {"day not a number", "five", h25, "20", 20, 1},
      {"day empty", "", h25, "20", 20, 1},
      {"day negative", "-3", h25, "20", 20, 1},
      {"day beyond the schedule", "2147483647", h23, "20", 20, 0},
      {"day with blanks", " 7 ", h25, "20", 20, 8},
      {"reference time unreadable counts as now", "5", "yesterday", "20", 20, 5},
      {"reference time impossible date", "5", "2024-02-30 12:00:00", "20", 20, 5},
      {"study index unreadable is 0", "5", h25, "lots", 0, 6},
      {"study index unreadable, list not empty", "5", h25, "lots", 20, 5},
      {"other date form of 25 h ago", "5", "2024/3/9 11:00", "20", 20, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one store, so without this a row that leaves a key out would read the value
    // written by the row before.
    platform::SettingsStore::Instance().DeleteAll();
    if (c.now_day) Store("now_day", *c.now_day);
    if (c.before_time) Store("before_time", *c.before_time);
    if (c.study_index) Store("study_index", *c.study_index);
    EXPECT_EQ(Check(c.total_index), c.expected_day);
    // The day is written back (also when unchanged) and the reference time is renewed.
    EXPECT_EQ(Stored("now_day"), std::to_string(c.expected_day));
    EXPECT_EQ(Stored("before_time"), NowText());
    // The check never touches the study index.
    EXPECT_EQ(Stored("study_index"), c.study_index);
  }
}

// The study index still equals 20 at the second check, so only the reference time renewed by the
// first one, now a minute old, keeps the day from going on to 7.
TEST_F(GetDayIndexManagerTest, SecondCheckRightAfterAnAdvanceKeepsTheDay) {
  Store("now_day", "5");
  Store("before_time", HoursAgo(25));
  Store("study_index", "20");
  EXPECT_EQ(Check(20), 6);
  clock_->Advance(std::chrono::minutes(1));
  EXPECT_EQ(Check(20), 6);
  EXPECT_EQ(Stored("now_day"), "6");
}

// The checks come 0, 1, 24 and 48 hours after the start, and the gaps between them are 1, 23 and
// 24 hours. If an unfinished check left the old reference time in place, the second one would see
// 26 hours and a finished list and would advance too early.
TEST_F(GetDayIndexManagerTest, UnfinishedCheckRestartsTheWait) {
  Store("now_day", "5");
  Store("before_time", HoursAgo(25));
  Store("study_index", "19");
  EXPECT_EQ(Check(20), 5);
  // The learner finishes the list an hour later: still less than a day since the last check.
  clock_->Advance(std::chrono::hours(1));
  // No frame runs between this save and the check below, so the check must see the 20 written
  // here.
  GetDayIndexManager::SaveStudyIndex(20);
  EXPECT_EQ(Check(20), 5);
  // 23 hours after that check: not yet.
  clock_->Advance(std::chrono::hours(23));
  EXPECT_EQ(Check(20), 5);
  // Each check restarted the wait, so the day comes 24 hours after the last one.
  clock_->Advance(std::chrono::hours(24));
  EXPECT_EQ(Check(20), 6);
}

TEST_F(GetDayIndexManagerTest, WeekOfDailyVisits) {
  // One visit a day, 24 h 5 min apart, finishing the list each time: one day per visit.
  std::vector<int> days;
  for (int visit = 0; visit < 7; ++visit) {
    // An unanswered check shows up as -1 in the list. The first visit finds nothing stored and
    // gives day 0, and each later one finds the 20 saved on the visit before.
    days.push_back(Check(20).value_or(-1));
    GetDayIndexManager::SaveStudyIndex(20);
    clock_->Advance(std::chrono::hours(24) + std::chrono::minutes(5));
  }
  EXPECT_EQ(days, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// The nested check answers 6 and not 7, because the outer one has already renewed the reference
// time when the nested one reads it.
TEST_F(GetDayIndexManagerTest, ChecksStartedInsideACallbackRunAfterIt) {
  Store("now_day", "5");
  Store("before_time", HoursAgo(25));
  Store("study_index", "20");
  std::vector<int> answers;
  GetDayIndexManager::DayPassYesOrNo(20, [&](int day) {
    answers.push_back(day);
    GetDayIndexManager::DayPassYesOrNo(20, [&](int again) { answers.push_back(again); });
  });
  for (int i = 0; i < 10 && answers.size() < 2; ++i) app_->Step(1.0 / 60);
  EXPECT_EQ(answers, (std::vector<int>{6, 6}));
}

// All operations are issued before any frame runs, so the order of the entries in seen shows that
// they take effect in the order of the calls: the first load gives 0, the one after SaveDay gives
// 12.
TEST_F(GetDayIndexManagerTest, SingleOperations) {
  std::vector<std::string> seen;
  GetDayIndexManager::LoadDay([&](int d) { seen.push_back("day " + std::to_string(d)); });
  GetDayIndexManager::SaveDay(12);
  GetDayIndexManager::LoadDay([&](int d) { seen.push_back("day " + std::to_string(d)); });
  GetDayIndexManager::SaveStudyIndex(3, [&] { seen.push_back("index written"); });
  // The stored index is 3 here; finished means equal to the given total, so 3 is finished and 4 is
  // not.
  GetDayIndexManager::WordFinishOrNo(3, [&](bool f) { seen.push_back(f ? "finished" : "not finished"); });
  GetDayIndexManager::WordFinishOrNo(4, [&](bool f) { seen.push_back(f ? "finished" : "not finished"); });
  GetDayIndexManager::SaveFirstDay();
  app_->StepFrames(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"day 0", "day 12", "index written", "finished", "not finished"}));
  EXPECT_EQ(Stored("now_day"), "12");
  EXPECT_EQ(Stored("study_index"), "3");
  EXPECT_EQ(Stored("first_day"), "1");
}

TEST_F(GetDayIndexManagerTest, TimeDayOrPassAlwaysRenewsTheReferenceTime) {
  struct Case {
    std::optional<std::string> before;
    bool passed;
  };
  // A missing or empty reference time counts as now, so no day has passed in those rows.
  const Case cases[] = {{{}, false}, {HoursAgo(48), true}, {HoursAgo(1), false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<none>"));
    platform::SettingsStore::Instance().DeleteAll();
    if (c.before) Store("before_time", *c.before);
    std::optional<bool> passed;
    GetDayIndexManager::TimeDayOrPass([&](bool p) { passed = p; });
    app_->StepFrames(3);
    // passed is an optional, so a callback that does not arrive fails the rows that expect false
    // as well.
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(Stored("before_time"), NowText());
  }
}

TEST(GetDayIndexManagerParseTest, StoredNumbers) {
  struct Case {
    const char* text;
    int value;
  };
  // Blanks around the number and one sign are accepted, but the rest must be digits only. Values
  // outside the int range give 0 and are not clamped. The smallest int is written as a subtraction
  // because 2147483648 does not fit an int literal.
  const Case cases[] = {
      {"0", 0},           {"42", 42},         {"-7", -7},       {"+7", 7},     {" 13\n", 13},
      {"", 0},            {" ", 0},           {"abc", 0},       {"12abc", 0},  {"1.5", 0},
      {"1 2", 0},         {"+-3", 0},         {"--3", 0},       {"+", 0},      {"-", 0},
      {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1}, {"0x10", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(GetDayIndexManager::ParseStoredInt(c.text), c.value);
  }
  EXPECT_EQ(GetDayIndexManager::ParseStoredDay("-1"), 0);
  // 357913938 is the largest day accepted; one more falls back to 0, as a negative day does.
  EXPECT_EQ(GetDayIndexManager::ParseStoredDay("357913938"), 357913938);
  EXPECT_EQ(GetDayIndexManager::ParseStoredDay("357913939"), 0);
}

}  // namespace
}  // namespace study_test
