#include "platform/FrameLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Display.h"

namespace platform {

FrameLoop::FrameLoop(App& app, Display& display, Options options)
    : app_(app), display_(display), options_(options), tick_(1.0 / display.refreshRate()) {
  App::SetLoopWaker([d = &display_] { d->Wake(); });
  start_ = last_ = clock_.Now();
}

FrameLoop::~FrameLoop() { App::SetLoopWaker(nullptr); }

bool FrameLoop::Sleep(double seconds, bool wakeable) {
  if (wakeable) return display_.Wait(seconds);
  // Between frames that draw, the frame after comes at the display's rate whatever arrives
  // meanwhile: a stream of wakes (a download's pieces) must not make the frames run faster.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return false;
}

void FrameLoop::RunFrame(double also_due) {
  const double due = std::min(app_.nextFrameDue(), also_due);
  const double until_due = due - app_.time();  // App seconds, which track real ones
  const bool idle = until_due > 1e-9 && frames_ > 0;
  double now = clock_.Now();
  last_wake_ = Wake::None;
  if (options_.steps == Steps::Ticks) {
    // Whole ticks up to what is due, at most the idle bound; the frame runs once the real
    // clock has reached the App time it starts from.
    long long bound = std::max<long long>(1, std::llround(options_.idle_bound / tick_));
    const double wait = std::min(until_due, options_.idle_bound);
    long long n = idle ? std::clamp<long long>(std::llround(std::ceil(wait / tick_ - 1e-6)), 1, bound) : 1;
    if (frames_ > 0) {
      double at = start_ + static_cast<double>(ticks_ + n - 1) * tick_;
      if (at > now) {
        bool woken = Sleep(at - now, n > 1);
        last_wake_ = woken ? Wake::Woken : n > 1 ? Wake::Due : Wake::Paced;
        if (woken) {
          // Woken early: as many ticks as the real clock has passed, at least one.
          now = clock_.Now();
          long long passed = static_cast<long long>(std::floor((now - start_) / tick_)) - ticks_ + 1;
          n = std::clamp<long long>(passed, 1, n);
        }
      }
    }
    ticks_ += n;
    ++frames_;
    last_ = clock_.Now();
    app_.Step(static_cast<double>(n) * tick_);
    return;
  }
  if (frames_ > 0) {
    // The display's next refresh after the last frame began; an idle loop sleeps on to what is due.
    double at = last_ + tick_;
    if (idle) at = std::max(at, now + std::min(until_due, options_.idle_bound));
    if (at > now) {
      bool woken = Sleep(at - now, idle);
      last_wake_ = woken ? Wake::Woken : idle ? Wake::Due : Wake::Paced;
    }
  }
  now = clock_.Now();
  double dt = std::min(now - last_, kLongestFrame);
  last_ = now;
  ++frames_;
  app_.Step(dt);
}

}  // namespace platform
