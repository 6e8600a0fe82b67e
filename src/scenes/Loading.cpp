/*
 * Polls the progress bar in each update and shows the caption for its fill, so nothing has to
 * notify it.
 */
#include "scenes/Loading.h"

#include "platform/Image.h"
#include "platform/Node.h"

std::string Loading::CaptionFor(float f) const {
  // Fewer than four captions can't cover the ranges, so the last one serves every fill.
  if (_texts.size() < 4) return _texts.empty() ? std::string() : _texts.back();
  if (f < 0.2f) return _texts[0];
  if (f < 0.5f) return _texts[1];
  if (f < 0.8f) return _texts[2];
  return _texts[3];
}

void Loading::Update() {
  platform::Node* panel = node()->parent();
  if (!panel || panel->childCount() == 0) return;
  platform::Node* first = panel->GetChild(0);
  // GetChild(1) below needs two children; otherwise the caption stays unchanged.
  if (!first || first->childCount() < 2) return;
  auto* bar = first->GetChild(1)->GetComponent<platform::Image>();
  if (!bar || !jiazai_text) return;
  jiazai_text->node()->SetActive(true);
  jiazai_text->text = CaptionFor(bar->fillAmount);
}
