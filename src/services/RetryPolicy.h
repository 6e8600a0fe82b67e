#pragma once
// RetryPolicy: when and how soon the client repeats a service exchange that failed for a
// passing reason — a network error, a time-out or a 5xx answer. Only exchanges that may be
// repeated safely use it (reads, the login steps before the code is shown, downloads);
// writes whose repeat could land after a newer write do not, and neither do calls already
// repeated above it (the login poll and ReLogin, under RetryWithDelay): one layer per call.
//
// The waits grow 0.5 s, 1 s, 2 s and stay at 2 s (six attempts in all), each stretched or shrunk
// by up to a quarter at random so that many TVs that lost the service together do not come back
// in step. No new attempt starts once the waits would take the whole exchange past about 10 s;
// one repeat is always
// allowed, so even a time-out gets a second chance. While the TV is known to be offline
// (ConnectionState) nothing is repeated. What the last attempt gave (its answer or its error)
// is what the caller sees.

#include <functional>
#include <memory>
#include <optional>

#include "platform/App.h"
#include "platform/rx/FrameStreams.h"
#include "platform/rx/Observable.h"

class RetryPolicy {
 public:
  static constexpr int kMaxAttempts = 6;
  static constexpr double kFirstDelay = 0.5;
  static constexpr double kLongestDelay = 2.0;
  static constexpr double kGiveUpAfter = 10.0;
  static constexpr double kJitter = 0.25;

  // Whether an answer with this status is worth asking again.
  static bool IsTransientStatus(int status) { return status >= 500 && status <= 599; }

  // The wait before attempt `next_attempt` (2, 3, …) when the exchange began `elapsed`
  // seconds ago; none once the policy gives up.
  static std::optional<double> DelayBefore(int next_attempt, double elapsed);

  // The random share in [0, 1) behind the jitter; tests fix it. Empty restores the default.
  static void SetRandomSource(std::function<double()> unit);

  // Subscribes to `source` again (a cold source makes a new exchange each time) while it
  // fails, or while it delivers a value `is_transient` calls passing, as the policy allows.
  template <class T>
  static platform::rx::Observable<T> Repeat(platform::rx::Observable<T> source,
                                            std::function<bool(const T&)> is_transient);

  // The clock the policy's time budget runs on: the App's frame time, like its timers.
  static double Now();

 private:
  template <class T>
  class Repeater;
};

// One subscription's attempts. Only the pending exchange or the pending wait holds it, never
// the subscription it reports to, so an abandoned retry frees itself.
template <class T>
class RetryPolicy::Repeater : public std::enable_shared_from_this<Repeater<T>> {
 public:
  Repeater(platform::rx::Observable<T> source, std::function<bool(const T&)> is_transient,
           platform::rx::Subscriber<T> s)
      : source_(std::move(source)), is_transient_(std::move(is_transient)), s_(std::move(s)), started_(Now()) {}

  void Attempt() {
    if (s_.IsDisposed()) return;
    auto self = this->shared_from_this();
    auto held = std::make_shared<bool>(false);
    s_.subscription().Add(source_.Subscribe(
        [self, held](const T& v) {
          if (self->is_transient_ && self->is_transient_(v) && self->ScheduleNext()) {
            *held = true;
            return;
          }
          self->s_.OnNext(v);
        },
        [self](const platform::rx::Error& e) {
          if (!self->ScheduleNext()) self->s_.OnError(e);
        },
        [self, held] {
          if (!*held) self->s_.OnCompleted();
        }));
  }

 private:
  // Starts the wait for the next attempt; false when the policy gives up.
  bool ScheduleNext() {
    auto delay = DelayBefore(attempt_ + 1, Now() - started_);
    if (!delay) return false;
    ++attempt_;
    auto self = this->shared_from_this();
    s_.subscription().Add(platform::rx::Timer(*delay).Subscribe([self](const platform::rx::Unit&) { self->Attempt(); }));
    return true;
  }

  platform::rx::Observable<T> source_;
  std::function<bool(const T&)> is_transient_;
  platform::rx::Subscriber<T> s_;
  double started_;
  int attempt_ = 1;
};

template <class T>
platform::rx::Observable<T> RetryPolicy::Repeat(platform::rx::Observable<T> source,
                                                std::function<bool(const T&)> is_transient) {
  return platform::rx::Observable<T>([source, is_transient](const platform::rx::Subscriber<T>& s) {
    std::make_shared<Repeater<T>>(source, is_transient, s)->Attempt();
  });
}
