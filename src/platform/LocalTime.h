#pragma once
// LocalTime: the device's local date and time, and the text forms it is stored in. Stored
// date-times carry no zone: they are read back as the local time they were written in, and two
// of them are compared as calendar times.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LocalClock.h"

namespace platform {

class LocalTime {
 public:
  // Now, to the second, from the installed clock (the system's unless a test set one).
  static std::chrono::local_seconds Now();
  // nullptr restores the system's clock.
  static void SetClock(std::shared_ptr<LocalClock> clock);

  // A calendar date and time; nothing when a field is out of range (month 13, 31 April,
  // hour 24, …).
  static std::optional<std::chrono::local_seconds> Make(int year, int month, int day, int hour = 0,
                                                        int minute = 0, int second = 0);

  // Formats with a pattern of the usual date-time tokens: "yyyy" year, "MM" month, "dd" day,
  // "HH" hour (00-23), "mm" minute, "ss" second, each zero-padded; every other character is
  // copied as it is. The stored form is "yyyy-MM-dd HH:mm:ss".
  static std::string Format(std::chrono::local_seconds time, std::string_view pattern);

  // The general date parser: a date "yyyy-M-d" or "yyyy/M/d", optionally followed by a space
  // or "T" and a time "H:mm", "H:mm:ss" or "H:mm:ss.fff" (fractions are dropped), with
  // surrounding blanks allowed. Anything else, the empty text and impossible dates give nothing.
  // Texts with a zone are refused: stored times are local.
  static std::optional<std::chrono::local_seconds> Parse(std::string_view text);
};

}  // namespace platform
