#include "study/GetWordManager.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "study/ReviewRandom.h"

namespace RootScene {
namespace {

constexpr std::int64_t WideStart(std::int64_t day) {
  return day < 3 ? 9 * day : 6 * day + day % 7 + 6;
}
// LAST_DAY_INDEX is the last day whose new words (up to the next day's start) fit in an int.
static_assert(WideStart(GetWordManager::LAST_DAY_INDEX + 1) - 1 <=
              std::numeric_limits<int>::max());
static_assert(WideStart(GetWordManager::LAST_DAY_INDEX + 2) - 1 >
              std::numeric_limits<int>::max());

constexpr int LIST_LENGTH = 20;

// Appends the new words of `day` at positions first..last (both included); positions past the
// end of that day's run contribute nothing, so a day without new words adds nothing.
void AppendNewWordSlice(std::vector<int>& out, int day, int first, int last) {
  int start = GetWordManager::GetNewWordStart(day);
  int end = std::min(last, GetWordManager::GetNewWordCount(day) - 1);
  for (int position = first; position <= end; ++position) out.push_back(start + position);
}

// Draws one number per candidate in [from, to), skipping `excluded` (ascending), and appends the
// `take` candidates with the smallest numbers, smallest first. Candidates are drawn in ascending
// order, so ordering by (number, candidate) is the stable order by number: equal numbers keep
// candidate order. Only the first `take` places are ever used, so a bounded max-heap of them is
// kept instead of sorting every candidate; memory stays at `take` entries however late the day.
void AppendReviewPick(std::vector<int>& out, ReviewRandom& random, int from, int to,
                      std::span<const int> excluded, int take) {
  using Drawn = std::pair<std::int32_t, int>;  // (number, candidate)
  std::vector<Drawn> best;
  const auto limit = static_cast<std::size_t>(std::max(take, 0));
  best.reserve(limit);
  auto skip = excluded.begin();
  for (int candidate = from; candidate < to; ++candidate) {
    while (skip != excluded.end() && *skip < candidate) ++skip;
    if (skip != excluded.end() && *skip == candidate) continue;
    // Every candidate draws, placed or not: the next run continues the same sequence.
    Drawn drawn{random.Next(), candidate};
    if (best.size() < limit) {
      best.push_back(drawn);
      std::push_heap(best.begin(), best.end());
    } else if (limit > 0 && drawn < best.front()) {
      std::pop_heap(best.begin(), best.end());
      best.back() = drawn;
      std::push_heap(best.begin(), best.end());
    }
  }
  std::sort_heap(best.begin(), best.end());
  for (const Drawn& entry : best) out.push_back(entry.second);
}

// How many words AppendReviewPick places: `take`, or fewer when [from, to) less `excluded` has
// fewer candidates.
int ReviewPickCount(int from, int to, std::span<const int> excluded, int take) {
  long long candidates = static_cast<long long>(to) - from;
  for (int e : excluded)
    if (e >= from && e < to) --candidates;
  return static_cast<int>(std::clamp<long long>(candidates, 0, std::max(take, 0)));
}

}  // namespace

int GetWordManager::NowDayWillStudyWordCount(int day_index) {
  std::vector<int> yellow = NowDayReviewStudyWord_Yellow(day_index);
  int fixed = GetNewWordCount(day_index) + static_cast<int>(yellow.size());
  int d = day_index;
  if (d < 4) return fixed;
  // The same runs NowDayReviewStudyWord_Red draws from.
  int free_count = LIST_LENGTH - fixed;
  int start = 6 * d + d % 7 + 6;
  int recent_days_back = std::max(d - 28, 0);
  std::sort(yellow.begin(), yellow.end());
  if (recent_days_back == 0) return fixed + ReviewPickCount(0, start, yellow, free_count);
  int recent_start = GetNewWordStart(recent_days_back);
  int recent_count = free_count * 8 / 10;
  return fixed + ReviewPickCount(recent_start, start, yellow, recent_count) +
         ReviewPickCount(0, recent_start, {}, free_count - recent_count);
}

std::vector<int> GetWordManager::NowDayWillStudyWord(int day_index) {
  std::vector<int> green = NowDayNewStudyWord_Green(day_index);
  std::vector<int> yellow = NowDayReviewStudyWord_Yellow(day_index);
  std::vector<int> red = NowDayReviewStudyWord_Red(green, yellow, day_index);
  std::vector<int> list = std::move(green);
  list.reserve(list.size() + yellow.size() + red.size());
  list.insert(list.end(), yellow.begin(), yellow.end());
  list.insert(list.end(), red.begin(), red.end());
  return list;
}

std::vector<int> GetWordManager::NowDayNewStudyWord_Green(int day_index) {
  std::vector<int> words;
  int start = GetNewWordStart(day_index);
  int count = GetNewWordCount(day_index);
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) words.push_back(start + i);
  return words;
}

std::vector<int> GetWordManager::NowDayReviewStudyWord_Yellow(int day_index) {
  // The nine-word days are reviewed in triples one, two and three days later (positions 3-5,
  // then 6-8, then 0-2); the seven-word days as their last three words the next day and their
  // first four two days later.
  std::vector<int> words;
  words.reserve(10);
  int d = day_index;
  switch (d) {
    case 1:
      AppendNewWordSlice(words, 0, 3, 5);
      break;
    case 2:
      AppendNewWordSlice(words, 0, 6, 8);
      AppendNewWordSlice(words, 1, 3, 5);
      break;
    case 3:
      AppendNewWordSlice(words, 0, 0, 2);
      AppendNewWordSlice(words, 1, 6, 8);
      AppendNewWordSlice(words, 2, 3, 5);
      break;
    case 4:
      AppendNewWordSlice(words, 1, 0, 2);
      AppendNewWordSlice(words, 2, 6, 8);
      AppendNewWordSlice(words, 3, 4, 6);
      break;
    case 5:
      AppendNewWordSlice(words, 2, 0, 2);
      AppendNewWordSlice(words, 3, 0, 3);
      AppendNewWordSlice(words, 4, 4, 6);
      break;
    default:
      if (d >= 6) {
        AppendNewWordSlice(words, d - 2, 0, 3);
        AppendNewWordSlice(words, d - 1, 4, 6);
      }
      break;
  }
  return words;
}

std::vector<int> GetWordManager::NowDayReviewStudyWord_Red(std::span<const int> green_word,
                                                           std::span<const int> yellow_word,
                                                           int day_index) {
  ReviewRandom random(0);
  std::vector<int> words;
  int d = day_index;
  if (d < 4) return words;

  int free_count = LIST_LENGTH - static_cast<int>(green_word.size()) -
                   static_cast<int>(yellow_word.size());
  int start = 6 * d + d % 7 + 6;  // every index below it was introduced before day d
  int recent_days_back = std::max(d - 28, 0);

  std::vector<int> excluded(yellow_word.begin(), yellow_word.end());
  std::sort(excluded.begin(), excluded.end());
  words.reserve(static_cast<std::size_t>(std::max(free_count, 0)));

  if (recent_days_back == 0) {
    AppendReviewPick(words, random, 0, start, excluded, free_count);
    return words;
  }
  // Past the first four weeks, eight tenths of the review come from the last 28 days' words and
  // the rest from everything older, so the oldest words keep coming back.
  int recent_start = GetNewWordStart(recent_days_back);
  int recent_count = free_count * 8 / 10;
  AppendReviewPick(words, random, recent_start, start, excluded, recent_count);
  AppendReviewPick(words, random, 0, recent_start, {}, free_count - recent_count);
  return words;
}

}  // namespace RootScene
