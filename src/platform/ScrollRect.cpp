#include "platform/ScrollRect.h"

#include <algorithm>

#include "platform/Node.h"

namespace platform {

Node* ScrollRect::View() const { return viewport ? viewport.get() : node(); }

Vec2 ScrollRect::Range() const {
  Node* c = content.get();
  Node* v = View();
  if (!c || !v) return {};
  Vec2 cs = c->RectSize(), vs = v->RectSize();
  return {std::max(0.0f, cs.x - vs.x), std::max(0.0f, cs.y - vs.y)};
}

Vec2 ScrollRect::Offset() const {
  Node* c = content.get();
  Node* v = View();
  if (!c || !v) return {};
  // Both rectangles in the viewport's space.
  Rect vr = v->LocalRect();
  Affine2D m = v->LocalToWorld().Inverse() * c->LocalToWorld();
  Rect cr = c->LocalRect();
  Vec2 bottom_left = m.Apply({cr.x, cr.y});
  Vec2 top_right = m.Apply({cr.x + cr.width, cr.y + cr.height});
  // x: content left before viewport left; y: content top beyond viewport top (lists scroll down).
  return {vr.x - bottom_left.x, top_right.y - (vr.y + vr.height)};
}

void ScrollRect::SetOffset(Vec2 offset) {
  Node* c = content.get();
  if (!c) return;
  Vec2 range = Range();
  offset.x = std::clamp(offset.x, 0.0f, range.x);
  offset.y = std::clamp(offset.y, 0.0f, range.y);
  Vec2 now = Offset();
  Vec2 pos = c->anchoredPosition();
  if (horizontal) pos.x -= offset.x - now.x;
  if (vertical) pos.y += offset.y - now.y;
  c->SetAnchoredPosition(pos);
}

Vec2 ScrollRect::normalizedPosition() const {
  Vec2 range = Range(), off = Offset();
  // y: 1 at the top (offset 0), as scroll views count it.
  return {range.x > 0 ? off.x / range.x : 0, range.y > 0 ? 1 - off.y / range.y : 1};
}

void ScrollRect::SetNormalizedPosition(Vec2 p) {
  Vec2 range = Range();
  SetOffset({std::clamp(p.x, 0.0f, 1.0f) * range.x, (1 - std::clamp(p.y, 0.0f, 1.0f)) * range.y});
}

void ScrollRect::ScrollBy(Vec2 delta) {
  Vec2 off = Offset();
  SetOffset({off.x - delta.x, off.y + delta.y});
}

void ScrollRect::LateUpdate() {
  // Keep content that code moved within bounds.
  if (content) SetOffset(Offset());
}

}  // namespace platform
