/*
 * Keeps the stack of navigators that compete for the remote and puts the emulated pointer in the
 * real mouse's place for the UI. Attaching or detaching sorts the stack again, tells the live
 * entries which one is on top, and then sets the cursor and the button flag from that top entry.
 * Focus moves come in through SetPos, which updates pointer and cursor node together. Awake has to
 * find or add the pointer before OnEnable hands it to the input module.
 */
#include "navigation/MultiInputHelper.h"

#include <algorithm>
#include <sstream>

#include "navigation/Cursor.h"
#include "platform/App.h"
#include "platform/AudioSource.h"
#include "platform/Camera.h"
#include "platform/Canvas.h"
#include "platform/Log.h"

namespace OTTUtils_1_0 {

using platform::KeyCode;
using platform::Log;
using platform::Node;
using platform::Ref;
using platform::Vec2;
using platform::Vec3;

const KeySet MultiInputHelper::CONFIRM_KEYS = {KeyCode::Return, KeyCode::KeypadEnter, KeyCode::JoystickButton0,
                                               KeyCode::LineFeed};
const KeySet MultiInputHelper::CANCEL_KEYS = {KeyCode::Escape, KeyCode::Backspace};
const KeySet MultiInputHelper::BACK_KEYS = {KeyCode::Escape, KeyCode::Backspace};
// Holds Up as well as Left, as NEXT_KEYS holds Down and Right. Code that tells four directions
// apart must test UP_KEYS and DOWN_KEYS first, as DynamicNavi::HandleKeys does.
const KeySet MultiInputHelper::PREV_KEYS = {KeyCode::UpArrow, KeyCode::LeftArrow, KeyCode::W, KeyCode::A,
                                            KeyCode::PageUp};
const KeySet MultiInputHelper::NEXT_KEYS = {KeyCode::DownArrow, KeyCode::RightArrow, KeyCode::S, KeyCode::D,
                                            KeyCode::PageDown};
const KeySet MultiInputHelper::UP_KEYS = {KeyCode::UpArrow, KeyCode::W};
const KeySet MultiInputHelper::DOWN_KEYS = {KeyCode::DownArrow, KeyCode::S};
const KeySet MultiInputHelper::LEFT_KEYS = {KeyCode::LeftArrow, KeyCode::A};
const KeySet MultiInputHelper::RIGHT_KEYS = {KeyCode::RightArrow, KeyCode::D};
const KeySet MultiInputHelper::VOICE_KEYS = {KeyCode::Search, KeyCode::M};

// The stack, the pointer and the saved input settings are not copied; the copy gets its own
// pointer in Awake.
MultiInputHelper::MultiInputHelper(const MultiInputHelper& other)
    : ComponentOf(other),
      _event_system(other._event_system),
      _base_input_module(other._base_input_module),
      _cursor(other._cursor) {}

bool MultiInputHelper::GetKeyDown(const KeySet& codes, platform::KeyRepeats repeats) {
  for (KeyCode k : codes)
    if (platform::Input::GetKeyDown(k, repeats)) return true;
  return false;
}

bool MultiInputHelper::GetKeyUp(const KeySet& codes) {
  for (KeyCode k : codes)
    if (platform::Input::GetKeyUp(k)) return true;
  return false;
}

bool MultiInputHelper::GetKey(const KeySet& codes) {
  for (KeyCode k : codes)
    if (platform::Input::GetKey(k)) return true;
  return false;
}

bool MultiInputHelper::GetArrayKeyDown() { return GetKeyDown(PREV_KEYS) || GetKeyDown(NEXT_KEYS); }

bool MultiInputHelper::GetAnyKeyDown() {
  return GetKeyDown(PREV_KEYS) || GetKeyDown(NEXT_KEYS) || GetKeyDown(CONFIRM_KEYS);
}

bool MultiInputHelper::GetBackKeyDown() { return GetKeyDown(BACK_KEYS); }

std::string MultiInputHelper::Describe(const NaviItem& item) {
  std::ostringstream s;
  s << (item.alive ? item.navi->NaviName() : std::string("(destroyed)")) << " priority " << item.priority;
  return s.str();
}

// A navigator is on the stack at most once: attaching it again changes its priority and place
// without a second OnAttach. Priority outranks index, which only orders equals: at priority 9,
// index 0 still ends above entries of priority 5. An index out of range puts the navigator above
// its equals.
void MultiInputHelper::AttachNavi(ICursorNavi* navi, int priority, int index) {
  if (!navi) return;
  auto it = std::find_if(_navi_stack.begin(), _navi_stack.end(), [&](const NaviItem& e) { return e.navi == navi; });
  if (it != _navi_stack.end()) {
    NaviItem entry = *it;
    Log::Info("AttachNavi(Adjust): " + navi->NaviName());
    entry.priority = priority;
    _navi_stack.erase(it);
    if (index < 0 || index >= static_cast<int>(_navi_stack.size())) _navi_stack.push_back(entry);
    else _navi_stack.insert(_navi_stack.begin() + index, entry);
    UpdateActiveNavi();
    return;
  }
  NaviItem entry;
  entry.navi = navi;
  // The interface carries no lifetime, so the entry watches the navigator as a platform::Object;
  // one that is not an Object would count as destroyed.
  entry.alive = Ref<platform::Object>(dynamic_cast<platform::Object*>(navi));
  entry.priority = priority;
  if (index < 0 || index >= static_cast<int>(_navi_stack.size())) {
    _navi_stack.push_back(entry);
    Log::Info("AttachNavi(Append): " + navi->NaviName());
  } else {
    _navi_stack.insert(_navi_stack.begin() + index, entry);
    Log::Info("AttachNavi(" + std::to_string(index) + "): " + navi->NaviName());
  }
  navi->OnAttach(this);
  UpdateActiveNavi();
}

// The entry leaves the stack before OnDetach runs, so a nested detach finds nothing and returns.
// The navigator gets no SetActive(false) from here; OnDetach is its notice.
void MultiInputHelper::DetachNavi(ICursorNavi* navi) {
  auto it = std::find_if(_navi_stack.begin(), _navi_stack.end(), [&](const NaviItem& e) { return e.navi == navi; });
  if (it == _navi_stack.end()) return;
  Log::Info("DetachNavi(" + std::to_string(it - _navi_stack.begin()) + "): " + Describe(*it));
  bool alive = static_cast<bool>(it->alive);
  _navi_stack.erase(it);
  if (alive) navi->OnDetach();
  UpdateActiveNavi();
}

void MultiInputHelper::UpdateActiveNavi() {
  // A navigator destroyed without detaching itself must not be called through.
  std::erase_if(_navi_stack, [](const NaviItem& e) { return !e.alive; });
  Log::Info("UpdateActiveNavi: " + std::to_string(_navi_stack.size()));
  // std::sort is not stable, so the present places are recorded to break ties. With A at 0, B at 5
  // and C appended at 0, the order becomes A, C, B and B stays on top.
  for (size_t i = 0; i < _navi_stack.size(); ++i) _navi_stack[i].index = static_cast<int>(i);
  std::sort(_navi_stack.begin(), _navi_stack.end(), [](const NaviItem& a, const NaviItem& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.index < b.index;
  });
  // Calls may reach back into the hub; walk a copy.
  auto stack = _navi_stack;
  // The top entry comes last, so the others are switched off before it is switched on. Each entry
  // is checked again because an earlier call may have destroyed it.
  for (size_t i = 0; i < stack.size(); ++i)
    if (stack[i].alive) stack[i].navi->SetActive(i + 1 == stack.size());
  SyncCursor(0);
}

ICursorNavi* MultiInputHelper::TopNavi() const {
  for (auto it = _navi_stack.rbegin(); it != _navi_stack.rend(); ++it)
    if (it->alive) return it->navi;
  return nullptr;
}

// A delay holds back only the cursor node; the button flag changes at once. With no navigator the
// flag goes off, which stops new presses from the real mouse as well as from OK.
void MultiInputHelper::SyncCursor(float delay) {
  ICursorNavi* top = _navi_stack.empty() ? nullptr : TopNavi();
  if (!top) {
    if (_multi_input) _multi_input->_mouse_btn0_enabled = false;
    if (_cursor) _cursor->SetActive(false);
    return;
  }
  bool visible = top->IsCursorVisible();
  if (_multi_input) _multi_input->_mouse_btn0_enabled = visible;
  if (delay != 0) {
    // The top navigator is looked up again when the delay is over.
    Ref<MultiInputHelper> self(this);
    Delayed([self] {
      if (self) self->SyncCursor(0);
    }, delay);
    return;
  }
  if (!_cursor) return;
  if (IsMouseIdle()) _cursor->SetActive(visible);
  else _cursor->SetActive(false);
}

namespace {
// Both parameters are taken by value so that the coroutine owns them after the caller has
// returned.
platform::Routine DelayedRoutine(std::function<void()> cb, float time) {
  co_await platform::WaitSeconds(time);
  if (cb) cb();
}
}  // namespace

void MultiInputHelper::Delayed(std::function<void()> cb, float time) {
  StartRoutine(DelayedRoutine(std::move(cb), time));
}

// On an overlay canvas world coordinates already are screen pixels; anything else is projected
// through the main camera. A null node gives the origin.
Vec3 MultiInputHelper::GetScreenPos(Node* t) {
  if (!t) return {};
  Vec3 world = t->WorldPosition();
  auto* canvas = t->GetComponentInParent<platform::Canvas>();
  if (canvas && canvas->renderMode == platform::RenderMode::ScreenSpaceOverlay) return world;
  if (platform::Camera* camera = platform::Camera::main()) return camera->WorldToScreenPoint(world);
  // No camera to project through: the world position is the best answer there is.
  return world;
}

void MultiInputHelper::PlaceCursor(Vec2 pos) {
  Node* cursor = _cursor.get();
  if (!cursor) return;
  Vec2 local = cursor->parent() ? cursor->parent()->InverseTransformPoint(pos) : pos;
  cursor->SetLocalPosition({local.x, local.y, 0});
}

void MultiInputHelper::SetPos(Vec2 pos, bool by_user) {
  // Goes first: a user move that ends mouse mode runs SyncCursor through the event, so the sound
  // check below sees the cursor's new visibility.
  if (_multi_input) _multi_input->SetPos(pos, by_user);
  PlaceCursor(pos);
  if (by_user && _cursor && _cursor->activeSelf())
    if (auto* sound = _cursor->GetComponent<platform::AudioSource>()) sound->PlayOneShot(sound->clip);
}

void MultiInputHelper::SetPos(Node* t, bool by_user) {
  if (!t) return;
  SetPos(GetScreenPos(t).xy(), by_user);
}

Vec2 MultiInputHelper::GetPos() const { return _multi_input ? _multi_input->_mouse_pos : Vec2{}; }

bool MultiInputHelper::IsMouseIdle() const { return _multi_input ? _multi_input->_mouse_idle : true; }

void MultiInputHelper::Awake() {
  auto* mi = GetComponent<MultiInput>();
  if (!mi) mi = node()->AddComponent<MultiInput>();
  _multi_input = mi;
  Ref<MultiInputHelper> self(this);
  mi->OnMouseIdle.AddListener([self] {
    if (self) self->SyncCursor(0);
  });
  mi->OnMouseBtn0Up.AddListener([self] {
    // Real mouse clicks raise this event too, but the cursor is hidden in mouse mode, so they
    // leave no effect.
    if (!self || !self->_cursor || !self->_cursor->activeSelf()) return;
    if (auto* cursor = self->_cursor->GetComponent<Cursor>()) cursor->ShowClick();
  });
}

void MultiInputHelper::OnEnable() {
  // Navigation events are turned off so that the UI's own selection does not answer the same arrow
  // keys as the navigators.
  if (_event_system) {
    _bak_sendNavigationEvents = _event_system->sendNavigationEvents;
    _event_system->sendNavigationEvents = false;
  }
  if (_base_input_module) {
    _bak_inputOverride = _base_input_module->inputOverride;
    _base_input_module->inputOverride = Ref<platform::PointerSource>(_multi_input.get());
  }
  taken_over_ = true;
  UpdateActiveNavi();
}

void MultiInputHelper::OnDisable() {
  // Without a takeover there are no saved settings, and restoring would overwrite the modules' own
  // values.
  if (!taken_over_) return;
  taken_over_ = false;
  if (_event_system) _event_system->sendNavigationEvents = _bak_sendNavigationEvents;
  if (_base_input_module) _base_input_module->inputOverride = _bak_inputOverride;
}

void MultiInputHelper::Update() {
  // Converted again each frame, so the cursor stays on the pointer even when its parent moves or
  // scales.
  if (_cursor && _cursor->activeSelf() && _multi_input) PlaceCursor(_multi_input->_mouse_pos);
}

}  // namespace OTTUtils_1_0
