#pragma once
// CursorNaviBase: the base of every navigator. It remembers the hub it is attached to, whether
// it is the hub's active entry and whether it wants the cursor shown; showing and hiding the
// cursor goes through the hub so the cursor always follows the top navigator.

#include "navigation/ICursorNavi.h"
#include "platform/Component.h"

namespace OTTUtils_1_0 {

class CursorNaviBase : public platform::Component, public ICursorNavi {
 public:
  platform::Ref<MultiInputHelper> _mih;
  bool _is_active = false;
  bool _is_visible = true;

  CursorNaviBase() = default;
  // A copy (a template instance) starts detached; only the cursor choice carries over.
  CursorNaviBase(const CursorNaviBase& other) : Component(other), _is_visible(other._is_visible) {}

  void OnAttach(MultiInputHelper* mih) override;
  void OnDetach() override;
  void SetActive(bool is_active) override;
  bool IsCursorVisible() override;
  virtual void ShowCursor();
  virtual void HideCursor(float delay);
  std::string NaviName() const override;

 protected:
  // The pattern of the grid and dynamic navigators: detach from the hub when destroyed.
  void DetachFromHub();
};

}  // namespace OTTUtils_1_0
