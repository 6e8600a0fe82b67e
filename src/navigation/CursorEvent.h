#pragma once
// CursorEvent: an item's "the remote's focus moved here" event, raised by the dynamic navigator
// on every handled direction key that leaves the focus on this item.

#include "platform/Component.h"
#include "platform/Event.h"

namespace OTTUtils_1_0 {

class CursorEvent : public platform::ComponentOf<CursorEvent> {
 public:
  platform::Event<> eventOnSelect;

  std::string TypeName() const override { return "CursorEvent"; }

  BOOST_DESCRIBE_CLASS(CursorEvent, (), (eventOnSelect), (), ())
};

}  // namespace OTTUtils_1_0
