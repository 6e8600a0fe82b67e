#pragma once
// Keyboard, remote, game controller and mouse state, per frame. Devices (SDL, a scripted tour,
// a test) feed events into InputState at the start of each frame; code queries it with the
// platform's key codes. Mouse positions have their origin at the bottom-left, y up.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Math.h"

namespace platform {

class App;

// The platform key table: the numbers stored in key sets and compared by the input hub.
enum class KeyCode : int {
  None = 0,
  Backspace = 8,
  Tab = 9,
  LineFeed = 10,  // sent by some remotes for OK; has no key of its own on a keyboard
  Clear = 12,
  Return = 13,
  Pause = 19,
  Escape = 27,
  Space = 32,
  Alpha0 = 48, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
  A = 97, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Delete = 127,
  Keypad0 = 256, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadPeriod = 266,
  KeypadDivide = 267,
  KeypadMultiply = 268,
  KeypadMinus = 269,
  KeypadPlus = 270,
  KeypadEnter = 271,
  KeypadEquals = 272,
  UpArrow = 273,
  DownArrow = 274,
  RightArrow = 275,
  LeftArrow = 276,
  Insert = 277,
  Home = 278,
  End = 279,
  PageUp = 280,
  PageDown = 281,
  F1 = 282, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Menu = 319,
  Search = 340,  // a remote's search / voice key
  Mouse0 = 323,
  Mouse1 = 324,
  Mouse2 = 325,
  JoystickButton0 = 330, JoystickButton1, JoystickButton2, JoystickButton3,
  JoystickButton4, JoystickButton5, JoystickButton6, JoystickButton7,
};

// "Down", "Return", "Escape", "A", "KeypadEnter", "JoystickButton0", or a number ("10").
std::optional<KeyCode> KeyCodeFromName(std::string_view name);
std::string KeyName(KeyCode code);

// Whether a query counts a held arrow's repeats as going down again.
enum class KeyRepeats { Count, Ignore };

// A key pressed and released within one frame went down and was released in that frame, and is
// not held: readers that need a press to last (the emulated pointer's button) look at went-down
// as well as held.
//
// Held arrow keys repeat, as a TV's D-pad does: the first repeat 0.4 s after the press, then one
// every 0.12 s, each reported as the key going down again. Only the arrows repeat; OK, Back and
// every other key go down once however long they are held. Where the platform repeats a key
// itself, its repeats pace the key (never faster than the schedule above); where it does not,
// the repeats are made here from the frame time.
class InputState {
 public:
  static constexpr int kMouseButtons = 3;
  static constexpr double kRepeatDelay = 0.4;
  static constexpr double kRepeatInterval = 0.12;

  // Forget this frame's went-down and released sets; held keys stay held. `now`: the frame's
  // time in seconds, the clock of the repeats.
  void BeginFrame(double now = 0);
  // After every device has polled: the repeats due this frame of arrows the platform does not
  // repeat itself.
  void RepeatHeldKeys();

  void PressKey(KeyCode code);    // went down (ignored while already held)
  void RepeatKey(KeyCode code);   // the platform's own repeat of a held key
  void ReleaseKey(KeyCode code);  // released (ignored when not held)
  void SetMousePosition(Vec2 position);
  void PressMouseButton(int button);
  void ReleaseMouseButton(int button);

  static bool Repeats(KeyCode code);

  bool GetKeyDown(KeyCode code, KeyRepeats repeats = KeyRepeats::Count) const {
    return down_.count(code) > 0 || (repeats == KeyRepeats::Count && repeated_.count(code) > 0);
  }
  bool GetKeyUp(KeyCode code) const { return up_.count(code) > 0; }
  bool GetKey(KeyCode code) const { return held_.count(code) > 0; }
  bool anyKeyDown() const { return !down_.empty() || !repeated_.empty(); }
  bool anyKey() const { return !held_.empty(); }

  Vec2 mousePosition() const { return mouse_position_; }
  bool GetMouseButtonDown(int b) const { return Valid(b) && mouse_down_[b]; }
  bool GetMouseButtonUp(int b) const { return Valid(b) && mouse_up_[b]; }
  bool GetMouseButton(int b) const { return Valid(b) && mouse_held_[b]; }

 private:
  static bool Valid(int b) { return b >= 0 && b < kMouseButtons; }
  // One held arrow: when its next repeat is due, and whether the platform sends its repeats.
  struct Repeat {
    double next = 0;
    bool by_platform = false;
  };
  void AddRepeat(KeyCode code, Repeat& r);
  double now_ = 0;
  std::set<KeyCode> held_, down_, up_, repeated_;
  std::map<KeyCode, Repeat> repeats_;
  Vec2 mouse_position_;
  bool mouse_held_[kMouseButtons] = {}, mouse_down_[kMouseButtons] = {}, mouse_up_[kMouseButtons] = {};
};

// Something that reports input: polled once per frame, before any component runs.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual void Poll(InputState& state, const App& app) = 0;
};

// Input played from a script: tests and tours queue actions, each applied on a later frame.
// A press is down in one frame and up in the next; a tap is down and up within one frame, as a
// remote's quick press often arrives.
class ScriptedInput : public InputDevice {
 public:
  void Poll(InputState& state, const App& app) override;

  void Press(KeyCode code);                 // down next frame, up the frame after
  void Tap(KeyCode code);                   // down and up in the same frame, as a remote sends OK
  void Hold(KeyCode code, int frames);      // down next frame, up after `frames` frames
  void KeyDown(KeyCode code);               // down next frame, until KeyUp
  void KeyUp(KeyCode code);
  void MoveMouse(Vec2 position);
  void Click(Vec2 position, int button = 0);  // move and press next frame, release the frame after
  void MouseDown(int button);
  void MouseUp(int button);
  bool Idle() const { return steps_.empty(); }

 private:
  struct Action {
    enum class Kind { KeyDown, KeyUp, Move, MouseDown, MouseUp, Gap } kind;
    KeyCode key = KeyCode::None;
    Vec2 position{};
    int button = 0;
  };
  // One entry per future frame; each frame applies the actions of the first entry.
  std::deque<std::vector<Action>> steps_;
  void At(size_t frame_offset, Action action);
};

// Static queries over the running App's input, in the style the screens use.
class Input {
 public:
  static bool GetKeyDown(KeyCode code, KeyRepeats repeats = KeyRepeats::Count);
  static bool GetKeyUp(KeyCode code);
  static bool GetKey(KeyCode code);
  static bool anyKeyDown();
  static Vec2 mousePosition();
  static bool GetMouseButtonDown(int button);
  static bool GetMouseButtonUp(int button);
  static bool GetMouseButton(int button);
};

}  // namespace platform
