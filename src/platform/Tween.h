#pragma once
// Tweens: values moved over time — position, colour and alpha, rotation, or any float through a
// setter — with linear or quadratic easing, and sequences of tweens, pauses and callbacks.
// Every tween is bound to a node and dies with it, so a closing panel never animates a
// destroyed label.

#include <functional>
#include <memory>
#include <vector>

#include "platform/Math.h"
#include "platform/Object.h"

namespace platform {

class Node;

enum class Ease { Linear, InQuad, OutQuad };
// The easing a tween gets unless it asks for another.
constexpr Ease kDefaultEase = Ease::OutQuad;
float Evaluate(Ease ease, float t);

enum class Space { Local, World };

class Tween : public std::enable_shared_from_this<Tween> {
 public:
  virtual ~Tween() = default;

  Tween& SetEase(Ease ease) {
    ease_ = ease;
    return *this;
  }
  Tween& SetDelay(float seconds) {
    delay_ = seconds;
    return *this;
  }
  Tween& OnComplete(std::function<void()> cb) {
    on_complete_ = std::move(cb);
    return *this;
  }
  // Stops the tween where it is; with `complete`, jumps to the end and calls OnComplete.
  void Kill(bool complete = false);
  bool IsActive() const { return !killed_ && !finished_; }
  float duration() const { return duration_; }
  float elapsed() const { return elapsed_; }

  // Advances by dt; returns false once finished or killed. Used by the manager and sequences.
  virtual bool Advance(float dt);
  Node* ownerRaw() const { return owner_.raw(); }

 protected:
  Tween(Ref<Node> owner, float duration) : owner_(std::move(owner)), duration_(duration) {}
  friend class Sequence;
  virtual void Begin() {}
  virtual void Apply(float eased) = 0;
  // Jumps to the end state (Kill with complete).
  virtual void CompleteNow();
  bool OwnerGone() const;
  // Ends a dead tween and spends the delay; true when dt (what is left of it) is to be applied.
  bool BeginStep(float& dt);

  Ref<Node> owner_;
  bool has_owner_ = true;
  float duration_;
  float delay_ = 0;
  float elapsed_ = 0;
  Ease ease_ = kDefaultEase;
  bool begun_ = false;
  bool killed_ = false;
  bool finished_ = false;
  std::function<void()> on_complete_;
};

using TweenPtr = std::shared_ptr<Tween>;

// Tweens one float from -> to through a setter; the other tweens are built on it.
class FloatTween : public Tween {
 public:
  // `from` is read by `getter` when the tween begins (after its delay), if a getter is given.
  FloatTween(Ref<Node> owner, std::function<float()> getter, std::function<void(float)> setter,
             float to, float duration);
  FloatTween(Ref<Node> owner, float from, float to, float duration, std::function<void(float)> setter);

 protected:
  void Begin() override;
  void Apply(float eased) override;

 private:
  std::function<float()> getter_;
  std::function<void(float)> setter_;
  float from_ = 0, to_ = 0;
};

class Sequence : public Tween {
 public:
  explicit Sequence(Ref<Node> owner);
  Sequence& Append(TweenPtr tween);
  Sequence& AppendInterval(float seconds);
  Sequence& AppendCallback(std::function<void()> cb);
  bool Advance(float dt) override;

 protected:
  void Apply(float) override {}
  void CompleteNow() override;

 private:
  friend class Tween;
  struct Step {
    TweenPtr tween;
    float interval = 0;
    std::function<void()> callback;
  };
  std::vector<Step> steps_;
  size_t current_ = 0;
  float interval_elapsed_ = 0;
};

// The running tweens of an App, stepped once per frame after the routines.
class TweenManager {
 public:
  TweenPtr Add(TweenPtr tween);
  // Takes a tween out of independent running (it now belongs to a sequence).
  void Remove(const TweenPtr& tween);
  void KillMatching(const Node* owner, bool complete);
  void Step(float dt);
  void KillAll();
  size_t Count() const { return tweens_.size(); }

 private:
  std::vector<TweenPtr> tweens_;
};

// Builders. Each starts the tween on the running App's manager and returns it.
namespace Tweens {
TweenPtr Move(Node* node, Vec3 to, float duration, Space space = Space::Local);
TweenPtr MoveAnchored(Node* node, Vec2 to, float duration);
TweenPtr Rotate(Node* node, float to_degrees, float duration);
TweenPtr Scale(Node* node, Vec3 to, float duration);
// Colour of anything: the owner node bounds its life, getter/setter reach the colour.
TweenPtr Color(Node* owner, std::function<platform::Color()> getter,
               std::function<void(platform::Color)> setter, platform::Color to, float duration);
TweenPtr Fade(Node* owner, std::function<platform::Color()> getter,
              std::function<void(platform::Color)> setter, float to_alpha, float duration);
TweenPtr Float(Node* owner, float from, float to, float duration, std::function<void(float)> setter);
std::shared_ptr<Sequence> NewSequence(Node* owner);
// Kills every tween bound to the node (not its children).
void Kill(Node* node, bool complete = false);
}  // namespace Tweens

}  // namespace platform
