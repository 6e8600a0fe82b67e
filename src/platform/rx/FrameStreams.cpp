/*
 * Turns the frame hooks of the running App into streams and delayed calls. Subscribing registers a
 * hook, the hook delivers on the frames where its time or frame count is due, and disposing the
 * subscription removes it. Timed streams follow App::time and ask for the frame they need. Without
 * a running App a stream fails with an error, while AfterFrames logs one.
 */
#include "platform/rx/FrameStreams.h"

#include "platform/Log.h"

namespace platform::rx {

void LogUnhandledError(const Error& error) { Log::Error("unhandled error: " + error.message); }

namespace {

Observable<long long> PhaseStream(FramePhase phase) {
  return Observable<long long>([phase](const Subscriber<long long>& s) {
    App* app = App::Current();
    if (!app) {
      s.OnError(Error{"frame stream: no running App"});
      return;
    }
    App::HookId id = app->AddFrameHook(phase, [s, app] { s.OnNext(app->frameCount()); });
    s.subscription().OnDispose([app, id] {
      // The subscription may outlive the App, so the captured pointer is used only while that App
      // is still the current one.
      if (App::Current() == app) app->RemoveFrameHook(id);
    });
  });
}

}  // namespace

Observable<long long> EveryUpdate() { return PhaseStream(FramePhase::Update); }
Observable<long long> EveryLateUpdate() { return PhaseStream(FramePhase::LateUpdate); }

Observable<Unit> Timer(double seconds) {
  return Observable<Unit>([seconds](const Subscriber<Unit>& s) {
    App* app = App::Current();
    if (!app) {
      s.OnError(Error{"Timer: no running App"});
      return;
    }
    double due = app->time() + seconds;
    app->WantFrameAt(due);
    auto hook = std::make_shared<App::HookId>(0);
    *hook = app->AddFrameHook(FramePhase::Update, [s, app, due] {
      // The small tolerance keeps rounding in the summed time from pushing delivery to a later
      // frame.
      if (app->time() + 1e-7 < due) {
        app->WantFrameAt(due);
        return;
      }
      s.OnNext(Unit{});
      s.OnCompleted();
    });
    s.subscription().OnDispose([app, hook] {
      if (App::Current() == app) app->RemoveFrameHook(*hook);
    });
  });
}

std::string RefusedPeriod(const char* what, double period) {
  // Zero would deliver without end inside one frame; NaN never compares as due or not.
  if (period > 0) return {};
  return std::string(what) + ": the period must be more than 0 seconds, not " + std::to_string(period);
}

Observable<Unit> Interval(double period) {
  return Observable<Unit>([period](const Subscriber<Unit>& s) {
    if (auto refused = RefusedPeriod("Interval", period); !refused.empty()) {
      s.OnError(Error{refused});
      return;
    }
    App* app = App::Current();
    if (!app) {
      s.OnError(Error{"Interval: no running App"});
      return;
    }
    // The next due time advances by whole periods, not from the frame that delivered, so lateness
    // does not add up. With period 0.5 from time 10, a frame at 11.6 delivers for 10.5, 11.0 and
    // 11.5 and leaves 12.0.
    auto next = std::make_shared<double>(app->time() + period);
    app->WantFrameAt(*next);
    App::HookId id = app->AddFrameHook(FramePhase::Update, [s, app, next, period] {
      // Several periods may end in one long frame; each is delivered.
      while (!s.IsDisposed() && app->time() + 1e-7 >= *next) {
        *next += period;
        s.OnNext(Unit{});
      }
      // The subscriber may have disposed the stream during OnNext; then no further frame is
      // requested.
      if (!s.IsDisposed()) app->WantFrameAt(*next);
    });
    s.subscription().OnDispose([app, id] {
      if (App::Current() == app) app->RemoveFrameHook(id);
    });
  });
}

Subscription AfterFrames(int frames, std::function<void()> fn) {
  Subscription sub;
  App* app = App::Current();
  if (!app) {
    Log::Error("AfterFrames: no running App");
    // The caller gets a handle that has already ended, which Subscription::Add ignores.
    sub.Dispose();
    return sub;
  }
  // At frame 100, 3 gives 103, while 1, 0 and negative counts all give 101.
  long long due = app->frameCount() + std::max(frames, 0) + (frames > 0 ? 0 : 1);
  app->WantFrame();
  // Shared because the hook needs its own id, known only once AddFrameHook has returned.
  auto id = std::make_shared<App::HookId>(0);
  *id = app->AddFrameHook(FramePhase::Update, [sub, app, due, fn, id] {
    if (sub.IsDisposed()) return;
    if (app->frameCount() < due) {
      app->WantFrame();
      return;
    }
    app->RemoveFrameHook(*id);
    fn();
    sub.Dispose();
  });
  sub.OnDispose([app, id] {
    if (App::Current() == app) app->RemoveFrameHook(*id);
  });
  return sub;
}

}  // namespace platform::rx
