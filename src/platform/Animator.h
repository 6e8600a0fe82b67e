#pragma once
// Animator: an animation controller with named triggers. Each trigger plays a short sequence of
// tween steps on the animator's node (move, scale, rotate, fade of its graphic); firing a
// trigger again restarts it. The steps are scene data.

#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/Tween.h"

namespace platform {

enum class AnimatorProperty { Move, Scale, Rotate, Fade, Wait };
BOOST_DESCRIBE_ENUM(AnimatorProperty, Move, Scale, Rotate, Fade, Wait)
BOOST_DESCRIBE_ENUM(Ease, Linear, InQuad, OutQuad)

struct AnimatorStep {
  AnimatorProperty property = AnimatorProperty::Scale;
  // Move: anchored position (x, y); Scale: (x, y); Rotate: degrees in x; Fade: alpha in x.
  Vec2 to{1, 1};
  float duration = 0.2f;
  Ease ease = Ease::OutQuad;
};
BOOST_DESCRIBE_STRUCT(AnimatorStep, (), (property, to, duration, ease))

struct AnimatorTrigger {
  std::string name;
  std::vector<AnimatorStep> steps;
};
BOOST_DESCRIBE_STRUCT(AnimatorTrigger, (), (name, steps))

class Animator : public ComponentOf<Animator> {
 public:
  std::vector<AnimatorTrigger> triggers;

  std::string TypeName() const override { return "Animator"; }
  // Plays the trigger; an unknown name is logged and ignored.
  void SetTrigger(const std::string& name);
  void ResetTrigger(const std::string& name);
  bool IsPlaying() const { return playing_ && playing_->IsActive(); }
  const std::string& lastTrigger() const { return last_; }

  BOOST_DESCRIBE_CLASS(Animator, (), (triggers, SetTrigger), (), ())

 protected:
  void OnDisable() override;

 private:
  std::shared_ptr<Tween> playing_;
  std::string last_;
};

}  // namespace platform
