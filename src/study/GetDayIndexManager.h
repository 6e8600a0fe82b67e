#pragma once
// GetDayIndexManager: the learner's study day, the index the daily schedule turns into the day
// list. The day goes up by one at a day check when at least 24 hours have passed since the
// previous check and the learner has seen every card of the current day list. Its state lives
// in the key-value store under "now_day", "before_time", "study_index" and "first_day", so it
// follows the learner from device to device; every operation reads what it needs from the store
// and answers through a callback on the main thread.
//
// Two guarantees beyond the bare reads and writes:
//  - A read the store cannot answer is tried again a few times and then answered from the
//    value's local copy (with a warning), so a caller is always called back. A day check that
//    had to fall back does not write an unchanged day back: the local copy may be older than the
//    service's value, and the write would replace the newer one.
//  - Day checks run one after another: a check starts only when the previous one has answered
//    and its writes have ended, so two overlapping checks cannot both see the old reference
//    time and advance the day twice for one passing of 24 hours.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace RootScene {

class GetDayIndexManager {
 public:
  static constexpr const char* kNowDayKey = "now_day";
  static constexpr const char* kBeforeTimeKey = "before_time";
  static constexpr const char* kStudyIndexKey = "study_index";
  static constexpr const char* kFirstDayKey = "first_day";
  // The stored form of the reference time, in local time.
  static constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
  // A read is given this many tries, this many seconds of frame time apart, before it falls
  // back to the local copy.
  static constexpr int kReadAttempts = 3;
  static constexpr double kReadRetrySeconds = 1.0;

  // Writes are started and not waited for; a failed write is logged and changes nothing else.
  static void SaveDay(int day);
  // `written`, when given, is called once the write has ended (stored or failed), so a caller
  // can start a day check that must see the new index.
  static void SaveStudyIndex(int count, std::function<void()> written = {});
  static void SaveFirstDay();

  // The stored day; 0 when it is missing or not a number.
  static void LoadDay(std::function<void(int)> callback);
  // Reads the reference time, stores now in its place, and answers whether at least one whole
  // day (24 hours) lies between the two, either way round.
  static void TimeDayOrPass(std::function<void(bool)> callback);
  // Whether the stored study index equals `total_index`.
  static void WordFinishOrNo(int total_index, std::function<void(bool)> callback);
  // The day check, for a day list of `total_index` cards; answers with the resulting day.
  static void DayPassYesOrNo(int total_index, std::function<void(int)> callback);
  // The same check; `read_service` is false when the day had to come from the local copy, which
  // may be older than the service's value and so must not be written back.
  static void DayCheck(int total_index, std::function<void(int day, bool read_service)> callback);

  // A stored number: optional blanks, an optional sign, decimal digits, optional blanks, within
  // 32 bits. Anything else, the empty text included, reads as 0.
  static int ParseStoredInt(std::string_view text);
  // A stored day: a stored number from 0 to the schedule's last day. A negative or larger one
  // would make the schedule produce negative or overflowing word indices, so it reads as 0
  // like any other unreadable value.
  static int ParseStoredDay(std::string_view text);

  // Whether a day check is under way or waits for its turn.
  static bool Busy();
  // Drops queued day checks; for tests that end an App while a check is still waiting.
  static void ForgetRunState();

 private:
  struct CheckRun;
  static void RunNextCheck();
  static void RunCheck(const std::shared_ptr<CheckRun>& run);
  // Reads `key` with retries; `from_store` is false when the local copy had to serve.
  static void Read(const std::string& key, std::function<void(const std::string& text, bool from_store)> done);
  static void Write(const std::string& key, const std::string& text, std::function<void()> ended = {});
  static void TimeDayOrPassThen(std::function<void(bool)> callback, std::function<void()> write_ended);
};

}  // namespace RootScene
