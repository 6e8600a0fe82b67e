#pragma once
// MultiInputHelper: the one input hub. It names the keys of each remote action and answers key
// queries over them; keeps the stack of attached navigators and makes the top one active; takes
// over the UI event system (its own key navigation off, its pointer read from the emulated
// pointer); and keeps the on-screen cursor on the emulated pointer, shown only in remote mode
// and only while the active navigator wants it.

#include <functional>
#include <string>
#include <vector>

#include "navigation/ICursorNavi.h"
#include "navigation/MultiInput.h"
#include "platform/Component.h"
#include "platform/EventSystem.h"
#include "platform/Input.h"
#include "platform/InputModule.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

using KeySet = std::vector<platform::KeyCode>;

class MultiInputHelper : public platform::ComponentOf<MultiInputHelper> {
 public:
  using MultiInput = OTTUtils_1_0::MultiInput;

  // Key sets, each in the order it is queried.
  static const KeySet CONFIRM_KEYS;
  static const KeySet CANCEL_KEYS;
  static const KeySet BACK_KEYS;
  static const KeySet PREV_KEYS;
  static const KeySet NEXT_KEYS;
  static const KeySet UP_KEYS;
  static const KeySet DOWN_KEYS;
  static const KeySet LEFT_KEYS;
  static const KeySet RIGHT_KEYS;
  // The remote's voice key (its search key) and M on a keyboard: the reading screen listens.
  static const KeySet VOICE_KEYS;

  struct NaviItem {
    ICursorNavi* navi = nullptr;
    platform::Ref<platform::Object> alive;  // the navigator's component, for liveness
    int priority = 0;
    int index = 0;
  };

  platform::Ref<platform::EventSystem> _event_system;
  platform::Ref<platform::InputModule> _base_input_module;
  platform::Ref<platform::Node> _cursor;
  platform::Ref<MultiInput> _multi_input;
  bool _bak_sendNavigationEvents = true;
  platform::Ref<platform::PointerSource> _bak_inputOverride;
  std::vector<NaviItem> _navi_stack;

  MultiInputHelper() = default;
  // A copy (template instance) gets its own emulated pointer and an empty stack.
  MultiInputHelper(const MultiInputHelper& other);
  std::string TypeName() const override { return "MultiInputHelper"; }

  // --- key queries over this frame's keyboard state ---
  // A held arrow's repeats go down again unless `repeats` is Ignore (keys that switch a state
  // rather than move).
  static bool GetKeyDown(const KeySet& codes, platform::KeyRepeats repeats = platform::KeyRepeats::Count);
  static bool GetKeyUp(const KeySet& codes);
  static bool GetKey(const KeySet& codes);
  static bool GetArrayKeyDown();
  static bool GetAnyKeyDown();
  static bool GetBackKeyDown();

  // --- navigator stack ---
  void AttachNavi(ICursorNavi* navi, int priority, int index = -1);
  void DetachNavi(ICursorNavi* navi);
  void UpdateActiveNavi();
  // The active navigator, or null with an empty stack.
  ICursorNavi* TopNavi() const;

  // --- pointer and cursor ---
  void SetPos(platform::Vec2 pos, bool by_user);
  void SetPos(platform::Node* t, bool by_user);
  platform::Vec2 GetPos() const;
  bool IsMouseIdle() const;
  static platform::Vec3 GetScreenPos(platform::Node* t);
  void SyncCursor(float delay);
  void Delayed(std::function<void()> cb, float time);

  BOOST_DESCRIBE_CLASS(MultiInputHelper, (), (_event_system, _base_input_module, _cursor), (), ())

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  static std::string Describe(const NaviItem& item);
  void PlaceCursor(platform::Vec2 pos);
  bool taken_over_ = false;
};

}  // namespace OTTUtils_1_0
