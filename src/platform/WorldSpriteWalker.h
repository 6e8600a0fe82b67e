#pragma once
// WorldSpriteWalker: visits the sprite renderers drawn in world space — those with no canvas
// above them — with their node-to-screen transform through the main camera, in draw order:
// sortingOrder, then tree order (persistent nodes first). With no camera nothing is drawn.

#include <functional>

#include "platform/GraphicWalker.h"

namespace platform {

class App;

class WorldSpriteWalker {
 public:
  static void Walk(App& app, const std::function<void(const GraphicVisit&)>& visit);
};

}  // namespace platform
