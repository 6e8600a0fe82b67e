#pragma once
// InputModule: the UI input module on the event system's node. It reads the pointer from its
// pointer source — the real mouse unless inputOverride names a replacement — and turns it into
// enter/exit/down/up/click events for the event system to deliver.

#include "platform/Component.h"
#include "platform/PointerSource.h"

namespace platform {

class EventSystem;

class InputModule : public ComponentOf<InputModule> {
 public:
  // The replacement pointer; null: the real mouse.
  Ref<PointerSource> inputOverride;

  std::string TypeName() const override { return "InputModule"; }
  const PointerSource& input() const;

 private:
  MousePointerSource mouse_;
};

}  // namespace platform
