/*
 * Builds one tween sequence per fired trigger from its step data and keeps it in playing_, so that
 * a new trigger or disabling the component can stop it.
 */
#include "platform/Animator.h"

#include "platform/Graphic.h"
#include "platform/Log.h"
#include "platform/Node.h"

namespace platform {

void Animator::SetTrigger(const std::string& name) {
  const AnimatorTrigger* trigger = nullptr;
  // With duplicate names the last one wins.
  for (auto& t : triggers)
    if (t.name == name) trigger = &t;
  if (!trigger) {
    Log::Warning("Animator on " + node()->Path() + ": no trigger \"" + name + "\"");
    return;
  }
  // The old sequence is stopped first, or both would drive the same node.
  if (playing_) playing_->Kill(false);
  last_ = name;
  Node* n = node();
  auto seq = Tweens::NewSequence(n);
  for (const AnimatorStep& s : trigger->steps) {
    TweenPtr t;
    switch (s.property) {
      case AnimatorProperty::Move: t = Tweens::MoveAnchored(n, s.to, s.duration); break;
      case AnimatorProperty::Scale: t = Tweens::Scale(n, {s.to.x, s.to.y, 1}, s.duration); break;
      case AnimatorProperty::Rotate: t = Tweens::Rotate(n, s.to.x, s.duration); break;
      case AnimatorProperty::Fade: {
        Ref<Graphic> g = n->GetComponent<Graphic>();
        if (!g) continue;
        // The graphic may die during the tween, so both callbacks test the reference.
        t = Tweens::Fade(n, [g] { return g ? g->color : Color{}; },
                         [g](Color c) {
                           if (g) g->color = c;
                         },
                         s.to.x, s.duration);
        break;
      }
      // An interval leaves t null, so this case must skip the SetEase and Append below.
      case AnimatorProperty::Wait: seq->AppendInterval(s.duration); continue;
    }
    t->SetEase(s.ease);
    seq->Append(t);
  }
  playing_ = seq;
}

void Animator::ResetTrigger(const std::string&) {}

void Animator::OnDisable() {
  if (playing_) playing_->Kill(false);
  playing_.reset();
}

}  // namespace platform
