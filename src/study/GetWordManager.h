#pragma once
// The daily word schedule: which word indices the learner studies on a given study day. A day
// list is the day's new words, then the fixed review of the last one to three days' new words,
// then a reproducible random review of older words that fills the list up to 20.
//
// A pure function of the day index: no state, no files, no caching. Every device must show the
// same words for the same day, which is why the review draws come from ReviewRandom seeded
// afresh with 0 on every call.
//
// Word indices are positions in the study order and grow without bound (about six a day);
// consumers wrap them by the study order's length. Day indices run from 0 to LAST_DAY_INDEX,
// the last day whose word indices still fit in an int.

#include <span>
#include <vector>

namespace RootScene {

class GetWordManager {
 public:
  static constexpr int LAST_DAY_INDEX = 357913938;

  // The day list: new words, fixed review words, random review words, in that order.
  static std::vector<int> NowDayWillStudyWord(int day_index);

  // The length of NowDayWillStudyWord(day_index), without drawing the review: late days draw
  // one number per word ever introduced, which a caller that needs only the length can skip.
  static int NowDayWillStudyWordCount(int day_index);

  // GetNewWordCount(day_index) consecutive indices from GetNewWordStart(day_index).
  static std::vector<int> NowDayNewStudyWord_Green(int day_index);

  // Chosen slices of the new words of the previous one to three days.
  static std::vector<int> NowDayReviewStudyWord_Yellow(int day_index);

  // The random review words; green_word and yellow_word are the day's new and fixed review runs.
  static std::vector<int> NowDayReviewStudyWord_Red(std::span<const int> green_word,
                                                    std::span<const int> yellow_word,
                                                    int day_index);

  // First word index introduced on the day; also the number of words introduced before it.
  static constexpr int GetNewWordStart(int day_index) {
    return day_index < 3 ? 9 * day_index : 6 * day_index + day_index % 7 + 6;
  }

  // Nine words on each of the first three days, then seven a day except one rest day a week.
  static constexpr int GetNewWordCount(int day_index) {
    if (day_index < 3) return 9;
    return day_index % 7 == 6 ? 0 : 7;
  }
};

}  // namespace RootScene
