#pragma once
// TourPlayer: plays a TourScript against a running App, between frames. Keys and clicks go
// through a scripted input device; waits count the App's frame time (fixed steps headless, so a
// tour is deterministic); each input command lets its frames pass before the next command.
// A failed expectation ends the tour with an error naming the line; so does an App that quits
// before the tour has reached its end, since the checks after that point never ran.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/App.h"
#include "platform/Result.h"
#include "platform/TourScript.h"

namespace platform {

// A tour command played by code above the platform (the app's random remote, for `monkey`): it
// runs before each frame until it is done, and the tour then goes on or fails with its failure.
class TourAgent {
 public:
  virtual ~TourAgent() = default;
  // False once the command is done.
  virtual bool BeforeFrame() = 0;
  // "" when all went well, else why not.
  virtual std::string failure() const = 0;
};

class TourPlayer {
 public:
  using ScreenshotFn = std::function<Status(const std::string& path)>;
  using AgentFactory = std::function<std::unique_ptr<TourAgent>(App& app, const TourCommand& command)>;
  // Screenshots are written relative to `output_dir` unless their path is absolute.
  TourPlayer(App& app, TourScript script, ScreenshotFn screenshot, std::string output_dir = ".");
  ~TourPlayer();

  // Runs the commands due before the next frame. False once the tour has ended.
  bool BeforeFrame();
  bool finished() const { return finished_; }
  // The App time at which the tour next acts by itself (a wait ends); the App's time when it
  // looks at every frame (input being played, a wait-for, a command an agent plays, a line to run).
  double nextDue() const;
  // "" while all went well.
  const std::string& failure() const { return failure_; }
  // Once the run is over: a failure, or a tour the App left before beginning its last line, is
  // an error.
  Status Outcome() const;

  // Who plays `monkey`; without one that command fails.
  void SetAgentFactory(AgentFactory factory) { agent_factory_ = std::move(factory); }

  // Steps the App headless at 60 frames per second until the tour ends or `max_seconds` pass.
  Status RunHeadless(double max_seconds = 600);

 private:
  // What playing a line asks of the frames: the next line now, frames first, or the tour's end.
  enum class Flow { Next, Frames, End };
  bool AwaitExit();
  // wait-for and its kin: true once the condition holds; fails the tour when the time is up.
  bool ConditionMet();
  std::string Unmet(const TourCommand& c) const;
  static std::string Verb(TourCommand::Kind kind);
  // "" when the focus is on `n` or inside it, else where it is.
  static std::string FocusOutside(Node& n);
  bool PlayLines();
  Flow Play(const TourCommand& c);
  Flow Screenshot(const TourCommand& c);
  // An expectation: "" when it holds, else the failure.
  std::string Check(const TourCommand& c) const;
  void Fail(const TourCommand& c, const std::string& why);
  App& app_;
  TourScript script_;
  ScreenshotFn screenshot_;
  std::string output_dir_;
  std::shared_ptr<ScriptedInput> input_;
  size_t next_ = 0;
  double wait_until_ = -1;
  double exit_by_ = -1;  // set by expect-exit: the app must have ended by then
  // wait-for, wait-visible, wait-focus: the command under way and when, in real time, it gives up.
  const TourCommand* waiting_for_ = nullptr;
  std::chrono::steady_clock::time_point waiting_until_{};
  // screenshot: waiting for pictures still decoding, and until when in real time.
  bool waiting_for_pictures_ = false;
  std::chrono::steady_clock::time_point pictures_until_{};
  AgentFactory agent_factory_;
  std::unique_ptr<TourAgent> agent_;  // the command under way it plays
  const TourCommand* agent_command_ = nullptr;
  bool finished_ = false;
  std::string failure_;
};

}  // namespace platform
