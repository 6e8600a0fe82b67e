#include "scenes/YHXY_Controller.h"

#include <algorithm>

#include "navigation/MultiInputHelper.h"

using OTTUtils_1_0::MultiInputHelper;

void YHXY_Controller::Step(bool up, bool down) {
  platform::Node* text = xieyi_text.get();
  if (!text) return;
  auto& pos = text->rect().anchoredPosition;
  if (up) {
    pos.y -= kPage;
    if (pos.y < 0) pos = {0, 0};
  }
  if (down) {
    pos.y += kPage;
    const float last = LastPage();
    if (pos.y > last) pos = {0, last};
  }
}

float YHXY_Controller::LastPage() const {
  platform::Node* text = xieyi_text.get();
  if (!text) return kLastPage;
  const float height = text->LocalRect().height;
  // A text node without a height of its own is taken to be the longest agreement there is.
  if (height <= 0) return kLastPage;
  const float viewport = text->parent() ? text->parent()->LocalRect().height : 0;
  // Past the end of a shorter text there is only the empty mask.
  return std::min(kLastPage, std::max(0.0f, height - viewport));
}

void YHXY_Controller::Update() {
  Step(MultiInputHelper::GetKeyDown(MultiInputHelper::UP_KEYS), MultiInputHelper::GetKeyDown(MultiInputHelper::DOWN_KEYS));
}

void YHXY_Controller::OnDisable() {
  if (platform::Node* text = xieyi_text.get()) text->rect().anchoredPosition = {0, 0};
}
