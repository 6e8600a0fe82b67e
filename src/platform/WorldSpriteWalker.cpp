/*
 * Collects the sprites of both node trees into one list, sorts it and hands each to the visitor
 * with its transform. The list is complete before the first visit.
 */
#include "platform/WorldSpriteWalker.h"

#include <algorithm>
#include <vector>

#include "platform/App.h"
#include "platform/Camera.h"
#include "platform/Canvas.h"
#include "platform/Node.h"
#include "platform/SpriteRenderer.h"

namespace platform {
namespace {

void Find(Node& node, std::vector<SpriteRenderer*>& out) {
  // Returning here also leaves out all the children, so one inactive node hides its whole subtree.
  if (!node.activeSelf() || !node.IsAlive() || node.IsDestroyPending()) return;
  for (auto* c : node.GetComponents<Canvas>())
    if (c->enabled() && c->IsAlive()) return;  // drawn with the canvas
  for (auto* r : node.GetComponents<SpriteRenderer>())
    if (r->enabled() && r->IsAlive() && r->sprite) out.push_back(r);
  for (size_t i = 0; i < node.childCount(); ++i) Find(*node.GetChild(i), out);
}

}  // namespace

void WorldSpriteWalker::Walk(App& app, const std::function<void(const GraphicVisit&)>& visit) {
  std::vector<SpriteRenderer*> found;
  Find(*app.persistentRoot(), found);
  Find(*app.sceneRoot(), found);
  if (found.empty()) return;
  const Camera* camera = Camera::main();
  if (!camera) return;
  // The sort must be stable: equal sortingOrder keeps the order in which Find met the nodes.
  std::stable_sort(found.begin(), found.end(),
                   [](SpriteRenderer* a, SpriteRenderer* b) { return a->sortingOrder < b->sortingOrder; });
  Affine2D world_to_screen = camera->WorldToScreen();
  // The right-hand transform applies first: node to world, then world to screen.
  for (SpriteRenderer* r : found) visit({r, world_to_screen * r->node()->LocalToWorld(), std::nullopt});
}

}  // namespace platform
