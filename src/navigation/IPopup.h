#pragma once
// IPopup: what a panel tells the popup stack — its priority, whether Back may close it, and
// what to do when it opens and closes.

#include <optional>
#include <string>

namespace OTTUtils_1_0 {

// Why a panel was closed: free text from whoever closed it, or none when Back closed it.
using PopupReason = std::optional<std::string>;

class IPopup {
 public:
  virtual ~IPopup() = default;
  // The panel is on the stack; called before its node is shown.
  virtual void OnShow() = 0;
  // The panel is off the stack and hidden.
  virtual void OnHide(const PopupReason& reason) = 0;
  virtual int GetPriority() = 0;
  virtual bool PreventBack() = 0;
};

}  // namespace OTTUtils_1_0
