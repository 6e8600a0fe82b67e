/*
 * Merges the real mouse and the confirm keys into one pointer position and one primary button for
 * the UI. Step advances the mode and the button once per frame, and the getters read button 0 from
 * the state it left; other buttons come straight from the real input.
 */
#include "navigation/MultiInput.h"

#include <cmath>

#include "navigation/MultiInputHelper.h"
#include "platform/Input.h"

namespace OTTUtils_1_0 {

using platform::Input;
using platform::Vec2;

void MultiInput::SetPos(Vec2 pos, bool by_user) {
  if (by_user && !_mouse_idle) {
    _mouse_idle = true;
    OnMouseIdle.Invoke();
  }
  _mouse_pos = pos;
}

bool MultiInput::GetMouseButton(int button) const {
  if (button != 0) return Input::GetMouseButton(button);
  return _mouse_btn0_state == 2 || _mouse_btn0_state == 3;
}

bool MultiInput::GetMouseButtonDown(int button) const {
  if (button != 0) return Input::GetMouseButtonDown(button);
  return _mouse_btn0_state == 2;
}

bool MultiInput::GetMouseButtonUp(int button) const {
  if (button != 0) return Input::GetMouseButtonUp(button);
  return _mouse_btn0_state == 1;
}

void MultiInput::Start() { _mouse_last = Input::mousePosition(); }

void MultiInput::Step() {
  Vec2 m = Input::mousePosition();
  if (_mouse_idle) {
    float d = (m - _mouse_last).Length();
    if (!std::isfinite(d)) {
      _mouse_last = m;
    } else if (d > kMouseWakeDistance) {
      // Small drift is not a hand on the mouse: only a real move leaves remote mode.
      _mouse_last = m;
      // Set before the event, because the hub's listener reads the mode back. The event fires on
      // both changes of mode.
      _mouse_idle = false;
      OnMouseIdle.Invoke();
    }
  }
  if (!_mouse_idle) {
    _mouse_last = m;
    _mouse_pos = m;
  }

  const bool went_down =
      Input::GetMouseButtonDown(0) || MultiInputHelper::GetKeyDown(MultiInputHelper::CONFIRM_KEYS);
  const bool held =
      went_down || Input::GetMouseButton(0) || MultiInputHelper::GetKey(MultiInputHelper::CONFIRM_KEYS);
  if (went_down && _mouse_btn0_state != 0) pending_press_ = true;
  switch (_mouse_btn0_state) {
    case 0:
      if (_mouse_btn0_enabled && (held || pending_press_)) _mouse_btn0_state = 2;
      // Cleared even while the button is disabled, so a press made then does not fire later.
      pending_press_ = false;
      break;
    case 2:
      // Moves on without looking at the key, so a one-frame tap still runs 2, 3, 1, 0 over four
      // frames.
      _mouse_btn0_state = 3;
      break;
    case 3:
      if (!held) {
        _mouse_btn0_state = 1;
        OnMouseBtn0Up.Invoke();
      }
      break;
    default:
      _mouse_btn0_state = 0;
      break;
  }
}

}  // namespace OTTUtils_1_0
