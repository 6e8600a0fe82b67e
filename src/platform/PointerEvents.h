#pragma once
// The pointer events of the UI and the handler interfaces components implement to receive them.
// A handler is found on the hit node or the nearest node above it that has one.

#include "platform/Math.h"
#include "platform/Object.h"

namespace platform {

class Node;

struct PointerEventData {
  Vec2 position;
  int button = 0;
  Ref<Node> pointerEnter;  // the node under the pointer (the raycast hit)
  Ref<Node> pointerPress;  // the node that took the press
};

class IPointerEnterHandler {
 public:
  virtual ~IPointerEnterHandler() = default;
  virtual void OnPointerEnter(const PointerEventData& data) = 0;
};
class IPointerExitHandler {
 public:
  virtual ~IPointerExitHandler() = default;
  virtual void OnPointerExit(const PointerEventData& data) = 0;
};
class IPointerDownHandler {
 public:
  virtual ~IPointerDownHandler() = default;
  virtual void OnPointerDown(const PointerEventData& data) = 0;
};
class IPointerUpHandler {
 public:
  virtual ~IPointerUpHandler() = default;
  virtual void OnPointerUp(const PointerEventData& data) = 0;
};
class IPointerClickHandler {
 public:
  virtual ~IPointerClickHandler() = default;
  virtual void OnPointerClick(const PointerEventData& data) = 0;
};
// Return on the selected control, when the event system sends navigation events.
class ISubmitHandler {
 public:
  virtual ~ISubmitHandler() = default;
  virtual void OnSubmit() = 0;
};

}  // namespace platform
