/*
 * Canvases cover the whole screen; non-overlay ones map through their own camera, else the main
 * one, else a default Affine2D.
 */
#include "platform/Canvas.h"

#include "platform/App.h"

namespace platform {

Rect Canvas::pixelRect() const {
  App* app = App::Current();
  Vec2 s = app ? app->screenSize() : Vec2{1920, 1080};
  return {0, 0, s.x, s.y};
}

Affine2D Canvas::WorldToScreen() const {
  if (renderMode == RenderMode::ScreenSpaceOverlay) return {};
  const Camera* camera = worldCamera.get();
  if (!camera) camera = Camera::main();
  return camera ? camera->WorldToScreen() : Affine2D{};
}

}  // namespace platform
