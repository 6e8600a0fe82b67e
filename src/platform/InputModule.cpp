/*
 * Chooses the pointer on each call: the override if set, otherwise the mouse.
 */
#include "platform/InputModule.h"

namespace platform {

const PointerSource& InputModule::input() const {
  if (PointerSource* p = inputOverride.get()) return *p;
  return mouse_;
}

}  // namespace platform
