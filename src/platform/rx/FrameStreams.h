#pragma once
// Streams tied to the frame loop of the running App: timers on frame time, every-frame and
// late-frame ticks, frame delays, hand-off to the main thread and windowed buffering. They
// deliver on the main thread inside App::Step.

#include <memory>
#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/rx/Observable.h"

namespace platform::rx {

// Fires a frame-counter value once per frame in the update phase (after components' Update).
Observable<long long> EveryUpdate();
// Once per frame after every LateUpdate.
Observable<long long> EveryLateUpdate();
// One Unit after `seconds` of frame time, then completion.
Observable<Unit> Timer(double seconds);
// A Unit every `period` seconds of frame time, never completing. A period that is not more than
// 0 fails the subscription.
Observable<Unit> Interval(double period);
// The error text for a period that is not more than 0 seconds; empty for a good one.
std::string RefusedPeriod(const char* what, double period);

// Runs `fn` after `frames` frames (0: at the next frame's update phase).
Subscription AfterFrames(int frames, std::function<void()> fn);

// Re-delivers each event `frames` frames later.
template <class T>
Observable<T> DelayFrame(const Observable<T>& source, int frames) {
  return Observable<T>([source, frames](const Subscriber<T>& s) {
    Forward<T, T>(
        source, s,
        [s, frames](const T& v) { s.subscription().Add(AfterFrames(frames, [s, v] { s.OnNext(v); })); },
        [s, frames](const Error& e) { s.subscription().Add(AfterFrames(frames, [s, e] { s.OnError(e); })); },
        [s, frames] { s.subscription().Add(AfterFrames(frames, [s] { s.OnCompleted(); })); });
  });
}

// Re-delivers each event `seconds` of frame time later.
template <class T>
Observable<T> Delay(const Observable<T>& source, double seconds) {
  return Observable<T>([source, seconds](const Subscriber<T>& s) {
    auto later = [s, seconds](std::function<void()> fn) {
      s.subscription().Add(Timer(seconds).Subscribe([fn](const Unit&) { fn(); }));
    };
    Forward<T, T>(
        source, s, [s, later](const T& v) { later([s, v] { s.OnNext(v); }); },
        [s, later](const Error& e) { later([s, e] { s.OnError(e); }); },
        [s, later] { later([s] { s.OnCompleted(); }); });
  });
}

// Delivers events on the main thread at the start of the next frame, whatever thread sent them.
template <class T>
Observable<T> ObserveOnMainThread(const Observable<T>& source) {
  return Observable<T>([source](const Subscriber<T>& s) {
    App* app = App::Current();
    if (!app) {
      s.OnError(Error{"ObserveOnMainThread: no running App"});
      return;
    }
    Forward<T, T>(
        source, s, [s, app](const T& v) { app->Post([s, v] { s.OnNext(v); }); },
        [s, app](const Error& e) { app->Post([s, e] { s.OnError(e); }); },
        [s, app] { app->Post([s] { s.OnCompleted(); }); });
  });
}

// Consecutive, non-overlapping windows of `seconds` of frame time counted from the
// subscription: at the end of each window, the values that fell into it. A window that is not
// more than 0 seconds fails the subscription.
template <class T>
Observable<std::vector<T>> Buffer(const Observable<T>& source, double seconds) {
  return Observable<std::vector<T>>([source, seconds](const Subscriber<std::vector<T>>& s) {
    if (auto refused = RefusedPeriod("Buffer", seconds); !refused.empty()) {
      s.OnError(Error{refused});
      return;
    }
    auto window = std::make_shared<std::vector<T>>();
    Forward<T, std::vector<T>>(source, s, [window](const T& v) { window->push_back(v); });
    s.subscription().Add(Interval(seconds).Subscribe([s, window](const Unit&) {
      std::vector<T> out;
      out.swap(*window);
      s.OnNext(out);
    }));
  });
}

}  // namespace platform::rx
