#pragma once
// PopupManager: the stack of open panels. Panels are kept in priority order (ties in the order
// they were shown); each panel's navigator goes to the input hub with the panel's priority, so
// the top panel owns the remote's focus. Back, on release, closes the top panel unless the panel
// forbids it or the scene has installed its own Back handler (_cb_back).

#include <functional>
#include <string>
#include <vector>

#include "navigation/ICursorNavi.h"
#include "navigation/IPopup.h"
#include "platform/Component.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class PopupManager : public platform::ComponentOf<PopupManager> {
 public:
  struct PopupItem {
    platform::Ref<platform::Node> trans;
    ICursorNavi* navi = nullptr;
    platform::Ref<platform::Object> navi_alive;
    IPopup* popup = nullptr;
    platform::Ref<platform::Object> popup_alive;
    int priority = 0;
    int index = 0;
  };

  std::vector<PopupItem> _popup_stack;
  std::function<void()> _cb_back;

  PopupManager() = default;
  // A copy starts with no open panels and no Back handler.
  PopupManager(const PopupManager& other) : ComponentOf(other) {}
  std::string TypeName() const override { return "PopupManager"; }

  // The registered stack, reached through the service registry; null if there is none.
  static PopupManager* GetInstance();
  static int GetCount();
  static void ShowPopup(platform::Node* trans);
  static void HidePopup(const PopupReason& reason);
  static void HidePopup(platform::Node* trans, const PopupReason& reason);
  static bool CanHide(bool is_back);

  int _GetCount() const { return static_cast<int>(_popup_stack.size()); }
  void _ShowPopup(platform::Node* trans);
  void _HidePopup(const PopupReason& reason);
  void _HidePopup(platform::Node* trans, const PopupReason& reason);
  bool _CanHide(bool is_back) const;
  void DefaultBack();
  void OnBackKey();

  // The top panel's node, or null.
  platform::Node* Top() const;

  BOOST_DESCRIBE_CLASS(PopupManager, (), (), (), ())

 protected:
  void Update() override;

 private:
  void Close(PopupItem entry, const PopupReason& reason);
};

}  // namespace OTTUtils_1_0
