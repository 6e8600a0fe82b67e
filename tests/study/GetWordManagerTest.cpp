/*
 * Checks which word indices each study day holds: the new words (green), the fixed review (yellow)
 * and the random review (red). Green runs are the base, yellow is cut from the green runs of
 * earlier days, and red takes the day's green and yellow as input and fills the list up to 20 from
 * day 4 on. The day's whole list is the three joined in that order. Literal tables pin the early
 * days, and sweeps up to LAST_CHECKED_DAY hold the general rules. The results must depend on the
 * arguments alone, not on earlier calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "study/GetWordManager.h"

namespace RootScene {
namespace {

using Words = std::vector<int>;

// Last day of the sweeps, inclusive. Keep it at 2999 or above: the test on call order looks up day
// 2999 in a list that holds days 0 to this one.
constexpr int LAST_CHECKED_DAY = 3000;

// Both ends are included, so Range(370, 376) has 7 words. last may be at most one below first,
// which gives an empty run; anything lower would turn into a huge size in the cast.
Words Range(int first, int last) {
  Words words(static_cast<std::size_t>(last - first + 1));
  std::iota(words.begin(), words.end(), first);
  return words;
}

// ---- new words -------------------------------------------------------------------------------

struct NewWordCase {
  int day;
  // On a day without new words this is where the next run starts: days 6 and 7 both have 48.
  int start;
  int count;
};

// Days 0 to 2 bring 9 words each and later days 7, except that every day with day % 7 == 6 brings
// none. Day 6 thus starts at 3 * 9 + 3 * 7 = 48, and day 13 at 48 + 6 * 7 = 90.
TEST(GetWordManagerTest, NewWordStartAndCountOfTheFirstDays) {
  const NewWordCase cases[] = {
      {0, 0, 9},  {1, 9, 9},  {2, 18, 9},  {3, 27, 7},  {4, 34, 7},  {5, 41, 7},
      {6, 48, 0}, {7, 48, 7}, {8, 55, 7},  {13, 90, 0}, {14, 90, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("day " + std::to_string(c.day));
    EXPECT_EQ(GetWordManager::GetNewWordStart(c.day), c.start);
    EXPECT_EQ(GetWordManager::GetNewWordCount(c.day), c.count);
    Words expected = c.count == 0 ? Words{} : Range(c.start, c.start + c.count - 1);
    EXPECT_EQ(GetWordManager::NowDayNewStudyWord_Green(c.day), expected);
  }
}

// introduced is the sum of the counts of all earlier days, so a start that differs from it means a
// gap or an overlap between two runs.
TEST(GetWordManagerTest, NewWordRunsFollowEachOtherWithoutGapOrOverlap) {
  int introduced = 0;
  for (int day = 0; day <= LAST_CHECKED_DAY; ++day) {
    ASSERT_EQ(GetWordManager::GetNewWordStart(day), introduced) << "day " << day;
    introduced += GetWordManager::GetNewWordCount(day);
  }
}

// Days 0 to 6 bring 48 words and the next seven weeks 42 each, so day 56 starts at 342 and day 60
// at 342 + 28 = 370. The indices are not cut to the length of any word list.
TEST(GetWordManagerTest, DaySixtyIntroducesWordsPastAShortStudyOrder) {
  EXPECT_EQ(GetWordManager::NowDayNewStudyWord_Green(60), Range(370, 376));
}

// ---- fixed review ----------------------------------------------------------------------------

// Positions first..last of the new-word run `days_back` days before.
struct Slice {
  int days_back;
  int first;
  int last;
};

// Applies to first_day through last_day, both included. The slices stand in output order, the
// oldest day first, because the lists are compared position by position.
struct FixedReviewRule {
  int first_day;
  int last_day;
  std::vector<Slice> slices;
};

Words ApplySlices(int day, const std::vector<Slice>& slices) {
  Words words;
  for (const auto& slice : slices) {
    Words run = GetWordManager::NowDayNewStudyWord_Green(day - slice.days_back);
    // The size check lets a slice of a day without new words add nothing. On day 7 the slice of
    // day 6 is empty, so only positions 0 to 3 of day 5 remain: 41 to 44.
    for (int p = slice.first; p <= slice.last && p < static_cast<int>(run.size()); ++p)
      words.push_back(run[static_cast<std::size_t>(p)]);
  }
  return words;
}

// On day 6 the last rule takes positions 0 to 3 of day 4 (34 to 37) and positions 4 to 6 of day 5
// (45 to 47). The rows must cover the days without a gap, and no slice may reach back before day
// 0.
TEST(GetWordManagerTest, FixedReviewIsTheRuleSlicesOfEarlierNewWords) {
  const FixedReviewRule rules[] = {
      {0, 0, {}},
      {1, 1, {{1, 3, 5}}},
      {2, 2, {{2, 6, 8}, {1, 3, 5}}},
      {3, 3, {{3, 0, 2}, {2, 6, 8}, {1, 3, 5}}},
      {4, 4, {{3, 0, 2}, {2, 6, 8}, {1, 4, 6}}},
      {5, 5, {{3, 0, 2}, {2, 0, 3}, {1, 4, 6}}},
      {6, LAST_CHECKED_DAY, {{2, 0, 3}, {1, 4, 6}}},
  };
  for (const auto& rule : rules) {
    for (int day = rule.first_day; day <= rule.last_day; ++day) {
      ASSERT_EQ(GetWordManager::NowDayReviewStudyWord_Yellow(day), ApplySlices(day, rule.slices))
          << "day " << day;
    }
  }
}

// ---- free count ------------------------------------------------------------------------------

struct FreeCountCase {
  std::string kind;
  bool (*matches)(int day);
  int new_count;
  int fixed_count;
  int free_count;
  // How many random words at the front of the run come from the last 28 days. The -1 in the rows
  // for days 4 and 5 is not read, because the check skips days before 29.
  int recent_count;  // from day 29 on
};

// In every row the new, fixed and free counts add up to 20, for example 7 + 4 + 9 on the day after
// a rest day. A changed count needs a matching change in another column.
TEST(GetWordManagerTest, RunLengthsByKindOfDay) {
  const FreeCountCase cases[] = {
      {"day 4", [](int d) { return d == 4; }, 7, 9, 4, -1},
      {"day 5", [](int d) { return d == 5; }, 7, 10, 3, -1},
      {"rest day", [](int d) { return d >= 6 && d % 7 == 6; }, 0, 7, 13, 10},
      {"after a rest day", [](int d) { return d >= 7 && d % 7 == 0; }, 7, 4, 9, 7},
      {"two after a rest day", [](int d) { return d >= 8 && d % 7 == 1; }, 7, 3, 10, 8},
      {"ordinary day", [](int d) { return d >= 9 && d % 7 >= 2 && d % 7 <= 5; }, 7, 7, 6, 4},
  };
  for (int day = 4; day <= LAST_CHECKED_DAY; ++day) {
    const auto* c = std::find_if(std::begin(cases), std::end(cases),
                                 [day](const FreeCountCase& k) { return k.matches(day); });
    // Must come before c is used: with no matching row it points past the end of the table.
    ASSERT_NE(c, std::end(cases)) << "no row for day " << day;
    SCOPED_TRACE(c->kind + ", day " + std::to_string(day));
    Words green = GetWordManager::NowDayNewStudyWord_Green(day);
    Words yellow = GetWordManager::NowDayReviewStudyWord_Yellow(day);
    Words red = GetWordManager::NowDayReviewStudyWord_Red(green, yellow, day);
    ASSERT_EQ(green.size(), static_cast<std::size_t>(c->new_count));
    ASSERT_EQ(yellow.size(), static_cast<std::size_t>(c->fixed_count));
    ASSERT_EQ(red.size(), static_cast<std::size_t>(c->free_count));
    // Day 29 is the first with words older than 28 days: its boundary is the start of day 1, index
    // 9. On day 28 the boundary would be 0, with nothing below it.
    if (day < 29) continue;
    // The recent part comes first and is drawn from the last 28 days' words, the rest from older.
    const int boundary = GetWordManager::GetNewWordStart(day - 28);
    for (std::size_t i = 0; i < red.size(); ++i) {
      bool recent = static_cast<int>(i) < c->recent_count;
      if (recent)
        ASSERT_GE(red[i], boundary) << "position " << i;
      else
        ASSERT_LT(red[i], boundary) << "position " << i;
    }
  }
}

// ---- whole day lists -------------------------------------------------------------------------

struct DayListCase {
  int day;
  Words green;
  Words yellow;
  Words red;
};

// The random review is compared with exact values and in order, so the draw has to give the same
// words on every run. Any change to how it picks will alter these red lists, even if the lengths
// stay right. From day 29 on the tail holds the older words: 7 and 4 on day 29, 13 and 10 on day
// 30.
TEST(GetWordManagerTest, DayListsOfTheFirstDaysAndTheFourWeekTurn) {
  const DayListCase cases[] = {
      {0, Range(0, 8), {}, {}},
      {1, Range(9, 17), {3, 4, 5}, {}},
      {2, Range(18, 26), {6, 7, 8, 12, 13, 14}, {}},
      {3, Range(27, 33), {0, 1, 2, 15, 16, 17, 21, 22, 23}, {}},
      {4, Range(34, 40), {9, 10, 11, 24, 25, 26, 31, 32, 33}, {30, 15, 4, 3}},
      {5, Range(41, 47), {18, 19, 20, 27, 28, 29, 30, 38, 39, 40}, {31, 12, 37}},
      {6, {}, {34, 35, 36, 37, 45, 46, 47}, {24, 31, 12, 39, 30, 4, 3, 23, 33, 25, 42, 1, 20}},
      {7, Range(48, 54), {41, 42, 43, 44}, {24, 31, 12, 47, 35, 30, 4, 3, 46}},
      {8, Range(55, 61), {52, 53, 54}, {49, 24, 51, 31, 12, 48, 43, 35, 30, 4}},
      {9, Range(62, 68), {48, 49, 50, 51, 59, 60, 61}, {53, 24, 55, 31, 57, 12}},
      {13, {}, {76, 77, 78, 79, 87, 88, 89},
       {59, 49, 80, 24, 74, 51, 31, 53, 12, 48, 43, 85, 35}},
      {14, Range(90, 96), {83, 84, 85, 86}, {59, 49, 76, 24, 74, 51, 31, 53, 12}},
      {28, Range(174, 180), {167, 168, 169, 170}, {142, 88, 59, 49, 76, 94, 152, 24, 74}},
      {29, Range(181, 187), {178, 179, 180}, {151, 97, 68, 58, 85, 103, 161, 33, 7, 4}},
      {30, Range(188, 194), {174, 175, 176, 177, 185, 186, 187}, {160, 106, 77, 67, 13, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("day " + std::to_string(c.day));
    Words green = GetWordManager::NowDayNewStudyWord_Green(c.day);
    Words yellow = GetWordManager::NowDayReviewStudyWord_Yellow(c.day);
    EXPECT_EQ(green, c.green);
    EXPECT_EQ(yellow, c.yellow);
    EXPECT_EQ(GetWordManager::NowDayReviewStudyWord_Red(green, yellow, c.day), c.red);
    // Joined from the literal columns and not from the computed runs, so the order green, yellow,
    // red is checked independently.
    Words whole = c.green;
    whole.insert(whole.end(), c.yellow.begin(), c.yellow.end());
    whole.insert(whole.end(), c.red.begin(), c.red.end());
    EXPECT_EQ(GetWordManager::NowDayWillStudyWord(c.day), whole);
  }
}

// Only day 0, with indices 0 to 8, lies more than 28 days before day 29. The upper limit of 180
// for the other eight is the last word before day 29's own run, which starts at 181.
TEST(GetWordManagerTest, DayTwentyNineTakesItsLastTwoRandomWordsFromTheFirstDay) {
  Words green = GetWordManager::NowDayNewStudyWord_Green(29);
  Words yellow = GetWordManager::NowDayReviewStudyWord_Yellow(29);
  Words red = GetWordManager::NowDayReviewStudyWord_Red(green, yellow, 29);
  ASSERT_EQ(red.size(), 10u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_GE(red[i], 9) << "position " << i;
    EXPECT_LE(red[i], 180) << "position " << i;
  }
  for (std::size_t i = 8; i < 10; ++i) {
    EXPECT_GE(red[i], 0) << "position " << i;
    EXPECT_LE(red[i], 8) << "position " << i;
  }
}

TEST(GetWordManagerTest, EveryDayListIsDuplicateFreeAndFullFromDayFour) {
  // Days 0 to 3 have no random review, so their lists are just new plus fixed words: 9, 9 + 3, 9 +
  // 6 and 7 + 9.
  const std::size_t early_sizes[] = {9, 12, 15, 16};
  for (int day = 0; day <= LAST_CHECKED_DAY; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    Words list = GetWordManager::NowDayWillStudyWord(day);
    ASSERT_EQ(list.size(), day < 4 ? early_sizes[day] : 20u);
    ASSERT_EQ(static_cast<std::size_t>(GetWordManager::NowDayWillStudyWordCount(day)), list.size());
    // The set shows duplicates by its size, and being sorted it also gives the smallest and
    // largest index for the range checks below.
    std::set<int> distinct(list.begin(), list.end());
    ASSERT_EQ(distinct.size(), list.size());
    // Nothing from the future, and every review word was introduced before the day.
    const int start = GetWordManager::GetNewWordStart(day);
    const std::size_t new_count = static_cast<std::size_t>(GetWordManager::GetNewWordCount(day));
    ASSERT_GE(*distinct.begin(), 0);
    ASSERT_LT(*distinct.rbegin(), start + static_cast<int>(new_count));
    // New words stand first, so the review part begins at new_count; on a rest day that is 0 and
    // the whole list is checked.
    for (std::size_t i = new_count; i < list.size(); ++i) ASSERT_LT(list[i], start);
  }
}

TEST(GetWordManagerTest, LengthOfTheLastDaysWithoutDrawingThem) {
  // Drawing these lists takes seconds; their length must not.
  for (int day : {GetWordManager::LAST_DAY_INDEX - 1, GetWordManager::LAST_DAY_INDEX})
    EXPECT_EQ(GetWordManager::NowDayWillStudyWordCount(day), 20) << day;
}

TEST(GetWordManagerTest, DayListDoesNotDependOnWhatWasComputedBefore) {
  // Position equals day number, so the later passes can look up a day's first result directly.
  std::vector<Words> forward;
  for (int day = 0; day <= LAST_CHECKED_DAY; ++day)
    forward.push_back(GetWordManager::NowDayWillStudyWord(day));
  for (int day = LAST_CHECKED_DAY; day >= 0; --day) {
    ASSERT_EQ(GetWordManager::NowDayWillStudyWord(day), forward[static_cast<std::size_t>(day)])
        << "day " << day << " backwards";
  }
  // Asking for one day twice in a row, with another day in between, changes nothing either.
  for (int day : {29, 4, 2999, 4, 29, 0}) {
    ASSERT_EQ(GetWordManager::NowDayWillStudyWord(day), forward[static_cast<std::size_t>(day)])
        << "day " << day << " again";
  }
}

// ---- runs handed in from elsewhere ------------------------------------------------------------

TEST(GetWordManagerTest, RandomReviewWithNoRoomLeftIsEmpty) {
  struct Case {
    int day;
    std::size_t green_size;
  };
  // With 25 or 30 new words the room left is negative and must count as none. Days 10 and 40 lie
  // on either side of day 29, where the draw begins to split into recent and older words.
  const Case cases[] = {{10, 20}, {10, 25}, {40, 20}, {40, 30}};
  for (const auto& c : cases) {
    Words green(c.green_size, 0);
    // These indices lie far above what either day could draw, so the result is empty because of
    // the run's length and not because words were excluded.
    std::iota(green.begin(), green.end(), 100000);
    EXPECT_TRUE(GetWordManager::NowDayReviewStudyWord_Red(green, {}, c.day).empty())
        << "day " << c.day << ", " << c.green_size << " new words";
  }
}

TEST(GetWordManagerTest, RandomReviewSkipsTheFixedReviewWordsItIsGiven) {
  // With no runs handed in, day 4's draw fills all 20 places from indices 0-33; handing in a
  // fixed review run must remove exactly those words and leave room for 20 - its length.
  Words unrestricted = GetWordManager::NowDayReviewStudyWord_Red({}, {}, 4);
  ASSERT_EQ(unrestricted.size(), 20u);
  // Taken from the draw itself, so both words would certainly appear again if the fixed run were
  // ignored.
  Words fixed = {unrestricted[0], unrestricted[5]};
  Words restricted = GetWordManager::NowDayReviewStudyWord_Red({}, fixed, 4);
  // 34 words minus the 2 excluded still leave 32 to draw from, so all 20 - 2 = 18 places can be
  // filled.
  ASSERT_EQ(restricted.size(), 18u);
  for (int word : fixed)
    EXPECT_EQ(std::count(restricted.begin(), restricted.end(), word), 0) << word;
}

}  // namespace
}  // namespace RootScene
