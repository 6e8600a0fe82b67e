#include "navigation/RadioButtons.h"

namespace OTTUtils_1_0 {

void RadioButtons::Init() {
  // Only listeners added by code go; those bound in scene data stay.
  _radioEventHandler.RemoveAllListeners();
  platform::Ref<RadioButtons> self(this);
  for (size_t i = 0; i < _buttons.size(); ++i) {
    platform::Button* b = _buttons[i].get();
    if (!b) continue;
    b->onClick.RemoveAllListeners();
    int index = static_cast<int>(i);
    b->onClick.AddListener([self, index] {
      if (self) self->_radioEventHandler.Invoke(index);
    });
  }
}

void RadioButtons::SetValue(int i0) {
  for (size_t i = 0; i < _buttons.size(); ++i)
    if (platform::Button* b = _buttons[i].get()) b->interactable = static_cast<int>(i) != i0;
}

}  // namespace OTTUtils_1_0
