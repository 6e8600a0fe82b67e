#pragma once
// ICursorNavi: what the input hub expects of a navigator — a component that owns the remote's
// focus for one region of the screen while it is the top entry of the hub's stack.

#include <string>

namespace OTTUtils_1_0 {

class MultiInputHelper;

class ICursorNavi {
 public:
  virtual ~ICursorNavi() = default;
  virtual void OnAttach(MultiInputHelper* mih) = 0;
  virtual void OnDetach() = 0;
  // Called on every change of the hub's stack, for every entry: true only for the top one.
  virtual void SetActive(bool is_active) = 0;
  // Whether the cursor is shown while this navigator is on top; also whether OK may press.
  virtual bool IsCursorVisible() = 0;
  // For the hub's log lines.
  virtual std::string NaviName() const = 0;
};

}  // namespace OTTUtils_1_0
