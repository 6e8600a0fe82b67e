/*
 * Turns device events into per-frame key and mouse state and translates key codes to and from
 * names. A frame calls BeginFrame, lets the devices press and release, then calls RepeatHeldKeys;
 * queries read the resulting sets. Platform repeats and home-made ones share one schedule per held
 * arrow. A scripted device plays its queue into the same state, one step per poll, and the static
 * queries read the state of the current App.
 */
#include "platform/Input.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/App.h"

namespace platform {
namespace {

// Built once, on first use. Several names may share a code, and std::less<> lets find take a
// string_view without building a string.
const std::map<std::string, KeyCode, std::less<>>& NamedKeys() {
  static const std::map<std::string, KeyCode, std::less<>> names = [] {
    std::map<std::string, KeyCode, std::less<>> m = {
        {"Backspace", KeyCode::Backspace}, {"Tab", KeyCode::Tab},
        {"Return", KeyCode::Return},       {"Enter", KeyCode::Return},
        {"Escape", KeyCode::Escape},       {"Back", KeyCode::Escape},
        {"Space", KeyCode::Space},         {"Delete", KeyCode::Delete},
        {"KeypadEnter", KeyCode::KeypadEnter},
        {"Up", KeyCode::UpArrow},          {"UpArrow", KeyCode::UpArrow},
        {"Down", KeyCode::DownArrow},      {"DownArrow", KeyCode::DownArrow},
        {"Left", KeyCode::LeftArrow},      {"LeftArrow", KeyCode::LeftArrow},
        {"Right", KeyCode::RightArrow},    {"RightArrow", KeyCode::RightArrow},
        {"PageUp", KeyCode::PageUp},       {"PageDown", KeyCode::PageDown},
        {"Home", KeyCode::Home},           {"End", KeyCode::End},
        {"Menu", KeyCode::Menu},
        {"Search", KeyCode::Search},
    };
    // These loops rely on the enum numbering each group consecutively: 'C' is i = 2, so 97 + 2 =
    // 99.
    for (int i = 0; i < 26; ++i)
      m.emplace(std::string(1, static_cast<char>('A' + i)),
                static_cast<KeyCode>(static_cast<int>(KeyCode::A) + i));
    for (int i = 0; i < 10; ++i)
      m.emplace("Alpha" + std::to_string(i),
                static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + i));
    for (int i = 0; i < 8; ++i)
      m.emplace("JoystickButton" + std::to_string(i),
                static_cast<KeyCode>(static_cast<int>(KeyCode::JoystickButton0) + i));
    for (int i = 0; i < 12; ++i)
      m.emplace("F" + std::to_string(i + 1),
                static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + i));
    return m;
  }();
  return names;
}

}  // namespace

// Names match case-sensitively and win over numbers. A number must fill the whole text and lie in
// 1 to 511: "10" gives LineFeed, while "0", "512" and "10x" give nothing.
std::optional<KeyCode> KeyCodeFromName(std::string_view name) {
  auto it = NamedKeys().find(name);
  if (it != NamedKeys().end()) return it->second;
  int value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec == std::errc() && end == name.data() + name.size() && value > 0 && value < 512)
    return static_cast<KeyCode>(value);
  return std::nullopt;
}

std::string KeyName(KeyCode code) {
  // Prefer the long arrow names over their short aliases.
  for (auto& [name, c] : NamedKeys())
    if (c == code && name.size() > 2 && name != "Back" && name != "Enter" &&
        name != "Up" && name != "Down" && name != "Left" && name != "Right")
      return name;
  // Reached by names of one or two characters, such as "A" or "F1", which the first pass skips by
  // length.
  for (auto& [name, c] : NamedKeys())
    if (c == code) return name;
  return std::to_string(static_cast<int>(code));
}

void InputState::BeginFrame(double now) {
  // Set before the devices poll, because a press schedules its first repeat from this time.
  now_ = now;
  down_.clear();
  up_.clear();
  repeated_.clear();
  for (int b = 0; b < kMouseButtons; ++b) mouse_down_[b] = mouse_up_[b] = false;
}

bool InputState::Repeats(KeyCode code) {
  return code == KeyCode::UpArrow || code == KeyCode::DownArrow || code == KeyCode::LeftArrow ||
         code == KeyCode::RightArrow;
}

void InputState::PressKey(KeyCode code) {
  // A second press of a held key stops here, so it neither reports another went-down nor restarts
  // the repeat delay.
  if (!held_.insert(code).second) return;
  down_.insert(code);
  if (Repeats(code)) repeats_[code] = {now_ + kRepeatDelay, false};
}

void InputState::AddRepeat(KeyCode code, Repeat& r) {
  repeated_.insert(code);
  // With a repeat due at 10.40 and handled at 10.41, the next is due at 10.52, not 10.53. Handled
  // at 10.60, 10.52 has already passed, so the next is due at 10.72.
  r.next += kRepeatInterval;
  // The schedule keeps its beat (a platform repeat a little early does not pull the next one
  // forward); a long frame or a slow platform starts the interval again instead of catching up.
  if (r.next <= now_) r.next = now_ + kRepeatInterval;
}

void InputState::RepeatKey(KeyCode code) {
  auto it = repeats_.find(code);
  if (it == repeats_.end()) return;  // not a held arrow: OK and Back go down once
  Repeat& r = it->second;
  // From now on the platform's repeats pace this key and none are made here, so the two never
  // add up. Its own timing jitters by a frame, hence the quarter-interval allowance.
  r.by_platform = true;
  // The allowance is 0.03 s: a repeat due at 10.40 is taken from about 10.37 on. An earlier one is
  // dropped, yet it has already switched the key to the platform's pacing until release.
  if (now_ + kRepeatInterval / 4 < r.next) return;
  AddRepeat(code, r);
}

// Running this before the devices poll could add a repeat in the very frame where the platform's
// first one arrives.
void InputState::RepeatHeldKeys() {
  for (auto& [code, r] : repeats_)
    // The frame time is a sum of steps: allow for its rounding at the due time.
    if (!r.by_platform && now_ + 1e-6 >= r.next) AddRepeat(code, r);
}

void InputState::ReleaseKey(KeyCode code) {
  if (!held_.erase(code)) return;
  up_.insert(code);
  // Dropping the schedule gives the next press the full delay again and forgets who paced the last
  // one. down_ is left alone, so a quick tap still reads as went down.
  repeats_.erase(code);
}

void InputState::SetMousePosition(Vec2 position) { mouse_position_ = position; }

void InputState::PressMouseButton(int b) {
  if (!Valid(b) || mouse_held_[b]) return;
  mouse_held_[b] = true;
  mouse_down_[b] = true;
}

void InputState::ReleaseMouseButton(int b) {
  if (!Valid(b) || !mouse_held_[b]) return;
  mouse_held_[b] = false;
  mouse_up_[b] = true;
}

// The offset counts from the front of the queue, 0 being the next poll. Missing steps are filled
// with empty ones, and actions within a step run in the order they were added.
void ScriptedInput::At(size_t frame_offset, Action action) {
  while (steps_.size() <= frame_offset) steps_.emplace_back();
  steps_[frame_offset].push_back(action);
}

void ScriptedInput::Press(KeyCode code) { Hold(code, 1); }

void ScriptedInput::Tap(KeyCode code) {
  size_t start = steps_.size();
  At(start, {Action::Kind::KeyDown, code});
  // Must follow the press: a release applied first would be ignored and leave the key held.
  At(start, {Action::Kind::KeyUp, code});
}

void ScriptedInput::Hold(KeyCode code, int frames) {
  // Queued after everything already scripted, so consecutive presses are distinct taps.
  size_t start = steps_.size();
  At(start, {Action::Kind::KeyDown, code});
  // On an empty queue, 3 frames put the press in step 0 and the release in step 3, with two empty
  // steps between. The minimum of 1 keeps the release in a later frame even for 0 or a negative
  // count.
  At(start + std::max(frames, 1), {Action::Kind::KeyUp, code});
}

void ScriptedInput::KeyDown(KeyCode code) { At(steps_.size(), {Action::Kind::KeyDown, code}); }
void ScriptedInput::KeyUp(KeyCode code) { At(steps_.size(), {Action::Kind::KeyUp, code}); }
void ScriptedInput::MoveMouse(Vec2 p) { At(steps_.size(), {Action::Kind::Move, KeyCode::None, p}); }

void ScriptedInput::Click(Vec2 p, int button) {
  size_t start = steps_.size();
  // The move comes first, so the pointer is already at the target when the button goes down.
  At(start, {Action::Kind::Move, KeyCode::None, p});
  At(start, {Action::Kind::MouseDown, KeyCode::None, p, button});
  At(start + 1, {Action::Kind::MouseUp, KeyCode::None, p, button});
}

void ScriptedInput::MouseDown(int button) {
  At(steps_.size(), {Action::Kind::MouseDown, KeyCode::None, {}, button});
}
void ScriptedInput::MouseUp(int button) {
  At(steps_.size(), {Action::Kind::MouseUp, KeyCode::None, {}, button});
}

void ScriptedInput::Poll(InputState& state, const App&) {
  // An exhausted script changes nothing, so a key whose release was not queued stays held.
  if (steps_.empty()) return;
  auto actions = std::move(steps_.front());
  steps_.pop_front();
  for (const Action& a : actions) {
    switch (a.kind) {
      case Action::Kind::KeyDown: state.PressKey(a.key); break;
      case Action::Kind::KeyUp: state.ReleaseKey(a.key); break;
      case Action::Kind::Move: state.SetMousePosition(a.position); break;
      case Action::Kind::MouseDown: state.PressMouseButton(a.button); break;
      case Action::Kind::MouseUp: state.ReleaseMouseButton(a.button); break;
      case Action::Kind::Gap: break;
    }
  }
}

// Null while no App is current; the queries below then answer false, or a default position.
static const InputState* CurrentInput() {
  App* app = App::Current();
  return app ? &app->input() : nullptr;
}

bool Input::GetKeyDown(KeyCode c, KeyRepeats r) { auto* s = CurrentInput(); return s && s->GetKeyDown(c, r); }
bool Input::GetKeyUp(KeyCode c) { auto* s = CurrentInput(); return s && s->GetKeyUp(c); }
bool Input::GetKey(KeyCode c) { auto* s = CurrentInput(); return s && s->GetKey(c); }
bool Input::anyKeyDown() { auto* s = CurrentInput(); return s && s->anyKeyDown(); }
Vec2 Input::mousePosition() { auto* s = CurrentInput(); return s ? s->mousePosition() : Vec2{}; }
bool Input::GetMouseButtonDown(int b) { auto* s = CurrentInput(); return s && s->GetMouseButtonDown(b); }
bool Input::GetMouseButtonUp(int b) { auto* s = CurrentInput(); return s && s->GetMouseButtonUp(b); }
bool Input::GetMouseButton(int b) { auto* s = CurrentInput(); return s && s->GetMouseButton(b); }

}  // namespace platform
