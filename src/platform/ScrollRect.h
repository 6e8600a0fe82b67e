#pragma once
// ScrollRect: a scroll view — a viewport (usually masked) and a content node moved inside it.
// The content is kept within the viewport's bounds on the axes that scroll; normalizedPosition is
// (0,0) at the left/bottom end and (1,1) at the right/top end.

#include "platform/Component.h"
#include "platform/Math.h"

namespace platform {

class ScrollRect : public ComponentOf<ScrollRect> {
 public:
  Ref<Node> content;
  // Null: the scroll view's own node.
  Ref<Node> viewport;
  bool horizontal = true;
  bool vertical = true;

  std::string TypeName() const override { return "ScrollRect"; }
  Vec2 normalizedPosition() const;
  void SetNormalizedPosition(Vec2 position);
  // Moves the content by a screen-space delta, clamped.
  void ScrollBy(Vec2 delta);

  BOOST_DESCRIBE_CLASS(ScrollRect, (), (content, viewport, horizontal, vertical), (), ())

 protected:
  void LateUpdate() override;

 private:
  Node* View() const;
  // How far the content can move on each axis (content size - viewport size, at least 0).
  Vec2 Range() const;
  // Content offset: how far its left/bottom edge lies before the viewport's left/bottom edge.
  Vec2 Offset() const;
  void SetOffset(Vec2 offset);
};

}  // namespace platform
