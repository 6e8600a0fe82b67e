#include "navigation/FrameFocus.h"

#include "platform/Log.h"

namespace OTTUtils_1_0 {

void FrameFocus::Start() {
  if (!_prefab) {
    platform::Log::Warning("FrameFocus: no template on " + node()->Path());
    return;
  }
  // Instantiate keeps the template's local placement, not its world placement.
  platform::Node* go = platform::Node::Instantiate(*_prefab, node());
  if (!go) return;
  go->SetActive(false);
  _go = go;
}

bool FrameFocus::GetShow() const { return _go && _go->activeSelf(); }

void FrameFocus::SetShow(bool show) {
  if (_go) _go->SetActive(show);
}

}  // namespace OTTUtils_1_0
