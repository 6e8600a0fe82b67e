#pragma once
// PopupOpener: scene-data glue for opening and closing a panel through the popup stack from a
// button's click binding (the popup stack's own operations are static and cannot be bound).

#include <string>

#include "platform/Component.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class PopupOpener : public platform::ComponentOf<PopupOpener> {
 public:
  platform::Ref<platform::Node> _panel;

  std::string TypeName() const override { return "PopupOpener"; }
  void Open();
  void Close(std::string reason);

  BOOST_DESCRIBE_CLASS(PopupOpener, (), (_panel, Open, Close), (), ())
};

}  // namespace OTTUtils_1_0
