/*
 * Positions and flips an on-screen pointer and plays a short click effect beside it. Start() looks
 * up the enclosing canvas, and Mirror() does nothing without it; FollowFocus() and ShowClick() do
 * not use it.
 */
#include "navigation/Cursor.h"

#include "platform/Animator.h"
#include "platform/App.h"
#include "platform/EventSystem.h"
#include "platform/GraphicWalker.h"
#include "platform/Log.h"
#include "platform/Tween.h"

namespace OTTUtils_1_0 {

using platform::Node;

void Cursor::Start() { _canvas = node()->GetComponentInParent<platform::Canvas>(); }

// Flips the pointer's first child on each axis where the check point leaves the canvas: with width
// 1920, a point at (1950, -10) gives scale (-1, -1, 1).
void Cursor::Mirror() {
  if (!_canvas || !_pointer || !_check_point || _pointer->childCount() == 0) return;
  platform::Vec3 p = _check_point->WorldPosition();
  float w = _canvas->pixelRect().width;
  Node* graphic = _pointer->GetChild(0);
  graphic->SetLocalScale({p.x > w ? -1.f : 1.f, p.y < 0 ? -1.f : 1.f, 1});
}

void Cursor::FollowFocus() {
  if (!_beside_focus || !_pointer) return;
  platform::EventSystem* es = platform::EventSystem::current();
  Node* target = es ? es->focusedElement() : nullptr;
  // Stays zero when no active element has focus, which returns the pointer to its local origin.
  platform::Vec2 place{0, 0};
  if (target && target->activeInHierarchy()) {
    const platform::Rect r = platform::GraphicWalker::ScreenBounds(*target, target->LocalToWorld());
    const platform::Vec2 tip{r.x + r.width + _tip_offset.x, r.y + _tip_offset.y};
    place = node()->InverseTransformPoint(tip);
  }
  _pointer->SetLocalPosition({place.x, place.y, 0});
}

void Cursor::ShowClick() {
  Node* parent = node()->parent();
  if (!_click_effect || !parent) {
    if (!_click_effect) platform::Log::Warning("Cursor.ShowClick: no click effect on " + node()->Path());
    return;
  }
  Node* effect = Node::Instantiate(*_click_effect, parent);
  if (!effect) return;
  // Both nodes share a parent, so the local position carries over unchanged.
  effect->SetLocalPosition(node()->localPosition());
  // Drawn directly beneath the cursor: the cursor moves one place up.
  effect->SetSiblingIndex(node()->GetSiblingIndex());
  // The template is kept hidden in scene data; its copies are what is seen.
  effect->SetActive(true);
  if (auto* animator = effect->GetComponent<platform::Animator>()) animator->SetTrigger("click");
  // The effect may be destroyed before the interval ends, so the callback holds a Ref and tests it
  // instead of keeping the raw pointer.
  platform::Ref<Node> ref(effect);
  auto seq = platform::Tweens::NewSequence(effect);
  seq->AppendInterval(kClickEffectSeconds);
  seq->AppendCallback([ref] {
    if (Node* n = ref.get())
      if (platform::App* app = n->app()) app->Destroy(n);
  });
}

}  // namespace OTTUtils_1_0
