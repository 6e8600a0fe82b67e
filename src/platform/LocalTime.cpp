/*
 * Converts between calendar fields, stored text and zone-free local seconds. The current time
 * comes from the installed clock, or from the system clock while none is installed; that pointer
 * is process-wide and unlocked, so SetClock must not overlap Now on another thread. The system
 * clock and the text parser both finish in Make, which decides whether a date exists. Format goes
 * the other way, from seconds to text.
 */
#include "platform/LocalTime.h"

#include <ctime>
#include <cstdio>

namespace platform {

namespace {

using std::chrono::local_seconds;

std::shared_ptr<LocalClock>& InstalledClock() {
  // Null means the system clock. Being local to the function, it is built on first use, even from
  // another file's static initialiser.
  static std::shared_ptr<LocalClock> clock;
  return clock;
}

// A cursor over the text being parsed.
struct Scanner {
  std::string_view text;
  size_t at = 0;

  bool Done() const { return at == text.size(); }
  char Peek() const { return Done() ? '\0' : text[at]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at;
    return true;
  }
  // Between `min_digits` and `max_digits` decimal digits.
  std::optional<int> Number(size_t min_digits, size_t max_digits) {
    // Digits beyond max_digits stay unread: Number(1, 2) on "123" gives 12 and leaves "3" for the
    // caller's next check to refuse.
    size_t start = at;
    int value = 0;
    while (!Done() && at - start < max_digits && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at - start < min_digits) return std::nullopt;
    return value;
  }
  void SkipBlanks() {
    while (!Done() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  }
};

void AppendPadded(std::string& out, long long value, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*lld", width, value);
  out += buf;
}

}  // namespace

local_seconds SystemLocalClock::Now() const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  auto made = LocalTime::Make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              // A leap second reads as the last ordinary second of its minute.
                              tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return made.value_or(local_seconds{});
}

local_seconds LocalTime::Now() {
  if (auto& clock = InstalledClock()) return clock->Now();
  static const SystemLocalClock system;
  return system.Now();
}

void LocalTime::SetClock(std::shared_ptr<LocalClock> clock) { InstalledClock() = std::move(clock); }

std::optional<local_seconds> LocalTime::Make(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  if (year < 1 || year > 9999) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days that pass the 1-31 test but are not in the calendar, such as 29 February 2023.
  if (!date.ok()) return std::nullopt;
  return local_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

std::string LocalTime::Format(local_seconds time, std::string_view pattern) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so that times before 1970 split properly: -1 second becomes
  // 1969-12-31 and 23:59:59 instead of a negative time of day.
  local_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    std::string_view rest = pattern.substr(i);
    // Case matters: "MM" is the month and "mm" the minute. A shorter run such as "yy" matches no
    // token and is copied.
    if (rest.starts_with("yyyy")) {
      AppendPadded(out, static_cast<int>(date.year()), 4);
      i += 4;
    } else if (rest.starts_with("MM")) {
      AppendPadded(out, static_cast<unsigned>(date.month()), 2);
      i += 2;
    } else if (rest.starts_with("dd")) {
      AppendPadded(out, static_cast<unsigned>(date.day()), 2);
      i += 2;
    } else if (rest.starts_with("HH")) {
      AppendPadded(out, clock.hours().count(), 2);
      i += 2;
    } else if (rest.starts_with("mm")) {
      AppendPadded(out, clock.minutes().count(), 2);
      i += 2;
    } else if (rest.starts_with("ss")) {
      AppendPadded(out, clock.seconds().count(), 2);
      i += 2;
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

std::optional<local_seconds> LocalTime::Parse(std::string_view text) {
  Scanner s{text};
  s.SkipBlanks();
  auto year = s.Number(4, 4);
  if (!year) return std::nullopt;
  char separator = s.Peek();
  if (separator != '-' && separator != '/') return std::nullopt;
  // The same separator must follow the month, so "2024-1/5" is refused.
  s.Take(separator);
  auto month = s.Number(1, 2);
  if (!month || !s.Take(separator)) return std::nullopt;
  auto day = s.Number(1, 2);
  if (!day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (s.Peek() == ' ' || s.Peek() == 'T') {
    bool iso = s.Peek() == 'T';
    s.Take(s.Peek());
    if (!iso) s.SkipBlanks();
    // A trailing space still leaves a plain date, but after "T" a time must follow at once.
    if (s.Done() && !iso) return Make(*year, *month, *day);  // only blanks after the date
    auto h = s.Number(1, 2);
    if (!h || !s.Take(':')) return std::nullopt;
    auto m = s.Number(2, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (s.Take(':')) {
      auto sec = s.Number(2, 2);
      if (!sec) return std::nullopt;
      second = *sec;
      // An eighth fraction digit stays unread and fails the end check below.
      if (s.Take('.') && !s.Number(1, 7)) return std::nullopt;
    }
  }
  s.SkipBlanks();
  // Text left over, such as "Z" or "+02:00" after the time, ends here.
  if (!s.Done()) return std::nullopt;
  return Make(*year, *month, *day, hour, minute, second);
}

}  // namespace platform
