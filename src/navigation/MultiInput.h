#pragma once
// MultiInput: the emulated pointer. The input hub installs it as the UI input module's pointer
// source, so the UI layer sees this object instead of the real mouse. It keeps two independent
// state machines: the mode (remote while the real mouse is idle, mouse once the mouse has moved
// more than 20 pixels) and the primary button (0 up, 2 went down, 3 held, 1 went up), which OK
// or the real button drive and which only the active navigator's cursor flag lets start.
// A press counts however short it was: OK or the button going down counts as held in that frame
// even if it was let go in the same frame, as a remote's quick press often is; a press that
// begins while the machine is still reporting the previous one starts as soon as it is back up.

#include "platform/Component.h"
#include "platform/Event.h"
#include "platform/PointerSource.h"

namespace OTTUtils_1_0 {

class MultiInput : public platform::ComponentOf<MultiInput>, public platform::PointerSource {
 public:
  // How far the real mouse must move from where remote mode began before it takes over.
  static constexpr float kMouseWakeDistance = 20;

  bool _mouse_idle = true;
  bool _mouse_btn0_enabled = true;
  platform::Event<> OnMouseIdle;
  platform::Event<> OnMouseBtn0Up;
  platform::Vec2 _mouse_last{0, 0};
  platform::Vec2 _mouse_pos{0, 0};
  int _mouse_btn0_state = 0;

  std::string TypeName() const override { return "MultiInputHelper.MultiInput"; }

  // by_user: the move answers a remote key, so remote mode comes back.
  void SetPos(platform::Vec2 pos, bool by_user);

  // What the UI input module reads.
  bool mousePresent() const override { return true; }
  platform::Vec2 mousePosition() const override { return _mouse_pos; }
  bool GetMouseButton(int button) const override;
  bool GetMouseButtonDown(int button) const override;
  bool GetMouseButtonUp(int button) const override;

  // One frame of both state machines; public so tests can drive it without a frame loop.
  void Step();

 protected:
  void Start() override;
  void Update() override { Step(); }

 private:
  bool pending_press_ = false;
};

}  // namespace OTTUtils_1_0
