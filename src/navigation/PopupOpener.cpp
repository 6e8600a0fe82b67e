/*
 * Forwards bound open and close calls to the static PopupManager operations; without a panel, Open
 * logs a warning and Close does nothing.
 */
#include "navigation/PopupOpener.h"

#include "navigation/PopupManager.h"
#include "platform/Log.h"

namespace OTTUtils_1_0 {

void PopupOpener::Open() {
  if (!_panel) {
    platform::Log::Warning("PopupOpener: no panel on " + node()->Path());
    return;
  }
  PopupManager::ShowPopup(_panel.get());
}

void PopupOpener::Close(std::string reason) {
  if (_panel) PopupManager::HidePopup(_panel.get(), reason);
}

}  // namespace OTTUtils_1_0
