/*
 * Moves values over time through getters and setters. A builder in Tweens makes a tween and puts
 * it on the running App's manager, whose Step advances it. Advance spends the delay, calls Begin
 * once to fetch the start value, then Apply with the eased progress. A Sequence takes its tweens
 * off the manager and advances them itself, one step after another. Whatever has finished or been
 * killed is erased from the manager after the step.
 */
#include "platform/Tween.h"

#include <algorithm>

#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Node.h"

namespace platform {

// Every curve runs from 0 to 1: at t = 0.5 Linear gives 0.5, InQuad 0.25 and OutQuad 0.75.
float Evaluate(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::InQuad: return t * t;
    case Ease::OutQuad: return t * (2 - t);
  }
  return t;
}

// Checked before values are applied, because the setters made by the builders reach through the
// node.
bool Tween::OwnerGone() const { return has_owner_ && !owner_; }

// A tween that has already ended is left alone, so a later Kill cannot run its callback again. If
// the owner is gone, `complete` is ignored and the tween just stops.
void Tween::Kill(bool complete) {
  if (!IsActive()) return;
  if (complete && !OwnerGone()) {
    CompleteNow();
    // Set before the callback, so a Kill made from inside it returns at once.
    finished_ = true;
    if (on_complete_) on_complete_();
  }
  killed_ = true;
}

void Tween::CompleteNow() {
  // A tween killed during its delay has not read its start value yet, and Begin must come before
  // Apply.
  if (!begun_) {
    begun_ = true;
    Begin();
  }
  Apply(1.0f);
}

bool Tween::BeginStep(float& dt) {
  if (!IsActive()) return false;
  if (OwnerGone()) {
    killed_ = true;
    return false;
  }
  if (delay_ > 0) {
    // The delay takes its share of dt and the rest moves the tween: a delay of 0.3 with dt 0.5
    // leaves 0.2 to apply, while dt 0.1 leaves a delay of 0.2 and nothing to apply.
    float used = std::min(delay_, dt);
    delay_ -= used;
    dt -= used;
    if (delay_ > 0) return false;
  }
  return true;
}

bool Tween::Advance(float dt) {
  // BeginStep returns false both for a dead tween and for one still in its delay; IsActive tells
  // them apart, so a waiting tween stays in the manager.
  if (!BeginStep(dt)) return IsActive();
  if (!begun_) {
    begun_ = true;
    Begin();
  }
  elapsed_ += dt;
  // A duration of zero or less finishes on the first step, without a division by zero.
  float t = duration_ <= 0 ? 1.0f : std::min(elapsed_ / duration_, 1.0f);
  Apply(Evaluate(ease_, t));
  if (t >= 1.0f) {
    finished_ = true;
    auto self = shared_from_this();  // the callback may drop the last other reference
    if (on_complete_) on_complete_();
    return false;
  }
  return true;
}

FloatTween::FloatTween(Ref<Node> owner, std::function<float()> getter,
                       std::function<void(float)> setter, float to, float duration)
    : Tween(std::move(owner), duration), getter_(std::move(getter)), setter_(std::move(setter)), to_(to) {}

FloatTween::FloatTween(Ref<Node> owner, float from, float to, float duration,
                       std::function<void(float)> setter)
    : Tween(std::move(owner), duration), setter_(std::move(setter)), from_(from), to_(to) {}

void FloatTween::Begin() {
  // Without a getter the start value given to the constructor stays.
  if (getter_) from_ = getter_();
}

void FloatTween::Apply(float eased) {
  if (setter_) setter_(Lerp(from_, to_, eased));
}

Sequence::Sequence(Ref<Node> owner) : Tween(std::move(owner), 0) { ease_ = Ease::Linear; }

Sequence& Sequence::Append(TweenPtr tween) {
  if (!tween) return *this;
  // The builders have already started the tween on the manager; left there, it would be advanced
  // twice a frame.
  if (App* app = App::Current()) app->tweens().Remove(tween);
  // The delay is read now, so set it before appending: a later SetDelay still holds the step back
  // but is missing from this sum. An enclosing sequence uses the sum to work out leftover time.
  duration_ += tween->duration() + tween->delay_;
  steps_.push_back({std::move(tween), 0, nullptr});
  return *this;
}

Sequence& Sequence::AppendInterval(float seconds) {
  duration_ += seconds;
  steps_.push_back({nullptr, seconds, nullptr});
  return *this;
}

Sequence& Sequence::AppendCallback(std::function<void()> cb) {
  steps_.push_back({nullptr, 0, std::move(cb)});
  return *this;
}

void Sequence::CompleteNow() {
  // Goes on from the current step, so callbacks already run are not repeated. Pauses are skipped,
  // and each remaining tween jumps to its end and runs its own callback.
  for (; current_ < steps_.size(); ++current_) {
    Step& s = steps_[current_];
    if (s.tween) s.tween->Kill(true);
    else if (s.callback) s.callback();
  }
}

bool Sequence::Advance(float dt) {
  if (!BeginStep(dt)) return IsActive();
  elapsed_ += dt;
  // Time left over when a step ends flows into the next, so a sequence lasts exactly its sum.
  while (current_ < steps_.size()) {
    Step& s = steps_[current_];
    if (s.tween) {
      // Worked out before Advance, which changes both the delay and the elapsed time. With 0.1
      // left to run and dt 0.25, the next step receives 0.15.
      float need = s.tween->delay_ + std::max(0.0f, s.tween->duration() - s.tween->elapsed_);
      bool running = s.tween->Advance(dt);
      if (running) return true;
      dt = std::max(0.0f, dt - std::max(0.0f, need));
    } else if (s.interval > 0) {
      float need = s.interval - interval_elapsed_;
      if (dt < need) {
        interval_elapsed_ += dt;
        return true;
      }
      dt -= need;
      // Shared by all the pauses, so it must be back at zero before the next one starts.
      interval_elapsed_ = 0;
    } else if (s.callback) {
      s.callback();
      if (!IsActive()) return false;  // the callback killed the sequence
    }
    ++current_;
  }
  finished_ = true;
  // Keeps the sequence alive should its callback drop the last other reference.
  auto self = shared_from_this();
  if (on_complete_) on_complete_();
  return false;
}

TweenPtr TweenManager::Add(TweenPtr tween) {
  tweens_.push_back(tween);
  return tween;
}

void TweenManager::Remove(const TweenPtr& tween) { std::erase(tweens_, tween); }

void TweenManager::KillMatching(const Node* owner, bool complete) {
  // Iterates over a copy, since completion callbacks may start or remove tweens and so change
  // tweens_.
  auto running = tweens_;
  for (auto& t : running)
    if (t->ownerRaw() == owner) t->Kill(complete);
  std::erase_if(tweens_, [](const TweenPtr& t) { return !t->IsActive(); });
}

void TweenManager::Step(float dt) {
  // Tweens started by callbacks during this step begin next frame.
  auto running = tweens_;
  // A tween killed by an earlier one in this loop is still in the copy, but BeginStep turns it
  // away.
  for (auto& t : running) t->Advance(dt);
  std::erase_if(tweens_, [](const TweenPtr& t) { return !t->IsActive(); });
}

void TweenManager::KillAll() {
  // A plain Kill runs no callbacks, so tweens_ can be walked directly.
  for (auto& t : tweens_) t->Kill();
  tweens_.clear();
}

namespace Tweens {
namespace {

TweenPtr Start(TweenPtr t) {
  App* app = App::Current();
  if (!app) {
    // The tween is still returned, so chained calls work, but no manager advances it.
    Log::Error("Tween started without a running App");
    return t;
  }
  return app->tweens().Add(std::move(t));
}

// A Vec3 tween as three floats driven by one parameter.
class Vec3Tween : public Tween {
 public:
  Vec3Tween(Ref<Node> owner, std::function<Vec3()> get, std::function<void(Vec3)> set, Vec3 to, float d)
      : Tween(std::move(owner), d), get_(std::move(get)), set_(std::move(set)), to_(to) {}

 protected:
  void Begin() override { from_ = get_(); }
  void Apply(float e) override {
    set_({Lerp(from_.x, to_.x, e), Lerp(from_.y, to_.y, e), Lerp(from_.z, to_.z, e)});
  }

 private:
  std::function<Vec3()> get_;
  std::function<void(Vec3)> set_;
  Vec3 from_, to_;
};

class ColorTween : public Tween {
 public:
  ColorTween(Ref<Node> owner, std::function<platform::Color()> get,
             std::function<void(platform::Color)> set, platform::Color to, bool alpha_only, float d)
      : Tween(std::move(owner), d), get_(std::move(get)), set_(std::move(set)), to_(to), alpha_only_(alpha_only) {}

 protected:
  void Begin() override { from_ = get_(); }
  void Apply(float e) override {
    // A fade reads the current colour on each step and replaces only its alpha, so red, green and
    // blue set elsewhere meanwhile are kept. Otherwise the 0 is a filler that the next line
    // overwrites.
    platform::Color c = alpha_only_ ? get_() : platform::Color{Lerp(from_.r, to_.r, e), Lerp(from_.g, to_.g, e),
                                                              Lerp(from_.b, to_.b, e), 0};
    c.a = Lerp(from_.a, to_.a, e);
    set_(c);
  }

 private:
  std::function<platform::Color()> get_;
  std::function<void(platform::Color)> set_;
  platform::Color from_, to_;
  bool alpha_only_;
};

}  // namespace

TweenPtr Move(Node* node, Vec3 to, float duration, Space space) {
  Ref<Node> ref(node);
  if (space == Space::World)
    return Start(std::make_shared<Vec3Tween>(
        ref, [ref] { return ref->WorldPosition(); }, [ref](Vec3 v) { ref->SetWorldPosition(v); }, to, duration));
  return Start(std::make_shared<Vec3Tween>(
      ref, [ref] { return ref->localPosition(); }, [ref](Vec3 v) { ref->SetLocalPosition(v); }, to, duration));
}

TweenPtr MoveAnchored(Node* node, Vec2 to, float duration) {
  Ref<Node> ref(node);
  return Start(std::make_shared<Vec3Tween>(
      ref, [ref] { return Vec3(ref->anchoredPosition()); },
      [ref](Vec3 v) { ref->SetAnchoredPosition(v.xy()); }, Vec3(to), duration));
}

TweenPtr Rotate(Node* node, float to_degrees, float duration) {
  Ref<Node> ref(node);
  return Start(std::make_shared<FloatTween>(
      ref, [ref] { return ref->localRotation(); }, [ref](float v) { ref->SetLocalRotation(v); },
      to_degrees, duration));
}

TweenPtr Scale(Node* node, Vec3 to, float duration) {
  Ref<Node> ref(node);
  return Start(std::make_shared<Vec3Tween>(
      ref, [ref] { return ref->localScale(); }, [ref](Vec3 v) { ref->SetLocalScale(v); }, to, duration));
}

TweenPtr Color(Node* owner, std::function<platform::Color()> getter,
               std::function<void(platform::Color)> setter, platform::Color to, float duration) {
  return Start(std::make_shared<ColorTween>(Ref<Node>(owner), std::move(getter), std::move(setter), to,
                                            false, duration));
}

TweenPtr Fade(Node* owner, std::function<platform::Color()> getter,
              std::function<void(platform::Color)> setter, float to_alpha, float duration) {
  return Start(std::make_shared<ColorTween>(Ref<Node>(owner), std::move(getter), std::move(setter),
                                            platform::Color{0, 0, 0, to_alpha}, true, duration));
}

TweenPtr Float(Node* owner, float from, float to, float duration, std::function<void(float)> setter) {
  return Start(std::make_shared<FloatTween>(Ref<Node>(owner), from, to, duration, std::move(setter)));
}

std::shared_ptr<Sequence> NewSequence(Node* owner) {
  auto seq = std::make_shared<Sequence>(Ref<Node>(owner));
  // It is on the manager while still empty, and an empty sequence finishes on its first step, so
  // append the steps before the next frame's step.
  Start(seq);
  return seq;
}

void Kill(Node* node, bool complete) {
  App* app = App::Current();
  if (!app || !node) return;
  app->tweens().KillMatching(node, complete);
}

}  // namespace Tweens

}  // namespace platform
