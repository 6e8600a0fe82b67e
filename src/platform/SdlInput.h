#pragma once
// SdlInput: the keyboard, mouse, game controllers and TV remote, read from SDL's event queue
// once per frame and mapped into the platform key table. A remote's D-pad arrives as arrow keys,
// its centre (SELECT) and ENTER as Return, BACK (AC_BACK) as Escape. The keyboard's own key
// repeats are passed on as repeats (InputState keeps those of the arrows only); game controllers
// send none, so InputState makes their D-pad's from the time the button is held.

#include <optional>

#include "platform/Input.h"

namespace platform {

class SdlInput : public InputDevice {
 public:
  explicit SdlInput(Vec2 logical_size) : logical_size_(logical_size) {}
  void Poll(InputState& state, const App& app) override;
  // The window was closed.
  bool quitRequested() const { return quit_; }

  // The platform key for an SDL key code, if the table has one.
  static std::optional<KeyCode> MapKey(int sdl_keycode);
  // The platform key for an SDL game-controller button.
  static std::optional<KeyCode> MapControllerButton(int sdl_button);

 private:
  Vec2 logical_size_;
  bool quit_ = false;
};

}  // namespace platform
