#pragma once
// Monkey: a child mashing the remote, for a tour's `monkey SECONDS SEED`. From a seeded random
// sequence it sends taps (down and up in one frame, as a remote sends them), short presses,
// holds of 0.1 to 1.5 s, bursts of arrows, OK mashing and Back storms, and checks what must hold
// whatever the keys:
//   - about once a second, with the keys still for a moment: the active navigator's focus is on
//     a control of the top panel that is shown and drawn in full inside the screen and its
//     masks, or the top panel takes no focus (a DummyNavi: the loading panel, the error notice,
//     the reading screen...) and is itself on screen;
//   - a panel with a bound (the loading panel, the error notice, the idle hint) never stays on
//     the popup stack longer than it;
//   - every so often 8 Backs in a row, spaced as a child would press them, land on the home view
//     or on the quit question, which the monkey then cancels rather than quitting.
// Back presses are paced so that no 3 seconds ever hold more than 4 of them: the force-quit
// watch counts presses in 3-second windows from its own start, which the monkey cannot see, and
// 5 in one window end the application. OK is never let through on the quit question unless
// the focus is on its default button (stay), so the monkey never ends the run itself.
// Failures do not stop the monkey; each is logged with the time and the last keys sent, and the
// summary line "monkey: keys N checks M failures F" is logged at the end.

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/Input.h"
#include "platform/Node.h"
#include "platform/TourPlayer.h"

class Monkey : public platform::TourAgent {
 public:
  Monkey(platform::App& app, double seconds, unsigned long long seed);
  ~Monkey() override;

  bool BeforeFrame() override;
  std::string failure() const override;

  // How long a panel may stay open, by its node's name; 0 for no bound.
  static double BoundFor(const std::string& panel_name);

  // Paced Back: whether a Back press at `now` keeps every 3-second stretch at 4 presses or
  // fewer, given the times of the presses sent before (oldest first).
  static bool BackAllowed(const std::deque<double>& presses, double now);

 private:
  struct Act {
    bool down;
    platform::KeyCode key;
  };
  class Keys;  // the input device that sends one frame's acts
  struct Shown {
    platform::Ref<platform::Node> panel;
    std::string path;
    double since;
    bool reported;
  };
  struct Failure {
    double at;
    std::string check, what, keys;
    int repeats;
  };
  enum class Phase { Play, Settle, BackRun, CancelQuit };

  // --- planning keys, frame offsets from the coming frame ---
  void At(size_t frame, Act act);
  void Tap(size_t frame, platform::KeyCode key);
  void PressFor(size_t frame, platform::KeyCode key, int frames);
  void PlanGesture();
  bool PlanBack(const std::string& why);
  void Note(const std::string& gesture);
  // The coming frame's acts, with Back paced and OK kept off the quit question's "yes".
  void SendFrame();

  // --- checks ---
  std::string FocusProblem() const;
  void WatchPanels();
  void StepSettle();
  void BeginBackRun();
  void StepBackRun();
  void StepCancelQuit();
  void Fail(const std::string& check, const std::string& what);
  void Finish(const std::string& why_cut_short);

  // --- what is on screen ---
  platform::Node* TopPanel() const;
  bool BackProofOnTop() const;
  bool QuitQuestionUp() const;
  bool FocusOnStay() const;
  bool AtHome() const;
  std::string StateText() const;
  double OpenedAt(platform::Node* panel) const;

  double Uniform(double a, double b);
  int Between(int a, int b);
  bool Chance(double p);
  platform::KeyCode AnyArrow();
  platform::KeyCode AnyConfirm();
  platform::KeyCode AnyBack();
  double Now() const { return app_.time() - start_; }

  platform::App& app_;
  double seconds_;
  unsigned long long seed_;
  std::mt19937_64 rng_;
  std::shared_ptr<Keys> keys_;
  std::deque<std::vector<Act>> plan_;
  double start_ = -1;
  Phase phase_ = Phase::Play;
  bool done_ = false;

  long long keys_sent_ = 0;
  long long backs_held_back_ = 0;
  long long oks_kept_off_yes_ = 0;
  int checks_ = 0;
  int back_runs_ = 0;
  std::vector<Failure> failures_;
  std::deque<double> back_presses_;  // app times of the Back presses sent
  std::deque<std::string> recent_;   // the last gestures, with their times
  std::vector<Shown> shown_;

  double next_check_ = 1;
  double settle_until_ = 0;
  double failing_since_ = -1;
  double next_back_run_ = 0;
  double run_start_ = 0;
  double next_back_ = 0;
  double last_back_ = 0;
  double landing_deadline_ = -1;
  int run_counted_ = 0;
  int run_sent_ = 0;
  double cancel_deadline_ = -1;
  std::string cancel_how_;
  std::string last_focus_problem_;
};
