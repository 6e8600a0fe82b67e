/*
 * Passes each pointer query straight to Input's static functions, so this source keeps no state
 * and reports whatever Input holds when asked.
 */
#include "platform/PointerSource.h"

#include "platform/Input.h"

namespace platform {

Vec2 MousePointerSource::mousePosition() const { return Input::mousePosition(); }
bool MousePointerSource::GetMouseButton(int b) const { return Input::GetMouseButton(b); }
bool MousePointerSource::GetMouseButtonDown(int b) const { return Input::GetMouseButtonDown(b); }
bool MousePointerSource::GetMouseButtonUp(int b) const { return Input::GetMouseButtonUp(b); }

}  // namespace platform
