/*
 * Plays a parsed tour between the App's frames: the caller runs BeforeFrame ahead of each step,
 * and a false return ends the run. BeforeFrame first settles what an earlier command left under
 * way (scripted input, an agent, a condition, a timed wait); only then does PlayLines begin
 * further commands, until one asks for frames or ends the tour. What is under way is kept as
 * pointers into script_, deadlines and flags, where a negative time means none. Timed waits and
 * expect-exit count App time, while conditions and pictures still decoding give up by the steady
 * clock.
 */
#include "platform/TourPlayer.h"

#include <cmath>
#include <filesystem>

#include "platform/EventSystem.h"
#include "platform/Graphic.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Texture.h"

namespace platform {

TourPlayer::TourPlayer(App& app, TourScript script, ScreenshotFn screenshot, std::string output_dir)
    : app_(app),
      script_(std::move(script)),
      screenshot_(std::move(screenshot)),
      output_dir_(std::move(output_dir)),
      input_(std::make_shared<ScriptedInput>()) {
  // The destructor takes this same device out again through app_, so the App must outlive the
  // player.
  app_.AddInputDevice(input_);
}

TourPlayer::~TourPlayer() { app_.RemoveInputDevice(input_); }

// Ends the tour through finished_, which BeforeFrame looks at only when no expect-exit deadline is
// set; AwaitExit therefore clears its deadline before calling here.
void TourPlayer::Fail(const TourCommand& c, const std::string& why) {
  failure_ = script_.name() + ":" + std::to_string(c.line) + ": " + why;
  Log::Error("tour: " + failure_);
  finished_ = true;
}

double TourPlayer::nextDue() const {
  if (finished_ || agent_ || !input_->Idle() || waiting_for_ || waiting_for_pictures_) return app_.time();
  if (exit_by_ >= 0) return exit_by_;
  // The same half frame of slack as BeforeFrame's.
  if (wait_until_ >= 0) return wait_until_ - 0.5 / 60;
  return app_.time();
}

bool TourPlayer::BeforeFrame() {
  // Every line has been played; frames run on until the app ends by itself or the time is up.
  if (exit_by_ >= 0) return AwaitExit();
  // Tested after exit_by_, because expect-exit sets finished_ as well: the other way round the run
  // would end without giving the App its time to leave.
  if (finished_) return false;
  // Input still being played, a command an agent plays, or a wait under way: let frames pass.
  if (!input_->Idle()) return true;
  if (agent_) {
    if (agent_->BeforeFrame()) return true;
    // Read before the reset destroys the agent. With an empty reason control falls through, so the
    // next lines can begin before this same frame.
    std::string why = agent_->failure();
    agent_.reset();
    if (!why.empty()) {
      Fail(*agent_command_, why);
      return false;
    }
  }
  // ConditionMet is false both for "not yet" and for "out of time"; finished_, set by Fail in the
  // second case, tells them apart.
  if (waiting_for_ && !ConditionMet()) return !finished_;
  // Half a frame of slack so 1/60 steps summing to a little less than the wait still count.
  if (wait_until_ >= 0 && app_.time() + 0.5 / 60 < wait_until_) return true;
  // Cleared before playing on, since a wait among the next lines sets it anew.
  wait_until_ = -1;
  return PlayLines();
}

// Has no success of its own: the expectation is met when the App quits and the caller stops
// asking.
bool TourPlayer::AwaitExit() {
  if (app_.time() <= exit_by_) return true;
  exit_by_ = -1;
  // The last command is the expect-exit itself, as TourScript::Parse refuses one anywhere else.
  Fail(script_.commands().back(), "expect-exit: the app is still running");
  return false;
}

std::string TourPlayer::Unmet(const TourCommand& c) const {
  // Handled ahead of the node lookup below, because a wait-until on expect-hidden is met by a
  // missing node. The copy takes the kind stored in `until`, so Check judges it like a plain
  // expectation.
  if (c.kind == TourCommand::Kind::WaitUntil) {
    TourCommand expectation = c;
    expectation.kind = c.until;
    return Check(expectation);
  }
  Node* n = app_.FindNode(c.path);
  if (!n) return "still no such node";
  switch (c.kind) {
    case TourCommand::Kind::WaitVisible: return EventSystem::WhyNotVisible(*n);
    case TourCommand::Kind::WaitFocus: return FocusOutside(*n);
    default: return n->activeInHierarchy() ? "" : "still hidden";
  }
}

bool TourPlayer::ConditionMet() {
  const TourCommand& c = *waiting_for_;
  std::string why = Unmet(c);
  // The condition is looked at before the clock, so one that comes true at the last look still
  // passes even if the time is up.
  if (why.empty()) {
    waiting_for_ = nullptr;
    return true;
  }
  if (std::chrono::steady_clock::now() < waiting_until_) return false;
  waiting_for_ = nullptr;
  // wait-until's reason names its expectation already.
  const std::string what = c.kind == TourCommand::Kind::WaitUntil ? "wait-until " : Verb(c.kind) + " " + c.path + ": ";
  Fail(c, what + why + " after " + std::to_string(static_cast<int>(c.seconds)) + " s");
  return false;
}

std::string TourPlayer::Verb(TourCommand::Kind kind) {
  switch (kind) {
    case TourCommand::Kind::WaitVisible: return "wait-visible";
    case TourCommand::Kind::WaitFocus: return "wait-focus";
    default: return "wait-for";
  }
}

std::string TourPlayer::FocusOutside(Node& n) {
  EventSystem* es = EventSystem::current();
  Node* focused = es ? es->focusedElement() : nullptr;
  // Climbs from the focused node to the root, so focus on a button inside a panel satisfies a
  // check on the panel.
  for (Node* f = focused; f; f = f->parent())
    if (f == &n) return "";
  return "the focus is on " + (focused ? focused->Path() : std::string("nothing"));
}

bool TourPlayer::PlayLines() {
  const auto& commands = script_.commands();
  while (next_ < commands.size()) {
    // Advanced before the command is played: Screenshot steps back by one to be played again, and
    // Outcome counts on next_ being one past the command under way.
    const TourCommand& c = commands[next_++];
    switch (Play(c)) {
      case Flow::Next: break;
      case Flow::Frames: return true;
      case Flow::End: return false;
    }
  }
  // Reached on the call after the last line's frames have passed, or at once when that line needed
  // none.
  finished_ = true;
  return false;
}

TourPlayer::Flow TourPlayer::Play(const TourCommand& c) {
  switch (c.kind) {
    case TourCommand::Kind::Wait:
      // Even "wait 0" lets one frame pass, as the time is compared only at the next BeforeFrame.
      wait_until_ = app_.time() + c.seconds;
      return Flow::Frames;
    case TourCommand::Kind::Press:
      input_->Press(c.key);
      return Flow::Frames;
    case TourCommand::Kind::Tap:
      input_->Tap(c.key);
      return Flow::Frames;
    case TourCommand::Kind::Hold:
      // Seconds become frames at 60 per second: 0.5 gives 30. A hold of 0.001 rounds to 0 and is
      // raised to 1, so the key is held for at least one frame.
      input_->Hold(c.key, std::max(1, static_cast<int>(std::lround(c.seconds * 60))));
      return Flow::Frames;
    case TourCommand::Kind::Mouse:
      input_->MoveMouse(c.position);
      return Flow::Frames;
    case TourCommand::Kind::Click:
      input_->Click(c.position);
      return Flow::Frames;
    case TourCommand::Kind::Screenshot:
      return Screenshot(c);
    case TourCommand::Kind::WaitFor:
    case TourCommand::Kind::WaitVisible:
    case TourCommand::Kind::WaitFocus:
    case TourCommand::Kind::WaitUntil:
      // Points into script_, whose commands must not change while the tour plays. The limit below
      // is real time, which headless steps can outrun: many App seconds may pass within one real
      // second.
      waiting_for_ = &c;
      waiting_until_ = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(c.seconds));
      return Flow::Frames;
    case TourCommand::Kind::Monkey:
      if (!agent_factory_) {
        Fail(c, "monkey: this program has no monkey");
        return Flow::End;
      }
      agent_ = agent_factory_(app_, c);
      agent_command_ = &c;
      return Flow::Frames;
    case TourCommand::Kind::ExpectExit:
      exit_by_ = app_.time() + c.seconds;
      // Every line has been begun, so Outcome accepts the App quitting from here on. Returning
      // Frames keeps the run alive for AwaitExit to watch the deadline.
      finished_ = true;
      return Flow::Frames;
    case TourCommand::Kind::Quit:
      finished_ = true;
      return Flow::End;
    default: {
      std::string why = Check(c);
      if (why.empty()) return Flow::Next;
      Fail(c, why);
      return Flow::End;
    }
  }
}

TourPlayer::Flow TourPlayer::Screenshot(const TourCommand& c) {
  // A picture still decoding would be missing from the shot depending on the machine's
  // speed: let frames pass until every one is handed over (bounded in real time).
  if (Texture::PendingDecodes() > 0) {
    auto now = std::chrono::steady_clock::now();
    // The deadline is set on the first try only; setting it on each replay would push it back
    // forever.
    if (!waiting_for_pictures_) {
      waiting_for_pictures_ = true;
      pictures_until_ = now + std::chrono::seconds(10);
    }
    if (now < pictures_until_) {
      // PlayLines has already moved past this command, so stepping back makes it play again before
      // the next frame.
      --next_;
      return Flow::Frames;
    }
    Log::Warning("tour: screenshot " + c.path + " taken with pictures still decoding");
  }
  waiting_for_pictures_ = false;
  std::filesystem::path p(c.path);
  if (p.is_relative()) p = std::filesystem::path(output_dir_) / p;
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  // Scripts beside the tour watch for the file: it is written under another name and then
  // renamed, so that it appears whole.
  std::filesystem::path part = p;
  // Appends to the whole name: shot.png is written as shot.png.part.
  part += ".part";
  Status s = screenshot_ ? screenshot_(part.string()) : Status::Fail("no screen to take a picture of");
  if (s) {
    std::filesystem::rename(part, p, ec);
    if (ec) s = Status::Fail("screenshot " + p.string() + ": " + ec.message());
  }
  if (!s) {
    // Clears away a partly written file. Its own error is ignored, since `s` already holds the
    // reason to report.
    std::filesystem::remove(part, ec);
    Fail(c, s.error());
    return Flow::End;
  }
  Log::Info("tour: screenshot " + p.string());
  return Flow::Next;
}

std::string TourPlayer::Check(const TourCommand& c) const {
  Node* n = app_.FindNode(c.path);
  switch (c.kind) {
    case TourCommand::Kind::ExpectActive:
      if (!n) return "expect-active " + c.path + ": no such node";
      if (!n->activeInHierarchy()) return "expect-active " + c.path + ": the node is hidden";
      return "";
    case TourCommand::Kind::ExpectHidden:
      // The one expectation that a missing node satisfies.
      return n && n->activeInHierarchy() ? "expect-hidden " + c.path + ": the node is shown" : "";
    case TourCommand::Kind::ExpectText: {
      Text* t = n ? n->GetComponent<Text>() : nullptr;
      if (!t) return "expect-text " + c.path + ": " + (n ? "the node has no text" : "no such node");
      if (t->text != c.text) return "expect-text " + c.path + ": expected \"" + c.text + "\", found \"" + t->text + "\"";
      return "";
    }
    case TourCommand::Kind::ExpectFocus: {
      std::string outside = n ? FocusOutside(*n) : "no such node";
      return outside.empty() ? "" : "expect-focus " + c.path + ": " + outside;
    }
    case TourCommand::Kind::ExpectVisible: {
      std::string why = n ? EventSystem::WhyNotVisible(*n) : "no such node";
      return why.empty() ? "" : "expect-visible " + c.path + ": " + why;
    }
    case TourCommand::Kind::ExpectClear: {
      std::string over = n ? EventSystem::WhatIsDrawnOver(*n) : "no such node";
      return over.empty() ? "" : "expect-clear " + c.path + ": " + over;
    }
    case TourCommand::Kind::ExpectColor: {
      Graphic* g = n ? n->GetComponent<Graphic>() : nullptr;
      if (!g) return "expect-color " + c.path + ": " + (n ? "the node draws nothing" : "no such node");
      // Allows one step of 255 for rounding: with 100 expected, 101 passes and 102 fails. Alpha is
      // not compared.
      auto off = [](float a, float b) { return std::fabs(a - b) > 1.5f / 255; };
      if (!off(g->color.r, c.color.r) && !off(g->color.g, c.color.g) && !off(g->color.b, c.color.b)) return "";
      auto byte = [](float v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
      return "expect-color " + c.path + ": found " + byte(g->color.r) + " " + byte(g->color.g) + " " + byte(g->color.b);
    }
    // Play sends every kind it has no case for here, so a new kind without a case in either place
    // would pass silently.
    default:
      return "";
  }
}

Status TourPlayer::RunHeadless(double max_seconds) {
  const double dt = 1.0 / 60;
  // The limit is a number of frames, not real time: 600 seconds are 36000 steps, however fast they
  // run.
  long long frames = static_cast<long long>(max_seconds * 60);
  for (long long i = 0; i < frames; ++i) {
    if (!BeforeFrame()) break;
    if (app_.quitRequested()) break;
    app_.Step(dt);
  }
  if (failure_.empty() && !finished_ && !app_.quitRequested())
    return Status::Fail(script_.name() + ": did not end within the time limit");
  return Outcome();
}

Status TourPlayer::Outcome() const {
  if (!failure_.empty()) return Status::Fail(failure_);
  const auto& commands = script_.commands();
  // Every line was begun: a last wait or key press cut short by the App's end skipped nothing.
  if (finished_ || next_ >= commands.size()) return Ok();
  // next_ is one past the command under way (a wait, a key press) when the App stopped.
  size_t at = next_ > 0 ? next_ - 1 : 0;
  // If the App quits during the third of five commands, next_ is 3 and the message names the line
  // of commands[2].
  std::string where = at < commands.size() ? " at line " + std::to_string(commands[at].line) : "";
  return Status::Fail(script_.name() + ": the app ended" + where + ", before the tour's last line");
}

}  // namespace platform
