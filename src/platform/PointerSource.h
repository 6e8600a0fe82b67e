#pragma once
// PointerSource: where the UI input module reads the pointer — the real mouse by default, or a
// replacement (the remote's emulated pointer) installed by whoever takes over the pointer.
// Positions are screen pixels, origin bottom-left, y up.

#include "platform/Math.h"

namespace platform {

class PointerSource {
 public:
  virtual ~PointerSource() = default;
  virtual bool mousePresent() const { return true; }
  virtual Vec2 mousePosition() const = 0;
  virtual bool GetMouseButton(int button) const = 0;
  virtual bool GetMouseButtonDown(int button) const = 0;
  virtual bool GetMouseButtonUp(int button) const = 0;
};

// The App's real mouse.
class MousePointerSource : public PointerSource {
 public:
  Vec2 mousePosition() const override;
  bool GetMouseButton(int button) const override;
  bool GetMouseButtonDown(int button) const override;
  bool GetMouseButtonUp(int button) const override;
};

}  // namespace platform
