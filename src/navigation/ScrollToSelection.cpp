/*
 * Eases the strip's local x towards the offset for the selected child. Start finds the viewport
 * and strip, Select arms the move, and Step advances it only while the mouse is idle, leaving it
 * pending otherwise.
 */
#include "navigation/ScrollToSelection.h"

#include <algorithm>
#include <cmath>

#include "frame/OrrGlobal3.h"
#include "platform/App.h"

namespace OTTUtils_1_0 {

using platform::Node;

// With W = 400 and Wc = 1000, x = 500 gives 300 and x = 950 is held at 600. A strip narrower than
// the viewport gives 0, because the max is applied last.
float ScrollToSelection::TargetOffset(float x, float W, float Wc) { return std::max(std::min(x - 0.5f * W, Wc - W), 0.f); }

void ScrollToSelection::Start() {
  _mih = dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
  if (node()->childCount() > 0) _container = node()->GetChild(0);
  if (_container && _container->childCount() > 0) _content = _container->GetChild(0);
}

void ScrollToSelection::Update() {
  platform::App* app = node()->app();
  Step(app ? static_cast<float>(app->deltaTime()) : 0.f);
}

void ScrollToSelection::Step(float dt) {
  Node* content = _content.get();
  Node* container = _container.get();
  if (!moving || !content || !container) return;
  if (cur_sel < 0 || cur_sel >= static_cast<int>(content->childCount())) return;
  if (!_mih || !_mih->IsMouseIdle()) return;
  float W = container->RectSize().x;
  float Wc = content->RectSize().x;
  float x = content->GetChild(cur_sel)->localPosition().x;
  float T = TargetOffset(x, W, Wc);
  platform::Vec3 p = content->localPosition();
  float d = -T - p.x;
  float min_step = scrollSpeed * dt;
  if (std::fabs(d) < min_step) {
    p.x = -T;
    moving = false;
  } else {
    // A quarter of the distance slows the approach; the minimum step lets it finish.
    float step = std::max(min_step, 0.25f * std::fabs(d));
    p.x += d > 0 ? step : -step;
  }
  content->SetLocalPosition(p);
}

}  // namespace OTTUtils_1_0
