#pragma once
// OrderlyStop: how the run ends on a stop signal. A TV box's system sends SIGTERM when the
// learner switches apps or the box goes to sleep, and a learner halfway through the day's cards
// must not lose them. The App tells the shown screens (the reading screen saves what closing it
// would: the seen list, the study index and the day check); the frames then go on until those
// saves and the day checks they started have ended, for a bounded time of real clock, since the
// system will not wait long. Saves the service has not answered by then are kept as unsent
// writes, which go out at the next start. The queued traces are flushed once the screens have
// heard of the stop (after an upload in flight, if one is), within the same wait: a screen
// closed a moment before the stop must still reach the parent's report.

namespace platform {
class App;
}

class OrderlyStop {
 public:
  // The wait for the service, in seconds of real time; the rest of the two seconds a stop may
  // take is left to the teardown.
  static constexpr double kWaitSeconds = 1.5;

  // Asks `app` for the stop; `now` is a reading of the real clock in seconds.
  void Begin(platform::App& app, double now);
  bool begun() const { return begun_; }
  // Whether the frames may end: the screens have heard of the stop and the work they started
  // has ended, or the wait is over. The first call that finds the stop heard flushes the traces.
  bool Over(const platform::App& app, double now);
  // Keeps what the service has not answered; called once the frames have ended.
  static void Finish();
  // Saves unanswered, day checks or a trace upload under way.
  static bool WorkPending();

 private:
  bool begun_ = false;
  bool traces_flushed_ = false;
  double began_at_ = 0;
};
