#pragma once
// FrameLoop: runs an App's frames against the real clock, and lets an idle screen cost nothing.
//
// After a frame that drew something, or while something wants every frame (a tween, a held key,
// a posted task), the next frame comes at the display's rate. Otherwise the loop sleeps until
// the App's next due time (App::nextFrameDue: a routine's or a timer's wait), for at most
// `idle_bound` (what cannot say when it is due is looked at that often), and a wake ends the
// sleep at once: input or a window event in SDL's queue, or App::WakeLoop from any thread
// (App::Post, HTTP answers, finished picture decodes).
//
// Two ways to step: RealTime (a window) steps the real time that passed, a long stall taken as
// one slow frame; Ticks (headless tours) steps whole ticks of 1/rate seconds, so the App's time
// stays on the grid of a run that never sleeps and never runs ahead of the real clock by more
// than one tick.

#include <limits>

#include "platform/App.h"
#include "platform/Clock.h"

namespace platform {

class Display;

class FrameLoop {
 public:
  enum class Steps { RealTime, Ticks };
  struct Options {
    Steps steps = Steps::RealTime;
    double idle_bound = App::kIdlePollSeconds;
  };
  // Installs the display's wake as the App's loop waker, until the loop's end.
  FrameLoop(App& app, Display& display, Options options);
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Waits until the next frame is due, then steps it. `also_due`: an App time by which the
  // caller needs a frame of its own (a tour's next line).
  void RunFrame(double also_due = std::numeric_limits<double>::infinity());

  // How the wait before the last frame ended: none (the first frame, or one already late), the
  // display's rate, the due time or the idle bound, or a wake.
  enum class Wake { None, Paced, Due, Woken };
  Wake lastWake() const { return last_wake_; }
  // Frames stepped so far.
  long long frames() const { return frames_; }

  // The longest time one frame of RealTime steps: a stall beyond it is taken as one slow frame.
  static constexpr double kLongestFrame = 0.25;

 private:
  // Sleeps `seconds`; an idle sleep (`wakeable`) ends at a wake. True when it did.
  bool Sleep(double seconds, bool wakeable);
  App& app_;
  Display& display_;
  Options options_;
  double tick_;
  SteadyClock clock_;
  double start_ = 0;
  double last_ = 0;         // when the last frame began, clock seconds
  long long ticks_ = 0;     // Ticks: ticks stepped so far
  long long frames_ = 0;
  Wake last_wake_ = Wake::None;
};

}  // namespace platform
