#pragma once
// Canvas: the root of a drawn UI tree. Screen-space-overlay canvases (the usual case) draw their
// nodes' world coordinates as screen pixels; camera and world-space canvases are projected
// through their camera (or the main camera). Root canvases draw in sortingOrder, then tree order.

#include "platform/Camera.h"
#include "platform/Component.h"
#include "platform/Math.h"

namespace platform {

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };
BOOST_DESCRIBE_ENUM(RenderMode, ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace)

class Canvas : public ComponentOf<Canvas> {
 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  int sortingOrder = 0;
  Ref<Camera> worldCamera;

  std::string TypeName() const override { return "Canvas"; }
  // The screen area the canvas draws into, in pixels.
  Rect pixelRect() const;
  // World -> screen pixels for the nodes of this canvas.
  Affine2D WorldToScreen() const;

  BOOST_DESCRIBE_CLASS(Canvas, (), (renderMode, sortingOrder, worldCamera), (), ())
};

}  // namespace platform
