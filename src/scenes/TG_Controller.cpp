/*
 * Moves the text by elapsed time rather than by frame, so its speed does not depend on the frame
 * rate.
 */
#include "scenes/TG_Controller.h"

#include "platform/App.h"

void TG_Controller::Advance(float dt) {
  platform::Node* text = tonggao_text.get();
  if (!text) return;
  auto& pos = text->rect().anchoredPosition;
  pos.x -= dt * kSpeed;
  if (pos.x < kLeftEnd) pos = kRestart;
}

void TG_Controller::Update() {
  if (platform::App* a = app()) Advance(static_cast<float>(a->deltaTime()));
}
