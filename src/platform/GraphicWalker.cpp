/*
 * Flattens the app's node trees into a sequence of visits. Walk gathers the topmost enabled
 * canvases from the persistent and scene roots, sorts them, then descends each with WalkNode,
 * which carries the accumulated transform and clip down by value, so a mask narrows its own
 * subtree and leaves siblings alone. Collect runs the same walk into a list.
 */
#include "platform/GraphicWalker.h"

#include <algorithm>

#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/Graphic.h"
#include "platform/Mask.h"
#include "platform/Node.h"

namespace platform {
namespace {

// A disabled canvas does not end the search, so an enabled one beneath it becomes a root itself.
void FindRootCanvases(Node& node, std::vector<Canvas*>& out) {
  if (!node.activeSelf()) return;
  for (auto* c : node.GetComponents<Canvas>())
    if (c->enabled() && c->IsAlive()) {
      out.push_back(c);
      return;  // nested canvases draw with their root
    }
  for (size_t i = 0; i < node.childCount(); ++i) FindRootCanvases(*node.GetChild(i), out);
}

void WalkNode(Node& node, const Affine2D& parentToScreen, std::optional<Rect> clip,
              const std::function<void(const GraphicVisit&)>& visit) {
  if (!node.activeSelf() || !node.IsAlive() || node.IsDestroyPending()) return;
  Affine2D toScreen = parentToScreen * node.LocalToParent();
  Mask* mask = nullptr;
  for (auto& c : node.components())
    if (auto* m = c->AsMask(); m && m->enabled() && m->IsAlive()) mask = m;
  for (auto& c : node.components()) {
    auto* g = c->AsGraphic();
    if (!g || !g->enabled() || !g->IsAlive()) continue;
    if (mask && !mask->showMaskGraphic) continue;
    visit({g, toScreen, clip});
  }
  // Narrowed only after this node's own graphics were visited: they keep the inherited clip, and
  // only children get the mask's.
  if (mask) {
    clip = GraphicWalker::Intersect(clip, GraphicWalker::ScreenBounds(node, toScreen));
    if (clip->width <= 0 || clip->height <= 0) return;
  }
  for (size_t i = 0; i < node.childCount(); ++i) WalkNode(*node.GetChild(i), toScreen, clip, visit);
}

}  // namespace

// All four corners are needed because a rotation can make any of them the extreme: a 10 by 10
// square turned 45 degrees gives bounds about 14.1 wide.
Rect GraphicWalker::ScreenBounds(const Node& node, const Affine2D& toScreen) {
  Rect r = node.LocalRect();
  Vec2 corners[4] = {toScreen.Apply({r.x, r.y}), toScreen.Apply({r.x + r.width, r.y}),
                     toScreen.Apply({r.x, r.y + r.height}), toScreen.Apply({r.x + r.width, r.y + r.height})};
  float x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (auto& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<Rect> GraphicWalker::Intersect(const std::optional<Rect>& a, const Rect& b) {
  if (!a) return b;
  float x0 = std::max(a->x, b.x), y0 = std::max(a->y, b.y);
  float x1 = std::min(a->x + a->width, b.x + b.width), y1 = std::min(a->y + a->height, b.y + b.height);
  // Spans 0..10 and 20..30 give x0 = 20 and x1 = 10; the negative width becomes 0, which makes
  // WalkNode skip the children.
  return Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

void GraphicWalker::Walk(App& app, const std::function<void(const GraphicVisit&)>& visit) {
  std::vector<Canvas*> canvases;
  FindRootCanvases(*app.persistentRoot(), canvases);
  FindRootCanvases(*app.sceneRoot(), canvases);
  std::stable_sort(canvases.begin(), canvases.end(),
                   [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  for (Canvas* canvas : canvases) {
    Node* node = canvas->node();
    // Only canvases whose whole chain is shown draw.
    if (!node->activeInHierarchy()) continue;
    Affine2D parentToScreen = canvas->WorldToScreen();
    // Stops at the parent because WalkNode multiplies in the canvas node's own LocalToParent;
    // starting from the node's LocalToWorld would apply it twice.
    if (node->parent()) parentToScreen = parentToScreen * node->parent()->LocalToWorld();
    WalkNode(*node, parentToScreen, std::nullopt, visit);
  }
}

// The visits hold raw Graphic pointers, so use the list only while those graphics exist.
std::vector<GraphicVisit> GraphicWalker::Collect(App& app) {
  std::vector<GraphicVisit> out;
  Walk(app, [&](const GraphicVisit& v) { out.push_back(v); });
  return out;
}

}  // namespace platform
