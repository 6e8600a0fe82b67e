/*
 * Passes the popup stack's open and close calls on to events bound in scene data.
 */
#include "navigation/Popup.h"

#include "navigation/DynamicNavi.h"
#include "navigation/RowMajorNavi.h"

namespace OTTUtils_1_0 {

void Popup::OnShow() {
  _onShow.Invoke();
  platform::Node* button = _defaultButton.get();
  if (!button) return;
  if (auto* grid = GetComponent<RowMajorNavi>()) {
    // Reload comes before SetPos, so the button is looked for among the current items.
    grid->Reload();
    grid->SetPos(button);
  } else if (auto* dynamic = GetComponent<DynamicNavi>()) {
    dynamic->Reload();
    dynamic->SetPos(button);
  }
}

void Popup::OnHide(const PopupReason& reason) { _onHide.Invoke(reason); }

}  // namespace OTTUtils_1_0
