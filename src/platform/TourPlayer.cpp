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
  app_.AddInputDevice(input_);
}

TourPlayer::~TourPlayer() { app_.RemoveInputDevice(input_); }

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
  if (exit_by_ >= 0) {
    if (app_.time() <= exit_by_) return true;
    exit_by_ = -1;
    Fail(script_.commands().back(), "expect-exit: the app is still running");
    return false;
  }
  if (finished_) return false;
  // Input still being played, or a wait under way: let frames pass.
  if (!input_->Idle()) return true;
  if (agent_) {
    if (agent_->BeforeFrame()) return true;
    std::string why = agent_->failure();
    agent_.reset();
    if (!why.empty()) {
      Fail(*agent_command_, why);
      return false;
    }
  }
  if (waiting_for_) {
    Node* n = app_.FindNode(waiting_for_->path);
    if (!n || !n->activeInHierarchy()) {
      if (std::chrono::steady_clock::now() < waiting_until_) return true;
      const TourCommand& c = *waiting_for_;
      waiting_for_ = nullptr;
      Fail(c, "wait-for " + c.path + ": " + (n ? "still hidden" : "still no such node") + " after " +
                  std::to_string(static_cast<int>(c.seconds)) + " s");
      return false;
    }
    waiting_for_ = nullptr;
  }
  // Half a frame of slack so 1/60 steps summing to a little less than the wait still count.
  if (wait_until_ >= 0 && app_.time() + 0.5 / 60 < wait_until_) return true;
  wait_until_ = -1;
  const auto& commands = script_.commands();
  while (next_ < commands.size()) {
    const TourCommand& c = commands[next_++];
    switch (c.kind) {
      case TourCommand::Kind::Wait:
        wait_until_ = app_.time() + c.seconds;
        return true;
      case TourCommand::Kind::Press:
        input_->Press(c.key);
        return true;
      case TourCommand::Kind::Tap:
        input_->Tap(c.key);
        return true;
      case TourCommand::Kind::Hold:
        input_->Hold(c.key, std::max(1, static_cast<int>(std::lround(c.seconds * 60))));
        return true;
      case TourCommand::Kind::Mouse:
        input_->MoveMouse(c.position);
        return true;
      case TourCommand::Kind::Click:
        input_->Click(c.position);
        return true;
      case TourCommand::Kind::Screenshot: {
        // A picture still decoding would be missing from the shot depending on the machine's
        // speed: let frames pass until every one is handed over (bounded in real time).
        if (Texture::PendingDecodes() > 0) {
          auto now = std::chrono::steady_clock::now();
          if (!waiting_for_pictures_) {
            waiting_for_pictures_ = true;
            pictures_until_ = now + std::chrono::seconds(10);
          }
          if (now < pictures_until_) {
            --next_;
            return true;
          }
          Log::Warning("tour: screenshot " + c.path + " taken with pictures still decoding");
        }
        waiting_for_pictures_ = false;
        std::filesystem::path p(c.path);
        if (p.is_relative()) p = std::filesystem::path(output_dir_) / p;
        std::error_code ec;
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
        Status s = screenshot_ ? screenshot_(p.string()) : Status::Fail("no screen to take a picture of");
        if (!s) {
          Fail(c, s.error());
          return false;
        }
        Log::Info("tour: screenshot " + p.string());
        break;
      }
      case TourCommand::Kind::ExpectActive: {
        Node* n = app_.FindNode(c.path);
        if (!n) {
          Fail(c, "expect-active " + c.path + ": no such node");
          return false;
        }
        if (!n->activeInHierarchy()) {
          Fail(c, "expect-active " + c.path + ": the node is hidden");
          return false;
        }
        break;
      }
      case TourCommand::Kind::ExpectText: {
        Node* n = app_.FindNode(c.path);
        Text* t = n ? n->GetComponent<Text>() : nullptr;
        if (!t) {
          Fail(c, "expect-text " + c.path + ": " + (n ? "the node has no text" : "no such node"));
          return false;
        }
        if (t->text != c.text) {
          Fail(c, "expect-text " + c.path + ": expected \"" + c.text + "\", found \"" + t->text + "\"");
          return false;
        }
        break;
      }
      case TourCommand::Kind::ExpectFocus: {
        Node* n = app_.FindNode(c.path);
        EventSystem* es = EventSystem::current();
        Node* focused = es ? es->focusedElement() : nullptr;
        bool inside = false;
        for (Node* f = focused; f && n && !inside; f = f->parent()) inside = f == n;
        if (!inside) {
          Fail(c, "expect-focus " + c.path + ": " +
                      (!n ? "no such node" : "the focus is on " + (focused ? focused->Path() : std::string("nothing"))));
          return false;
        }
        break;
      }
      case TourCommand::Kind::ExpectVisible: {
        Node* n = app_.FindNode(c.path);
        std::string why = n ? EventSystem::WhyNotVisible(*n) : "no such node";
        if (!why.empty()) {
          Fail(c, "expect-visible " + c.path + ": " + why);
          return false;
        }
        break;
      }
      case TourCommand::Kind::ExpectClear: {
        Node* n = app_.FindNode(c.path);
        std::string over = n ? EventSystem::WhatIsDrawnOver(*n) : "no such node";
        if (!over.empty()) {
          Fail(c, "expect-clear " + c.path + ": " + over);
          return false;
        }
        break;
      }
      case TourCommand::Kind::ExpectColor: {
        Node* n = app_.FindNode(c.path);
        Graphic* g = n ? n->GetComponent<Graphic>() : nullptr;
        if (!g) {
          Fail(c, "expect-color " + c.path + ": " + (n ? "the node draws nothing" : "no such node"));
          return false;
        }
        auto off = [](float a, float b) { return std::fabs(a - b) > 1.5f / 255; };
        if (off(g->color.r, c.color.r) || off(g->color.g, c.color.g) || off(g->color.b, c.color.b)) {
          auto byte = [](float v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
          Fail(c, "expect-color " + c.path + ": found " + byte(g->color.r) + " " + byte(g->color.g) + " " + byte(g->color.b));
          return false;
        }
        break;
      }
      case TourCommand::Kind::WaitFor:
        waiting_for_ = &c;
        waiting_until_ = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(c.seconds));
        return true;
      case TourCommand::Kind::Monkey:
        if (!agent_factory_) {
          Fail(c, "monkey: this program has no monkey");
          return false;
        }
        agent_ = agent_factory_(app_, c);
        agent_command_ = &c;
        return true;
      case TourCommand::Kind::ExpectExit:
        exit_by_ = app_.time() + c.seconds;
        finished_ = true;
        return true;
      case TourCommand::Kind::Quit:
        finished_ = true;
        return false;
    }
  }
  finished_ = true;
  return false;
}

Status TourPlayer::RunHeadless(double max_seconds) {
  const double dt = 1.0 / 60;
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
  std::string where = at < commands.size() ? " at line " + std::to_string(commands[at].line) : "";
  return Status::Fail(script_.name() + ": the app ended" + where + ", before the tour's last line");
}

}  // namespace platform
