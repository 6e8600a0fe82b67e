/*
 * Works out the wait before a repeated exchange from the attempt number, the seconds already spent
 * and a random source that SetRandomSource can replace for the whole process.
 */
#include "services/RetryPolicy.h"

#include <algorithm>
#include <random>

#include "services/ConnectionState.h"

namespace {

double DefaultRandom() {
  static std::mt19937_64 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

std::function<double()>& RandomSource() {
  static std::function<double()> source = DefaultRandom;
  return source;
}

}  // namespace

void RetryPolicy::SetRandomSource(std::function<double()> unit) {
  RandomSource() = unit ? std::move(unit) : std::function<double()>(DefaultRandom);
}

double RetryPolicy::Now() {
  platform::App* app = platform::App::Current();
  return app ? app->time() : 0.0;
}

std::optional<double> RetryPolicy::DelayBefore(int next_attempt, double elapsed) {
  if (next_attempt < 2 || next_attempt > kMaxAttempts) return std::nullopt;
  // Known to be offline, one try is enough: the watch for the service's return asks on its own.
  if (ConnectionState::IsOffline()) return std::nullopt;
  // The shift doubles the base from attempt 2 on: 0.5, 1, 2, and from attempt 5 the cap holds it
  // at 2. A random share of 0.5 makes the jitter factor exactly 1.
  double base = std::min(kLongestDelay, kFirstDelay * static_cast<double>(1 << (next_attempt - 2)));
  double delay = base * (1.0 - kJitter + 2.0 * kJitter * RandomSource()());
  if (next_attempt > 2 && elapsed + delay > kGiveUpAfter) return std::nullopt;
  return delay;
}
