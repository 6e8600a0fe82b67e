#pragma once
// Popup: the usual IPopup on a panel's root node. Its fields are scene data; on opening it puts
// the focus on the panel's default button through the panel's own navigator.

#include "navigation/IPopup.h"
#include "platform/Component.h"
#include "platform/Event.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class Popup : public platform::ComponentOf<Popup>, public IPopup {
 public:
  int _priority = 0;
  bool _preventBack = false;
  platform::Ref<platform::Node> _defaultButton;
  platform::Event<> _onShow;
  platform::Event<PopupReason> _onHide;

  std::string TypeName() const override { return "Popup"; }
  void OnShow() override;
  void OnHide(const PopupReason& reason) override;
  int GetPriority() override { return _priority; }
  bool PreventBack() override { return _preventBack; }

  BOOST_DESCRIBE_CLASS(Popup, (), (_priority, _preventBack, _defaultButton, _onShow, _onHide), (), ())
};

}  // namespace OTTUtils_1_0
