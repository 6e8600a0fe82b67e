#pragma once
// Sources of the device's local date and time: the wall clock as the learner's calendar shows
// it, with no zone attached. The study day is kept in local time, so that "a day later" means
// what the learner sees on the TV; tests set the time by hand.

#include <chrono>

namespace platform {

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual std::chrono::local_seconds Now() const = 0;
};

// The operating system's wall clock in its current time zone.
class SystemLocalClock : public LocalClock {
 public:
  std::chrono::local_seconds Now() const override;
};

// Local time set by hand: tests and deterministic tours.
class ManualLocalClock : public LocalClock {
 public:
  explicit ManualLocalClock(std::chrono::local_seconds start) : now_(start) {}
  std::chrono::local_seconds Now() const override { return now_; }
  void Set(std::chrono::local_seconds now) { now_ = now; }
  void Advance(std::chrono::seconds by) { now_ += by; }

 private:
  std::chrono::local_seconds now_;
};

}  // namespace platform
