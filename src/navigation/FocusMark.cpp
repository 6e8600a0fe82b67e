/*
 * Each late update compares the event system's focused element with the marked node, and on a
 * change gives the old node its stored scale back before taking the new one. One progress value
 * then eases both the marked node's scale and the frame's opacity. The four bars are made once in
 * Awake; after that they are only moved, resized, recoloured and switched on or off.
 */
#include "navigation/FocusMark.h"

#include <algorithm>

#include "platform/App.h"
#include "platform/EventSystem.h"
#include "platform/GraphicWalker.h"
#include "platform/Image.h"

namespace OTTUtils_1_0 {

void FocusMark::Awake() {
  static constexpr const char* kNames[4] = {"Top", "Bottom", "Left", "Right"};
  for (size_t i = 0; i < bars_.size(); ++i) {
    platform::Node* bar = node()->AddChild(kNames[i]);
    bar->rect().anchorMin = bar->rect().anchorMax = {0, 0};
    bar->rect().pivot = {0, 0};
    auto* image = bar->AddComponent<platform::Image>();
    // The frame must never take the pointer from the control it marks.
    image->raycastTarget = false;
    bar->SetActive(false);
    bars_[i] = bar;
  }
}

void FocusMark::Release() {
  // The scale goes back before the reference is dropped, since base_scale_ belongs to the node in
  // marked_.
  if (platform::Node* n = marked_.get()) n->SetLocalScale(base_scale_);
  marked_ = nullptr;
  progress_ = 0;
}

void FocusMark::OnDisable() {
  Release();
  for (auto& bar : bars_)
    if (bar) bar->SetActive(false);
}

void FocusMark::LateUpdate() {
  platform::EventSystem* es = platform::EventSystem::current();
  platform::Node* target = es ? es->focusedElement() : nullptr;
  // A focused control that is hidden counts as no focus, so the frame goes away with it.
  if (target && !target->activeInHierarchy()) target = nullptr;
  if (target != marked_.get()) {
    Release();
    if (target) {
      marked_ = target;
      base_scale_ = target->localScale();
    }
  }
  if (!marked_) {
    for (auto& bar : bars_)
      if (bar) bar->SetActive(false);
    return;
  }
  const float step = easeSeconds > 0 ? static_cast<float>(app()->deltaTime()) / easeSeconds : 1.0f;
  progress_ = std::min(1.0f, progress_ + step);
  // Ease-out: progress 0.5 gives 0.75, so a scaleUp of 1.06 stands at 1.045 halfway through.
  const float eased = 1 - (1 - progress_) * (1 - progress_);
  const float s = 1 + (scaleUp - 1) * eased;
  // The scale is set before the frame is placed, so the bounds read in PlaceFrame already include
  // it.
  marked_->SetLocalScale({base_scale_.x * s, base_scale_.y * s, base_scale_.z});
  PlaceFrame(eased);
}

void FocusMark::PlaceFrame(float eased) {
  platform::Node* n = marked_.get();
  platform::Rect r = platform::GraphicWalker::ScreenBounds(*n, n->LocalToWorld());
  // Screen pixels relative to where the bars are placed from
  // (the bars are anchored at this node's bottom-left corner).
  const platform::Rect own = node()->LocalRect();
  const platform::Vec2 origin = node()->TransformPoint({own.x, own.y});
  const float g = gap, t = thickness;
  const float x0 = r.x - g - t - origin.x, y0 = r.y - g - t - origin.y;
  // With gap 4 and thickness 10, a control 100 wide gets a frame 128 wide.
  const float w = r.width + 2 * (g + t), h = r.height + 2 * (g + t);
  const platform::Rect places[4] = {{x0, y0 + h - t, w, t}, {x0, y0, w, t}, {x0, y0, t, h}, {x0 + w - t, y0, t, h}};
  platform::Color c = color;
  c.a *= eased;
  for (size_t i = 0; i < bars_.size(); ++i) {
    platform::Node* bar = bars_[i].get();
    if (!bar) continue;
    bar->SetActive(true);
    bar->rect().anchoredPosition = {places[i].x, places[i].y};
    bar->rect().sizeDelta = {places[i].width, places[i].height};
    if (auto* image = bar->GetComponent<platform::Image>()) image->color = c;
  }
}

}  // namespace OTTUtils_1_0
