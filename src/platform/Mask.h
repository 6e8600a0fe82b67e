#pragma once
// Mask: clips the node's children to its rectangle (the screen-aligned bounds of it, so a
// rotated mask clips to its bounding box). The mask's own graphic is drawn only when
// showMaskGraphic is set.

#include "platform/Component.h"

namespace platform {

class Mask : public ComponentOf<Mask> {
 public:
  bool showMaskGraphic = true;

  std::string TypeName() const override { return "Mask"; }
  Mask* AsMask() final { return this; }

  BOOST_DESCRIBE_CLASS(Mask, (), (showMaskGraphic), (), ())
};

}  // namespace platform
