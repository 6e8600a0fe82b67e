/*
 * Connects one card button of the selection grid with the two screens it serves. Start resolves
 * the XK_Controller six parents up; entering the button writes the card's position and row there,
 * and leaving clears the entered flag. A click does not use that controller: it hands the position
 * to the reading screen's DK_Controller and then opens that screen.
 */
#include "study/BtnEvent.h"

#include <algorithm>

#include "navigation/PopupManager.h"
#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Node.h"
#include "study/DK_Controller.h"
#include "study/XK_Controller.h"

namespace RootScene {

void BtnEvent::Start() {
  platform::Node* n = node();
  // The climb ends early when a parent is missing, which leaves xk_ null; the enter and exit
  // handlers then do nothing.
  for (int i = 0; i < 6 && n; ++i) n = n->parent();
  xk_ = platform::Ref<XK_Controller>(n ? n->GetComponent<XK_Controller>() : nullptr);
  if (!xk_) platform::Log::Error("BtnEvent: no XK_Controller six levels above " + node()->Path());
}

int BtnEvent::Position() const { return XK_Controller::ParsePosition(node()->name()); }

void BtnEvent::PointEnterEvent() {
  if (!xk_) return;
  int index = Position();
  xk_->_now_index = index;
  xk_->isEnter = true;
  for (size_t row = 0; row < xk_->hang_index_list.size(); ++row) {
    const auto& r = xk_->hang_index_list[row];
    // When no row holds the index, hang_index keeps its earlier value.
    if (std::find(r.begin(), r.end(), index) != r.end()) xk_->hang_index = static_cast<int>(row);
  }
  xk_->SetYeShu();
}

void BtnEvent::PointExitEvent() {
  if (xk_) xk_->isEnter = false;
}

void BtnEvent::PointClickEvent() {
  // The reading screen is a sibling panel under the same "subviews" node as this screen.
  platform::Node* reading = nullptr;
  for (platform::Node* n = node(); n && !reading; n = n->parent())
    if (n->name() == "subviews") reading = n->Find(kReadingScreenName);
  if (!reading) {
    platform::Log::Error(std::string("BtnEvent: no reading screen subviews/") + kReadingScreenName);
    return;
  }
  // The reading screen starts at this card; it clamps the position into its list.
  if (auto* dk = reading->GetComponent<DK_Controller>()) dk->xuhao_index = Position();
  else platform::Log::Error("BtnEvent: the reading screen has no DK_Controller");
  OTTUtils_1_0::PopupManager::ShowPopup(reading);
}

}  // namespace RootScene
