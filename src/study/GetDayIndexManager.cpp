/*
 * Keeps the learner's study day in the key-value store and decides when it moves on. Reads are
 * retried and then answered from a local copy, and writes report their end whether they succeed or
 * fail, so a chain of callbacks does not stall on a store error. A day check is queued, taken out
 * one at a time, and then runs through nested reads: elapsed time, study index, day. The queue and
 * its running flag are shared by all callers, and a finished check starts the next one.
 */
#include "study/GetDayIndexManager.h"

#include <charconv>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "services/CacheHelper.h"
#include "study/GetWordManager.h"

namespace RootScene {

using platform::Log;
using platform::LocalTime;

// State of one check, held jointly by its callbacks so that it lives until the last of them is
// gone. The check is over when it has answered and open_writes is back to 0; ended makes sure the
// next check is started only once.
struct GetDayIndexManager::CheckRun {
  int total_index = 0;
  std::function<void(int, bool)> callback;
  int open_writes = 0;
  bool answered = false;
  bool ended = false;
};

namespace {

struct QueuedCheck {
  int total_index;
  std::function<void(int, bool)> callback;
};

// Main thread only, like everything that touches the store.
std::deque<QueuedCheck> g_checks;
// Stays true from one queued check to the next and drops only when the queue is found empty, so a
// request made from inside a check's answer just waits in line.
bool g_check_running = false;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string NowText() { return LocalTime::Format(LocalTime::Now(), GetDayIndexManager::kTimeFormat); }

}  // namespace

// Surrounding blanks and one plus are stripped before parsing: " +12 " gives 12, while "+-5" keeps
// its plus and gives 0.
int GetDayIndexManager::ParseStoredInt(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // from_chars takes a minus but not a plus.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int value = 0;
  auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The stop position must be the end of the text, so "12a" is refused rather than read as 12; a
  // number too large for int sets ec and also gives 0.
  if (text.empty() || ec != std::errc() || stop != text.data() + text.size()) return 0;
  return value;
}

int GetDayIndexManager::ParseStoredDay(std::string_view text) {
  int day = ParseStoredInt(text);
  if (day < 0 || day > GetWordManager::LAST_DAY_INDEX) {
    Log::Warning("GetDayIndexManager: stored day " + std::to_string(day) + " is out of range; it reads as 0");
    return 0;
  }
  return day;
}

void GetDayIndexManager::Read(const std::string& key,
                              std::function<void(const std::string& text, bool from_store)> done) {
  // The retry operator may in principle deliver more than once; the caller hears one answer.
  auto answered = std::make_shared<bool>(false);
  // The copies of this lambda share one flag, set before done runs, so the first outcome wins and
  // a completion arriving after a value cannot replace it with the local copy.
  auto answer = [answered, done](const std::string& text, bool from_store) {
    if (*answered) return;
    *answered = true;
    done(text, from_store);
  };
  auto fall_back = [answer, key](const std::string& why) {
    Log::Warning("GetDayIndexManager: " + key + " could not be read (" + why + "); using its local copy");
    answer(CacheHelper::LocalCopy(key), false);
  };
  CacheHelper::RetryWithDelay(CacheHelper::LoadData(key, 1), kReadAttempts, kReadRetrySeconds)
      .Subscribe([answer](const std::string& text) { answer(text, true); },
                 [fall_back](const platform::rx::Error& e) { fall_back(e.message); },
                 [fall_back] { fall_back("no value"); });
}

// The error handler and the completion handler both lead to end. A day check counts its open
// writes, so a failure that did not report would hold up the queue behind it.
void GetDayIndexManager::Write(const std::string& key, const std::string& text, std::function<void()> ended) {
  auto end = [ended] {
    if (ended) ended();
  };
  CacheHelper::SaveData(key, text).Subscribe(
      {},
      [key, end](const platform::rx::Error& e) {
        Log::Warning("GetDayIndexManager: " + key + " was not saved (" + e.message + ")");
        end();
      },
      end);
}

void GetDayIndexManager::SaveDay(int day) { Write(kNowDayKey, std::to_string(day)); }

void GetDayIndexManager::SaveStudyIndex(int count, std::function<void()> written) {
  Write(kStudyIndexKey, std::to_string(count), std::move(written));
}

void GetDayIndexManager::SaveFirstDay() { Write(kFirstDayKey, "1"); }

void GetDayIndexManager::LoadDay(std::function<void(int)> callback) {
  Read(kNowDayKey, [callback](const std::string& text, bool) { callback(ParseStoredDay(text)); });
}

void GetDayIndexManager::TimeDayOrPass(std::function<void(bool)> callback) {
  TimeDayOrPassThen(std::move(callback), {});
}

// A missing or unreadable reference time is taken as now, which makes the distance zero and the
// answer false. The distance has no sign: 30 hours either way floors to one day, 23 hours to none.
void GetDayIndexManager::TimeDayOrPassThen(std::function<void(bool)> callback, std::function<void()> write_ended) {
  Read(kBeforeTimeKey, [callback, write_ended](const std::string& text, bool) {
    auto now = LocalTime::Now();
    auto before = LocalTime::Parse(text).value_or(now);
    // Every check renews the reference time, whatever it decides.
    Write(kBeforeTimeKey, LocalTime::Format(now, kTimeFormat), write_ended);
    auto apart = now > before ? now - before : before - now;
    callback(std::chrono::floor<std::chrono::days>(apart).count() != 0);
  });
}

// The match must be exact. Unreadable text counts as 0, so it equals only a total of 0.
void GetDayIndexManager::WordFinishOrNo(int total_index, std::function<void(bool)> callback) {
  Read(kStudyIndexKey, [total_index, callback](const std::string& text, bool) {
    callback(ParseStoredInt(text) == total_index);
  });
}

void GetDayIndexManager::DayPassYesOrNo(int total_index, std::function<void(int)> callback) {
  DayCheck(total_index, [callback](int day, bool) {
    if (callback) callback(day);
  });
}

void GetDayIndexManager::DayCheck(int total_index, std::function<void(int day, bool read_service)> callback) {
  g_checks.push_back({total_index, std::move(callback)});
  if (!g_check_running) RunNextCheck();
}

bool GetDayIndexManager::Busy() { return g_check_running || !g_checks.empty(); }

// Resets the queue and the flag only; callbacks of a check already started keep their own CheckRun
// and are not cancelled here.
void GetDayIndexManager::ForgetRunState() {
  g_checks.clear();
  g_check_running = false;
}

void GetDayIndexManager::RunNextCheck() {
  if (g_checks.empty()) {
    g_check_running = false;
    return;
  }
  g_check_running = true;
  auto run = std::make_shared<CheckRun>();
  run->total_index = g_checks.front().total_index;
  run->callback = std::move(g_checks.front().callback);
  g_checks.pop_front();
  RunCheck(run);
}

void GetDayIndexManager::RunCheck(const std::shared_ptr<CheckRun>& run) {
  // The next check may start once this one has answered and its writes have ended.
  auto maybe_end = [run] {
    if (run->ended || !run->answered || run->open_writes > 0) return;
    run->ended = true;
    RunNextCheck();
  };
  // Counts the write when called, not when the write begins to run, and hands back the function
  // that uncounts it. Call it before answer, or the run could end with that write still
  // outstanding.
  auto tracked = [run, maybe_end] {
    ++run->open_writes;
    return std::function<void()>([run, maybe_end] {
      --run->open_writes;
      maybe_end();
    });
  };
  auto answer = [run, maybe_end](int day, bool from_store) {
    run->answered = true;
    if (run->callback) run->callback(day, from_store);
    maybe_end();
  };
  // A day read from the local copy after the store failed is not written back unchanged: the
  // copy may be older than the service's value.
  auto keep_day = [tracked, answer](const std::string& text, bool from_store) {
    int day = ParseStoredDay(text);
    // Stores the parsed day, so text that was out of range or not a number is replaced by "0".
    if (from_store) Write(kNowDayKey, std::to_string(day), tracked());
    answer(day, from_store);
  };

  TimeDayOrPassThen(
      [run, tracked, answer, keep_day](bool day_passed) {
        if (!day_passed) {
          Read(kNowDayKey, keep_day);
          return;
        }
        WordFinishOrNo(run->total_index, [tracked, answer, keep_day](bool finished) {
          if (!finished) {
            Read(kNowDayKey, keep_day);
            return;
          }
          Read(kNowDayKey, [tracked, answer, keep_day](const std::string& text, bool from_store) {
            int day = ParseStoredDay(text);
            // On the last day of the schedule the day stays where it is, since a higher one would
            // be read back as 0.
            if (!from_store || day >= GetWordManager::LAST_DAY_INDEX) {
              if (!from_store)
                Log::Warning("GetDayIndexManager: the day is not advanced while the store cannot be read");
              keep_day(text, from_store);
              return;
            }
            // With 25 hours passed, a stored index of 20 for 20 cards and a stored day of 4, this
            // writes 5 and answers 5.
            int next = day + 1;
            Write(kNowDayKey, std::to_string(next), tracked());
            Write(kBeforeTimeKey, NowText(), tracked());
            answer(next, true);
          });
        });
      },
      tracked());
}

}  // namespace RootScene
