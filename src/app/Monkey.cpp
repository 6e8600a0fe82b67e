/*
 * Plays random remote-control keys into the running app for a set time and records what goes
 * wrong. Before a frame, BeforeFrame times the open panels, then lets the current phase (play,
 * focus check, run of Backs, cancelling the quit question) plan acts into plan_, a queue with one
 * slot per frame. SendFrame moves the front slot to the input device, withholding presses that
 * could end the app. Phases plan new keys only once plan_ is empty, so a gesture plays out whole
 * before the next decision. Failures are collected without stopping the run, and Finish logs the
 * totals.
 */
#include "app/Monkey.h"

#include <algorithm>
#include <cstdio>

#include "frame/OrrGlobal3.h"
#include "navigation/DummyNavi.h"
#include "navigation/DynamicNavi.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/Popup.h"
#include "navigation/PopupManager.h"
#include "navigation/RowMajorNavi.h"
#include "platform/EventSystem.h"
#include "platform/Log.h"

using platform::KeyCode;
using platform::Log;
using platform::Node;

namespace {

// The home view's navigator and the quit question of the home scene.
constexpr const char* kHome = "RootScene/subviews/selection";
constexpr const char* kQuitQuestion = "RootScene/subviews/确认退出程序";

constexpr double kSettle = 0.25;         // keys still before a focus check
constexpr double kPersist = 1.5;         // a failing check must go on failing this long
constexpr double kFirstBackRun = 8;      // monkey seconds
constexpr double kBackRunEvery = 20;     // seconds of play between runs of Back
constexpr int kBackRunBacks = 8;
constexpr double kBackSpacing = 0.8;     // a child's steady pressing; 4 in 3 s at most
constexpr double kLandingWait = 2;       // after the last Back of a run
constexpr double kBackRunLimit = 60;     // a run that waits out Back-proof panels
constexpr double kCancelWait = 2;
constexpr double kWatchWindow = 3;       // the force-quit watch: 5 presses in 3 s end the app
// One short of the five presses that end the app.
constexpr int kWatchMost = 4;
// Widens the counted window to 3.1 s, so presses close to the 3 s edge still count as recent.
constexpr double kWatchSlack = 0.1;
constexpr size_t kRecent = 8;

// Two decimals, so 1.5 gives "1.50". Also used for the pointer's coordinates in FocusProblem.
std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// A node counts as within itself; a null node is within nothing.
bool Within(const Node* n, const Node* ancestor) {
  for (; n; n = n->parent())
    if (n == ancestor) return true;
  return false;
}

// Must cover what AnyBack can return: a Back code missing here would pass SendFrame without being
// counted for the force-quit watch.
bool IsBack(KeyCode k) { return k == KeyCode::Escape || k == KeyCode::Backspace; }
// Must cover what AnyConfirm can return: SendFrame uses it to keep OK off the quitting answer, and
// an unlisted code would get through.
bool IsConfirm(KeyCode k) {
  return k == KeyCode::Return || k == KeyCode::KeypadEnter || k == KeyCode::JoystickButton0 || k == KeyCode::LineFeed;
}

}  // namespace

// Sends the acts the monkey hands it for the coming frame, all in that frame.
class Monkey::Keys : public platform::InputDevice {
 public:
  // Filled by SendFrame and emptied by Poll. The order matters: a tap is a press followed by a
  // release in the same list.
  std::vector<Act> next;
  void Poll(platform::InputState& state, const platform::App&) override {
    for (const Act& a : next) {
      if (a.down) state.PressKey(a.key);
      else state.ReleaseKey(a.key);
    }
    // Without this the same acts would be sent again at the next poll.
    next.clear();
  }
};

// The device is registered here and removed in the destructor, so the app must outlive the monkey.
Monkey::Monkey(platform::App& app, double seconds, unsigned long long seed)
    : app_(app), seconds_(seconds), seed_(seed), rng_(seed), keys_(std::make_shared<Keys>()) {
  app_.AddInputDevice(keys_);
}

// Being destroyed before Finish has run means the app ended early, which is recorded as a failure
// of its own. The count of recent Backs helps to tell whether the force-quit watch was the cause.
Monkey::~Monkey() {
  if (!done_) Finish("the app ended while the monkey was playing (" +
                     std::string(app_.quitReason() == platform::App::QuitReason::Error ? "on an error" : "a quit") +
                     "); Back presses in the last 4 s: " +
                     std::to_string(std::count_if(back_presses_.begin(), back_presses_.end(),
                                                  [this](double t) { return app_.time() - t < 4; })));
  app_.RemoveInputDevice(keys_);
}

double Monkey::BoundFor(const std::string& panel_name) {
  // The loading panel waits for downloads that give up within half a minute on a slow service;
  // the error notice shows for 3 s; the idle hint for the length of its clip.
  if (panel_name == "loadingPanel") return 30;
  if (panel_name == "Error") return 5;
  if (panel_name == "提示自动播放") return 15;
  // Zero stands for no bound; WatchPanels skips such panels.
  return 0;
}

// True when one more Back still keeps to four in 3.1 s. With presses at 0, 0.8, 1.6 and 2.4, a
// fifth at 3.0 is refused, while at 3.2 the first has left the window and it is allowed.
bool Monkey::BackAllowed(const std::deque<double>& presses, double now) {
  long recent = std::count_if(presses.begin(), presses.end(),
                              [now](double t) { return now - t < kWatchWindow + kWatchSlack; });
  return recent < kWatchMost;
}

// --- randomness ---

double Monkey::Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
// Both ends are included. Random choices here draw from the one seeded rng_, so adding, removing
// or reordering a draw changes everything a given seed does afterwards.
int Monkey::Between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
bool Monkey::Chance(double p) { return Uniform(0, 1) < p; }

KeyCode Monkey::AnyArrow() {
  static const KeyCode arrows[] = {KeyCode::UpArrow, KeyCode::DownArrow, KeyCode::LeftArrow, KeyCode::RightArrow};
  return arrows[Between(0, 3)];
}

KeyCode Monkey::AnyConfirm() {
  // Mostly the remote's centre key; now and then the other codes remotes send for OK.
  int r = Between(0, 9);
  // r runs from 0 to 9: seven in ten give Return and one in ten each of the other three.
  return r < 7 ? KeyCode::Return : r == 7 ? KeyCode::KeypadEnter : r == 8 ? KeyCode::JoystickButton0 : KeyCode::LineFeed;
}

KeyCode Monkey::AnyBack() { return Chance(0.85) ? KeyCode::Escape : KeyCode::Backspace; }

// --- planning ---

void Monkey::At(size_t frame, Act act) {
  while (plan_.size() <= frame) plan_.emplace_back();
  // Acts of one frame are sent in the order they were added, which is what puts a tap's press
  // before its release.
  plan_[frame].push_back(act);
}

// Down and up fall in the same frame, the shortest press the app can be given.
void Monkey::Tap(size_t frame, KeyCode key) {
  At(frame, {true, key});
  At(frame, {false, key});
}

// The release comes at least one frame after the press, even when frames is 0 or less.
void Monkey::PressFor(size_t frame, KeyCode key, int frames) {
  At(frame, {true, key});
  At(frame + std::max(frames, 1), {false, key});
}

// Logs the line and keeps it among the last kRecent, which Fail quotes. Gestures are noted when
// planned, so a noted Back or OK may still be withheld by SendFrame.
void Monkey::Note(const std::string& gesture) {
  std::string line = Seconds(Now()) + " " + gesture;
  Log::Info("monkey: " + line);
  recent_.push_back(line);
  while (recent_.size() > kRecent) recent_.pop_front();
}

void Monkey::PlanGesture() {
  // Weights of the gestures, in the order of the branches below.
  static const std::vector<int> weights = {28, 10, 14, 12, 10, 8, 5, 4, 6, 3};
  // The weights add up to 100, so each reads as a percentage: 28 for a single arrow tap, 3 for the
  // pause in the default branch.
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  // The number of frames the gesture takes; the plan is padded with empty frames up to it, so it
  // must lie past the last act.
  size_t end = 0;
  switch (pick(rng_)) {
    case 0: {
      KeyCode k = AnyArrow();
      Tap(0, k);
      Note("tap " + platform::KeyName(k));
      end = 1;
      break;
    }
    case 1: {
      KeyCode k = AnyArrow();
      int frames = Between(2, 6);
      PressFor(0, k, frames);
      Note("press " + platform::KeyName(k) + " " + std::to_string(frames) + " frames");
      end = frames + 1;
      break;
    }
    case 2: {
      int r = Between(0, 19);
      // Of twenty equal chances, 14 hold an arrow, 5 an OK key and 1 a Back.
      KeyCode k = r < 14 ? AnyArrow() : r < 19 ? AnyConfirm() : AnyBack();
      int frames = Between(6, 90);
      PressFor(0, k, frames);
      // The text takes 60 frames as a second, so 90 frames are noted as 1.50 s; the hold itself is
      // counted in frames.
      Note("hold " + platform::KeyName(k) + " " + Seconds(frames / 60.0) + " s");
      end = frames + 1;
      break;
    }
    case 3: {
      KeyCode k = AnyArrow();
      bool same = Chance(0.5);
      int n = Between(3, 8);
      size_t f = 0;
      // Taps lie 2 to 8 frames apart. The step is also added after the last tap, so f ends past it
      // and can serve as the gesture's end.
      for (int i = 0; i < n; ++i, f += Between(2, 8)) Tap(f, same ? k : AnyArrow());
      Note("burst of " + std::to_string(n) + " arrow taps" + (same ? " (" + platform::KeyName(k) + ")" : ""));
      end = f;
      break;
    }
    case 4: {
      KeyCode k = AnyConfirm();
      Tap(0, k);
      Note("tap " + platform::KeyName(k));
      end = 1;
      break;
    }
    case 5: {
      int n = Between(4, 12);
      size_t f = 0;
      for (int i = 0; i < n; ++i, f += Between(2, 6)) {
        // The one-frame press releases at f + 1, and the next key comes at f + 2 at the earliest,
        // so presses do not overlap.
        if (Chance(0.7)) Tap(f, AnyConfirm());
        else PressFor(f, AnyConfirm(), 1);
      }
      Note("OK mashing x" + std::to_string(n));
      end = f + 1;
      break;
    }
    case 6: {
      KeyCode k = AnyBack();
      Tap(0, k);
      Note("tap " + platform::KeyName(k));
      end = 1;
      break;
    }
    case 7: {
      int n = Between(3, 7);
      size_t f = 0;
      // A storm may plan up to seven Backs, more than the watch allows; SendFrame drops the
      // surplus when their frames come.
      for (int i = 0; i < n; ++i, f += Between(2, 8)) Tap(f, AnyBack());
      Note("Back storm x" + std::to_string(n));
      end = f;
      break;
    }
    case 8: {
      // In and straight out again, before what was opened has finished loading.
      KeyCode ok = AnyConfirm(), back = AnyBack();
      int frames = Between(6, 90);
      Tap(0, ok);
      Tap(frames, back);
      Note("tap " + platform::KeyName(ok) + ", " + platform::KeyName(back) + " " + Seconds(frames / 60.0) + " s later");
      end = frames + 1;
      break;
    }
    default: {
      int frames = Between(12, 120);
      Note("pause " + Seconds(frames / 60.0) + " s");
      end = frames;
      break;
    }
  }
  // A short gap before whatever comes next.
  end += Between(1, 15);
  while (plan_.size() < end) plan_.emplace_back();
}

// Plans one Back for the coming frame, or returns false when the watch's pace forbids it; callers
// then try again on a later frame. SendFrame runs in the same BeforeFrame call with the same time,
// so a Back accepted here is not held back there. Callers make sure plan_ is empty first.
bool Monkey::PlanBack(const std::string& why) {
  if (!BackAllowed(back_presses_, app_.time())) return false;
  KeyCode k = AnyBack();
  if (Chance(0.6)) Tap(0, k);
  else PressFor(0, k, Between(2, 4));
  Note(why + " " + platform::KeyName(k));
  return true;
}

// Takes one frame off the plan. The guards judge the screen as it is now, not as it was when the
// gesture was planned, since a panel may have opened in between.
void Monkey::SendFrame() {
  if (plan_.empty()) return;
  std::vector<Act> acts = std::move(plan_.front());
  plan_.pop_front();
  const double now = app_.time();
  for (const Act& a : acts) {
    // Only the press is withheld or counted; the key's release still goes out in its own frame.
    if (a.down && IsBack(a.key)) {
      if (!BackAllowed(back_presses_, now)) {
        ++backs_held_back_;
        continue;
      }
      back_presses_.push_back(now);
      while (back_presses_.size() > 16) back_presses_.pop_front();
      // Backs from ordinary gestures do not touch the run's counters. last_back_ lets StepBackRun
      // tell panels that opened after the press from those already there.
      if (phase_ == Phase::BackRun) {
        ++run_sent_;
        last_back_ = now;
        // A Back the top panel refuses (the loading panel, the error notice) does not count.
        if (!BackProofOnTop()) ++run_counted_;
      }
    }
    // With the quit question on top, OK passes only while the focus is on its default button;
    // anywhere else it might confirm quitting and end the run.
    if (a.down && IsConfirm(a.key) && QuitQuestionUp() && !FocusOnStay()) {
      ++oks_kept_off_yes_;
      continue;
    }
    if (a.down) ++keys_sent_;
    keys_->next.push_back(a);
  }
}

// --- what is on screen ---

Node* Monkey::TopPanel() const {
  auto* pm = OTTUtils_1_0::PopupManager::GetInstance();
  return pm ? pm->Top() : nullptr;
}

// True when a panel is open and the manager says it cannot be hidden now. The count is checked
// first, so with no panel open the answer is false.
bool Monkey::BackProofOnTop() const {
  auto* pm = OTTUtils_1_0::PopupManager::GetInstance();
  return pm && pm->_GetCount() > 0 && !pm->_CanHide(true);
}

// The question must be the top panel: with another one above it this is false.
bool Monkey::QuitQuestionUp() const {
  Node* top = TopPanel();
  return top && top == app_.FindNode(kQuitQuestion);
}

// The popup's default button is taken as the one that stays. Focus on a child of that button
// counts too; a missing question, popup, button or event system gives false.
bool Monkey::FocusOnStay() const {
  Node* question = app_.FindNode(kQuitQuestion);
  auto* popup = question ? question->GetComponent<OTTUtils_1_0::Popup>() : nullptr;
  Node* stay = popup ? popup->_defaultButton.get() : nullptr;
  platform::EventSystem* es = platform::EventSystem::current();
  Node* focused = es ? es->focusedElement() : nullptr;
  return stay && focused && Within(focused, stay);
}

// Home needs both an empty panel stack and the active navigator sitting on the home view's own
// node, so another view without panels does not pass.
bool Monkey::AtHome() const {
  auto* pm = OTTUtils_1_0::PopupManager::GetInstance();
  auto* hub = dynamic_cast<OTTUtils_1_0::MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
  if (!pm || !hub || pm->_GetCount() != 0) return false;
  auto* navi = dynamic_cast<platform::Component*>(hub->TopNavi());
  Node* home = app_.FindNode(kHome);
  return navi && home && navi->node() == home;
}

// The text for failure messages: the open panels with how long each has been seen open, or else
// the navigator that holds the remote.
std::string Monkey::StateText() const {
  auto* pm = OTTUtils_1_0::PopupManager::GetInstance();
  if (!pm || pm->_GetCount() == 0) {
    auto* hub = dynamic_cast<OTTUtils_1_0::MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
    auto* navi = hub ? dynamic_cast<platform::Component*>(hub->TopNavi()) : nullptr;
    return "no panel is open and the remote is with " +
           (navi && navi->node() ? navi->node()->Path() : std::string("no navigator"));
  }
  std::string text = "open panels (top last):";
  for (const auto& item : pm->_popup_stack) {
    Node* n = item.trans.get();
    text += " " + (n ? n->name() : std::string("(gone)"));
    if (n) {
      double at = OpenedAt(n);
      if (at >= 0) text += " (" + Seconds(app_.time() - at) + " s)";
    }
  }
  return text;
}

// The time WatchPanels first saw the panel, or -1 for one it has not recorded. It is app time, not
// seconds since the monkey's start.
double Monkey::OpenedAt(Node* panel) const {
  for (const Shown& s : shown_)
    if (s.panel.get() == panel) return s.since;
  return -1;
}

// --- checks ---

std::string Monkey::FocusProblem() const {
  using namespace OTTUtils_1_0;
  // The checks go from the outside in: hub, active navigator, its node, the top panel, then the
  // focused control. The first problem found is returned as text, and an empty string means the
  // focus is fine. Later checks rely on earlier ones, such as holder not being null.
  auto* hub = dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
  if (!hub) return "there is no input hub";
  ICursorNavi* top = hub->TopNavi();
  if (!top) return "no navigator is active: the remote reaches nothing";
  auto* component = dynamic_cast<platform::Component*>(top);
  Node* holder = component ? component->node() : nullptr;
  if (!holder) return "the active navigator " + top->NaviName() + " is on no node";
  const std::string where = holder->Path();
  if (!holder->activeInHierarchy()) return "the active navigator's node " + where + " is hidden";
  // An open top panel must itself be the navigator's node; a navigator on a child or parent of it
  // is reported.
  if (Node* panel = TopPanel(); panel && panel != holder)
    return "the top panel " + panel->Path() + " does not have the remote: " + where + " has it";
  // A navigator with nothing to navigate (a theme without words gives an empty grid) is a
  // panel that takes no focus too.
  auto* dn = dynamic_cast<DynamicNavi*>(top);
  auto* rn = dynamic_cast<RowMajorNavi*>(top);
  const bool empty = (dn && dn->_items.empty()) || (rn && rn->_items.empty());
  if (dynamic_cast<DummyNavi*>(top) || empty) {
    // A panel that takes no focus must at least be on screen.
    // Its content may scroll inside a mask (the user agreement): what is clipped is not judged.
    std::string why =
        platform::EventSystem::WhyNotVisible(*holder, platform::EventSystem::Clipping::Allowed);
    // Such a panel ends the check here: asking for a focused control below would report a fault
    // that is none.
    return why.empty() ? "" : "the panel " + where + ", which takes no focus, is not on screen: " + why;
  }
  // The navigator's own idea of its focus, for the report.
  std::string item;
  if (dn) {
    // The index is checked before use, since the navigator's own state may be what is wrong; out
    // of range, the report just leaves the item out.
    if (dn->_cur_index >= 0 && dn->_cur_index < static_cast<int>(dn->_items.size()) && dn->_items[dn->_cur_index])
      item = "; the navigator's item is " + dn->_items[dn->_cur_index]->Path();
  } else if (rn) {
    if (rn->_cur_row >= 0 && rn->_cur_row < static_cast<int>(rn->_items.size()) && rn->_cur_col >= 0 &&
        rn->_cur_col < static_cast<int>(rn->_items[rn->_cur_row].size()))
      if (Node* t = rn->_items[rn->_cur_row][rn->_cur_col].target.get()) item = "; the navigator's item is " + t->Path();
  }
  platform::EventSystem* es = platform::EventSystem::current();
  Node* focused = es ? es->focusedElement() : nullptr;
  if (!focused) {
    platform::Vec2 p = hub->GetPos();
    return "nothing is focused in " + where + ": the pointer at (" + Seconds(p.x) + ", " + Seconds(p.y) +
           ") is on no control" + item;
  }
  // The navigator's node itself or anything beneath it may hold the focus.
  if (!Within(focused, holder)) return "the focus is on " + focused->Path() + ", outside the active " + where + item;
  std::string why = platform::EventSystem::WhyNotVisible(*focused);
  if (!why.empty()) return "the focused " + focused->Path() + " is not fully shown: " + why + item;
  return "";
}

// Keeps shown_ in step with the popup stack and reports panels open beyond their bound.
// BeforeFrame calls it ahead of the phase step, so OpenedAt is up to date for StepBackRun.
void Monkey::WatchPanels() {
  auto* pm = OTTUtils_1_0::PopupManager::GetInstance();
  std::vector<Node*> open;
  if (pm)
    for (const auto& item : pm->_popup_stack)
      if (Node* n = item.trans.get()) open.push_back(n);
  // Drops closed panels and those whose node is gone. A panel found open again later gets a new
  // start time and may be reported again; the loop below can then use s.panel without a null
  // check.
  std::erase_if(shown_, [&](const Shown& s) {
    return !s.panel || std::find(open.begin(), open.end(), s.panel.get()) == open.end();
  });
  const double now = app_.time();
  for (Node* n : open)
    if (OpenedAt(n) < 0) shown_.push_back({platform::Ref<Node>(n), n->Path(), now, false});
  for (Shown& s : shown_) {
    double bound = BoundFor(s.panel->name());
    // One report per opening. A loadingPanel first seen at 12 s is reported once the time passes
    // 42 s.
    if (bound <= 0 || s.reported || now - s.since <= bound) continue;
    s.reported = true;
    Fail("panel bound", s.path + " has been open for more than " + Seconds(bound) + " s (since " +
                            Seconds(s.since - start_) + " s); " + StateText());
  }
}

// Records and logs a failure together with the recent gestures; the monkey plays on. The final 1
// is the number of checks in a row that saw it.
void Monkey::Fail(const std::string& check, const std::string& what) {
  std::string keys;
  for (const std::string& r : recent_) keys += (keys.empty() ? "" : "; ") + r;
  Log::Error("monkey: FAILED " + check + " at " + Seconds(Now()) + " s: " + what + "; last keys: " + keys);
  failures_.push_back({Now(), check, what, keys, 1});
}

// Runs once per frame in the Settle phase. A clean result ends the check at once; a problem is
// looked at again each frame and fails only if there is still one after kPersist seconds. The text
// may change meanwhile: the last one is reported.
void Monkey::StepSettle() {
  const double now = app_.time();
  if (now < settle_until_) return;
  std::string problem = FocusProblem();
  if (!problem.empty() && (failing_since_ < 0 || now - failing_since_ < kPersist)) {
    if (failing_since_ < 0) failing_since_ = now;
    return;  // perhaps still moving: look again for a while, keys still
  }
  ++checks_;
  if (problem.empty()) {
    // Forgetting the text makes the same problem after a clean check a new failure instead of a
    // repeat.
    last_focus_problem_.clear();
  } else if (problem == last_focus_problem_ && !failures_.empty() && failures_.back().check == "focus") {
    // The same fault seen again at the next check is one fault that lasts.
    ++failures_.back().repeats;
  } else {
    Fail("focus", problem);
    last_focus_problem_ = problem;
  }
  failing_since_ = -1;
  // Checks come about a second apart but leave at least half a second of play. A check due at 5
  // and done at 5.3 puts the next at 6; one that fails until 6.8 puts it at 7.3.
  next_check_ = std::max(next_check_ + 1, Now() + 0.5);
  phase_ = Phase::Play;
}

void Monkey::BeginBackRun() {
  phase_ = Phase::BackRun;
  ++back_runs_;
  run_start_ = app_.time();
  run_counted_ = run_sent_ = 0;
  // The first Back is due at once, though PlanBack may delay it when play has just sent some.
  next_back_ = app_.time();
  // -1 means that the wait for the landing has not begun.
  landing_deadline_ = -1;
  Note("Back run " + std::to_string(back_runs_) + ": " + StateText());
}

// Sends Backs until eight were not refused, then waits for the home view or the quit question.
// Ends in Play after a pass or a failure, or in CancelQuit when the question is up.
void Monkey::StepBackRun() {
  if (!plan_.empty()) return;
  const double now = app_.time();
  auto end_run = [this](double now) {
    phase_ = Phase::Play;
    // In seconds since start_, like Now(), and counted from the end of this run, so a long run
    // does not bring the next one closer.
    next_back_run_ = now - start_ + kBackRunEvery;
  };
  // Bounds the whole run, including the time spent on panels that refuse Back, which would
  // otherwise keep run_counted_ below eight for good.
  if (now - run_start_ > kBackRunLimit) {
    ++checks_;
    Fail("8 Backs", std::to_string(run_sent_) + " Backs (" + std::to_string(run_counted_) + " not refused) in " +
                        Seconds(now - run_start_) + " s never came through: " + StateText());
    end_run(now);
    return;
  }
  if (run_counted_ < kBackRunBacks) {
    // next_back_ moves on only when a Back was really planned; one refused for the watch's pace is
    // tried again next frame.
    if (now >= next_back_ &&
        PlanBack("Back run " + std::to_string(back_runs_) + " press " + std::to_string(run_sent_ + 1)))
      next_back_ = now + kBackSpacing;
    return;
  }
  if (landing_deadline_ < 0) landing_deadline_ = now + kLandingWait;
  if (AtHome()) {
    ++checks_;
    Note("Back run " + std::to_string(back_runs_) + ": home after " + std::to_string(run_sent_) + " Backs");
    end_run(now);
    return;
  }
  if (QuitQuestionUp()) {
    ++checks_;
    Note("Back run " + std::to_string(back_runs_) + ": quit question after " + std::to_string(run_sent_) + " Backs");
    // The next Back run is not scheduled here; StepCancelQuit does that once the question is dealt
    // with.
    phase_ = Phase::CancelQuit;
    cancel_deadline_ = -1;
    return;
  }
  if (now < landing_deadline_) return;
  // A panel that Back may not close, or one that opened by itself after the last Back (a
  // download ending), is waited out with more Backs, within a bound.
  Node* top = TopPanel();
  // last_back_ is the time of the run's latest Back, so a panel first seen after it could not have
  // been closed by it.
  bool excused = top && (BackProofOnTop() || OpenedAt(top) > last_back_);
  if (excused && now - run_start_ < kBackRunLimit) {
    if (now >= next_back_ && PlanBack("Back run " + std::to_string(back_runs_) + " extra press " +
                                      std::to_string(run_sent_ + 1) + " (" + top->name() + ")")) {
      next_back_ = now + kBackSpacing;
      // The extra Back gets its own full landing wait, started again once the plan is empty.
      landing_deadline_ = -1;
    }
    return;
  }
  ++checks_;
  Fail("8 Backs", std::to_string(run_sent_) + " Backs (" + std::to_string(run_counted_) + " not refused) in " +
                      Seconds(now - run_start_) + " s did not reach the home view or the quit question: " + StateText() +
                      "; the focus: " + [this] {
                        std::string p = FocusProblem();
                        return p.empty() ? std::string("fine") : p;
                      }());
  end_run(now);
}

// Cancels the question once, by OK on the focused stay button or by Back, then gives it
// kCancelWait seconds to close.
void Monkey::StepCancelQuit() {
  if (!plan_.empty()) return;
  const double now = app_.time();
  auto end_run = [this](double now) {
    phase_ = Phase::Play;
    next_back_run_ = now - start_ + kBackRunEvery;
  };
  if (cancel_deadline_ < 0) {
    // OK is considered only with the focus on stay, where SendFrame lets it through. The chance is
    // drawn anew on each frame that Back has to wait.
    if (FocusOnStay() && Chance(0.5)) {
      KeyCode ok = AnyConfirm();
      Tap(0, ok);
      cancel_how_ = "a tap of " + platform::KeyName(ok) + " (down and up in one frame) on stay";
      Note("cancel the quit question: " + cancel_how_);
    } else if (PlanBack("cancel the quit question:")) {
      cancel_how_ = "Back";
    } else {
      return;  // the watch's pace first
    }
    cancel_deadline_ = now + kCancelWait;
    return;
  }
  // Reached only after a cancelling key was planned, so the question being gone now counts as
  // cancelled.
  if (!QuitQuestionUp()) {
    end_run(now);
    return;
  }
  if (now < cancel_deadline_) return;
  Fail("quit question", "still open " + Seconds(kCancelWait) + " s after cancelling it with " + cancel_how_ +
                            "; " + StateText());
  end_run(now);
}

// To be called once per frame, since each call uses up one frame of the plan. Returns false once
// the monkey is done.
bool Monkey::BeforeFrame() {
  if (done_) return false;
  // The clock starts at the first call, not at construction.
  if (start_ < 0) {
    start_ = app_.time();
    next_back_run_ = kFirstBackRun;
    Log::Info("monkey: " + Seconds(seconds_) + " s of random keys, seed " + std::to_string(seed_));
  }
  WatchPanels();
  switch (phase_) {
    case Phase::Play:
      if (!plan_.empty()) break;
      // The end is tested only in Play with an empty plan, so a gesture, check or Back run under
      // way may carry the run past seconds_.
      if (Now() >= seconds_) {
        Finish("");
        return false;
      }
      if (Now() >= next_back_run_) {
        BeginBackRun();
        // Steps at once, so the run's first Back can go out in this same frame.
        StepBackRun();
      } else if (Now() >= next_check_) {
        phase_ = Phase::Settle;
        settle_until_ = app_.time() + kSettle;
      } else {
        PlanGesture();
      }
      break;
    case Phase::Settle: StepSettle(); break;
    case Phase::BackRun: StepBackRun(); break;
    case Phase::CancelQuit: StepCancelQuit(); break;
  }
  SendFrame();
  return true;
}

void Monkey::Finish(const std::string& why_cut_short) {
  // Set first, so that the destructor does not finish the run a second time.
  done_ = true;
  if (!why_cut_short.empty()) Fail("run", why_cut_short);
  // Counted after the early end has been recorded, so the total includes it.
  const size_t failures = failures_.size();
  Log::Info("monkey: keys " + std::to_string(keys_sent_) + " checks " + std::to_string(checks_) + " failures " +
            std::to_string(failures) + " (seed " + std::to_string(seed_) + ", " + Seconds(Now()) + " of " +
            Seconds(seconds_) + " s, Back runs " + std::to_string(back_runs_) + ", Backs held back for the force-quit watch " +
            std::to_string(backs_held_back_) + ", OKs kept off quitting " + std::to_string(oks_kept_off_yes_) + ")");
  int i = 0;
  for (const Failure& f : failures_)
    Log::Info("monkey: failure " + std::to_string(++i) + " at " + Seconds(f.at) + " s [" + f.check + "] " + f.what +
              (f.repeats > 1 ? " (seen at " + std::to_string(f.repeats) + " checks in a row)" : "") +
              "; last keys: " + f.keys);
}

// Empty when nothing failed. The count is of recorded failures; a focus fault repeated over
// several checks in a row is one.
std::string Monkey::failure() const {
  if (failures_.empty()) return "";
  const Failure& f = failures_.front();
  return "monkey: " + std::to_string(failures_.size()) + " failure(s); the first at " + Seconds(f.at) + " s [" +
         f.check + "] " + f.what;
}
