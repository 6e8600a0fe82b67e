#include "platform/SdlInput.h"

#include <SDL.h>

namespace platform {

std::optional<KeyCode> SdlInput::MapKey(int k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (k - SDLK_F1));
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::Keypad1) + (k - SDLK_KP_1));
  switch (k) {
    case SDLK_RETURN: return KeyCode::Return;
    case SDLK_RETURN2: return KeyCode::Return;
    case SDLK_SELECT: return KeyCode::Return;  // D-pad centre of a remote
    case SDLK_KP_ENTER: return KeyCode::KeypadEnter;
    case SDLK_ESCAPE: return KeyCode::Escape;
    case SDLK_AC_BACK: return KeyCode::Escape;  // remote BACK
    case SDLK_BACKSPACE: return KeyCode::Backspace;
    case SDLK_TAB: return KeyCode::Tab;
    case SDLK_SPACE: return KeyCode::Space;
    case SDLK_DELETE: return KeyCode::Delete;
    case SDLK_CLEAR: return KeyCode::Clear;
    case SDLK_PAUSE: return KeyCode::Pause;
    case SDLK_UP: return KeyCode::UpArrow;
    case SDLK_DOWN: return KeyCode::DownArrow;
    case SDLK_LEFT: return KeyCode::LeftArrow;
    case SDLK_RIGHT: return KeyCode::RightArrow;
    case SDLK_INSERT: return KeyCode::Insert;
    case SDLK_HOME: return KeyCode::Home;
    case SDLK_END: return KeyCode::End;
    case SDLK_PAGEUP: return KeyCode::PageUp;
    case SDLK_PAGEDOWN: return KeyCode::PageDown;
    case SDLK_MENU: return KeyCode::Menu;
    case SDLK_AC_SEARCH: return KeyCode::Search;  // a remote's search / voice key
    case SDLK_APPLICATION: return KeyCode::Menu;
    case SDLK_KP_0: return KeyCode::Keypad0;
    case SDLK_KP_PERIOD: return KeyCode::KeypadPeriod;
    case SDLK_KP_DIVIDE: return KeyCode::KeypadDivide;
    case SDLK_KP_MULTIPLY: return KeyCode::KeypadMultiply;
    case SDLK_KP_MINUS: return KeyCode::KeypadMinus;
    case SDLK_KP_PLUS: return KeyCode::KeypadPlus;
    case SDLK_KP_EQUALS: return KeyCode::KeypadEquals;
    default: return std::nullopt;
  }
}

// Buttons reuse keyboard codes where they mean the same thing: the D-pad gives arrows, B and BACK
// both give Escape, and START gives Return, so code that reads keys needs no controller case.
std::optional<KeyCode> SdlInput::MapControllerButton(int b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return KeyCode::UpArrow;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return KeyCode::DownArrow;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return KeyCode::LeftArrow;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return KeyCode::RightArrow;
    case SDL_CONTROLLER_BUTTON_A: return KeyCode::JoystickButton0;
    case SDL_CONTROLLER_BUTTON_B: return KeyCode::Escape;
    case SDL_CONTROLLER_BUTTON_X: return KeyCode::JoystickButton2;
    case SDL_CONTROLLER_BUTTON_Y: return KeyCode::JoystickButton3;
    case SDL_CONTROLLER_BUTTON_BACK: return KeyCode::Escape;
    case SDL_CONTROLLER_BUTTON_START: return KeyCode::Return;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return KeyCode::PageUp;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return KeyCode::PageDown;
    default: return std::nullopt;
  }
}

void SdlInput::Poll(InputState& state, const App&) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: quit_ = true; break;
      case SDL_KEYDOWN:
        if (auto k = MapKey(e.key.keysym.sym)) {
          if (e.key.repeat) state.RepeatKey(*k);
          else state.PressKey(*k);
        }
        break;
      case SDL_KEYUP:
        if (auto k = MapKey(e.key.keysym.sym)) state.ReleaseKey(*k);
        break;
      case SDL_MOUSEMOTION:
        // The renderer's logical size has already scaled the event to logical pixels (y down).
        state.SetMousePosition({static_cast<float>(e.motion.x), logical_size_.y - static_cast<float>(e.motion.y)});
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
              : e.button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
        state.SetMousePosition({static_cast<float>(e.button.x), logical_size_.y - static_cast<float>(e.button.y)});
        if (b < 0) break;
        if (e.type == SDL_MOUSEBUTTONDOWN) state.PressMouseButton(b);
        else state.ReleaseMouseButton(b);
        break;
      }
      case SDL_CONTROLLERDEVICEADDED: SDL_GameControllerOpen(e.cdevice.which); break;
      case SDL_CONTROLLERBUTTONDOWN:
        if (auto k = MapControllerButton(e.cbutton.button)) state.PressKey(*k);
        break;
      case SDL_CONTROLLERBUTTONUP:
        if (auto k = MapControllerButton(e.cbutton.button)) state.ReleaseKey(*k);
        break;
      default: break;
    }
  }
}

}  // namespace platform
