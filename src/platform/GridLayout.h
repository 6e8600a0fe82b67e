#pragma once
// GridLayout: places the shown children of its node in a grid from the top-left corner, row by
// row — the card grids whose cards code creates at run time. Children are placed each frame, so
// cards added or removed are laid out without anyone asking.

#include "platform/Component.h"
#include "platform/Math.h"

namespace platform {

class GridLayout : public ComponentOf<GridLayout> {
 public:
  Vec2 cellSize{100, 100};
  Vec2 spacing{0, 0};
  int columns = 1;
  Vec2 padding{0, 0};  // left, top

  std::string TypeName() const override { return "GridLayout"; }
  // Places the children now; Update calls it every frame.
  void Layout();

  BOOST_DESCRIBE_CLASS(GridLayout, (), (cellSize, spacing, columns, padding), (), ())

 protected:
  void OnEnable() override { Layout(); }
  void Update() override { Layout(); }
  // Again after every update: cards made in another component's update (or its routines) are
  // in place in the frame they appear, not drawn for a frame all in one spot.
  void LateUpdate() override { Layout(); }
};

}  // namespace platform
