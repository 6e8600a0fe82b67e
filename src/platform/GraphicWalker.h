#pragma once
// GraphicWalker: visits the drawn graphics of an App in draw order — root canvases by
// sortingOrder (then tree order, persistent nodes first), and within a canvas pre-order tree
// order — with each graphic's node-to-screen transform and the clip its masks impose. The
// renderer draws in this order and the pointer raycast reads it backwards, so what is on top is
// what gets hit.

#include <functional>
#include <optional>
#include <vector>

#include "platform/Math.h"

namespace platform {

class App;
class Canvas;
class Graphic;
class Node;

struct GraphicVisit {
  Graphic* graphic;
  Affine2D toScreen;           // node local -> screen pixels (y up)
  std::optional<Rect> clip;    // screen rectangle the graphic is clipped to
};

class GraphicWalker {
 public:
  static void Walk(App& app, const std::function<void(const GraphicVisit&)>& visit);
  static std::vector<GraphicVisit> Collect(App& app);
  // Screen-aligned bounds of a node's rectangle under a transform.
  static Rect ScreenBounds(const Node& node, const Affine2D& toScreen);
  static std::optional<Rect> Intersect(const std::optional<Rect>& a, const Rect& b);
};

}  // namespace platform
