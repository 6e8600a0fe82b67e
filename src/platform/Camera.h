#pragma once
// Camera: an orthographic view of world space, for canvases that are not screen overlays and for
// nodes with no canvas above them. The camera's node position is the world point at the centre of
// the screen; orthographicSize is half the visible height in world units.

#include "platform/Component.h"
#include "platform/Math.h"

namespace platform {

class Camera : public ComponentOf<Camera> {
 public:
  float orthographicSize = 540;
  Color backgroundColor = Color::Black();
  // The first camera flagged main wins Camera::main().
  bool isMain = true;

  std::string TypeName() const override { return "Camera"; }
  // The main camera of the running App, or nullptr.
  static Camera* main();

  Vec3 WorldToScreenPoint(Vec3 world) const;
  Vec3 ScreenToWorldPoint(Vec3 screen) const;
  // World -> screen pixels as an affine map.
  Affine2D WorldToScreen() const;

  BOOST_DESCRIBE_CLASS(Camera, (), (orthographicSize, backgroundColor, isMain), (), ())
};

}  // namespace platform
