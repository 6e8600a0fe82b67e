#pragma once
// Graphic: the base of everything drawn — images, raw images, text. It carries the tint colour,
// whether the pointer can hit it (raycastTarget) and a state tint that buttons set for their
// highlighted/pressed/disabled looks, kept apart from `color` so code that paints an image does
// not fight with the button over the same field.

#include <boost/describe.hpp>

#include "platform/Component.h"
#include "platform/DrawContext.h"
#include "platform/Math.h"

namespace platform {

class Graphic : public Component {
 public:
  Color color = Color::White();
  bool raycastTarget = true;
  // Multiplied into `color` when drawn; owned by a button's colour transition.
  Color stateTint = Color::White();

  std::string TypeName() const override { return "Graphic"; }
  Graphic* AsGraphic() final { return this; }
  Color EffectiveColor() const {
    return {color.r * stateTint.r, color.g * stateTint.g, color.b * stateTint.b, color.a * stateTint.a};
  }
  virtual void Draw(DrawContext& context) = 0;
  // Whether a point in the node's local space lies on the graphic.
  virtual bool HitTest(Vec2 local) const;
  // Whether it puts any pixel on screen: not when fully transparent, nor when it has nothing to
  // draw yet (a raw image whose picture has not come).
  virtual bool Drawn() const { return color.a > 0; }

  BOOST_DESCRIBE_CLASS(Graphic, (), (color, raycastTarget), (), ())
};

}  // namespace platform
