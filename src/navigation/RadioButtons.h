#pragma once
// RadioButtons: a row of buttons as a one-of-many choice. A click reports the button's index;
// the chosen button is shown as chosen by being made non-interactable.

#include <vector>

#include "platform/Button.h"
#include "platform/Component.h"
#include "platform/Event.h"

namespace OTTUtils_1_0 {

class RadioButtons : public platform::ComponentOf<RadioButtons> {
 public:
  platform::Event<int> _radioEventHandler;
  std::vector<platform::Ref<platform::Button>> _buttons;

  std::string TypeName() const override { return "RadioButtons"; }
  void Init();
  void SetValue(int i0);

  BOOST_DESCRIBE_CLASS(RadioButtons, (), (_radioEventHandler, _buttons, SetValue), (), ())

 protected:
  void Start() override { Init(); }
};

}  // namespace OTTUtils_1_0
