/*
 * Finds the main camera and converts between world and screen coordinates through one affine map,
 * which ScreenToWorldPoint inverts.
 */
#include "platform/Camera.h"

#include "platform/App.h"
#include "platform/Node.h"

namespace platform {

Camera* Camera::main() {
  App* app = App::Current();
  if (!app) return nullptr;
  Camera* found = nullptr;
  auto look = [&](Node& n) {
    if (found || !n.activeSelf()) return;
    for (auto* c : n.GetComponents<Camera>())
      if (!found && c->isMain && c->isActiveAndEnabled()) found = c;
  };
  // Persistent nodes are searched first, so a main camera there wins over one in the scene.
  app->persistentRoot()->Walk(look);
  if (!found) app->sceneRoot()->Walk(look);
  return found;
}

Affine2D Camera::WorldToScreen() const {
  App* app = App::Current();
  Vec2 screen = app ? app->screenSize() : Vec2{1920, 1080};
  // Pixels per world unit: a 1080-high screen with size 540 gives 1, with size 270 gives 2.
  float scale = orthographicSize > 0 ? screen.y / (2 * orthographicSize) : 1;
  Vec3 centre = node() ? node()->WorldPosition() : Vec3{};
  // With scale 1, width 1920 and centre.x 100 the offset is 860, so world x 100 lands on 960.
  return {scale, 0, screen.x / 2 - centre.x * scale, 0, scale, screen.y / 2 - centre.y * scale};
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const {
  Vec2 p = WorldToScreen().Apply(world.xy());
  return {p.x, p.y, world.z};
}

Vec3 Camera::ScreenToWorldPoint(Vec3 screen) const {
  Vec2 p = WorldToScreen().Inverse().Apply(screen.xy());
  return {p.x, p.y, screen.z};
}

}  // namespace platform
