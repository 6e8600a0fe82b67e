/*
 * Turns the frame's key presses into page moves of the text's vertical position, held between the
 * top and the last page.
 */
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
    // With the default limit, 23 pages down is 16560; one more would be 17280, so the text stops
    // at 16939.
    pos.y += kPage;
    // Past the last page of the text there is only the empty mask.
    const float last = std::min(kLastPage, _last_page);
    if (pos.y > last) pos = {0, last};
  }
}

void YHXY_Controller::Update() {
  Step(MultiInputHelper::GetKeyDown(MultiInputHelper::UP_KEYS), MultiInputHelper::GetKeyDown(MultiInputHelper::DOWN_KEYS));
}

void YHXY_Controller::OnDisable() {
  if (platform::Node* text = xieyi_text.get()) text->rect().anchoredPosition = {0, 0};
}
