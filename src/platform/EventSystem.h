#pragma once
// EventSystem: the single UI event dispatcher. Once per frame, after every component's Update (so
// a pointer source has settled its state for the frame), it raycasts the pointer of its node's
// InputModule over the drawn graphics, top-most first, and delivers:
//   enter/exit to the handlers on the chain of nodes from the hit upwards, as it changes;
//   down to the nearest down (or click) handler above the hit; up to the node that took the press;
//   click when the press is released over the same click handler.
// With sendNavigationEvents on it also moves the selection between buttons with the arrow keys
// and submits the selected one with Return; the remote's own navigation switches this off.

#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/Component.h"
#include "platform/PointerEvents.h"

namespace platform {

class Graphic;
class InputModule;

struct RaycastResult {
  Graphic* graphic;
  Node* node;
};

class EventSystem : public ComponentOf<EventSystem> {
 public:
  bool sendNavigationEvents = true;
  Ref<Node> firstSelected;

  EventSystem() = default;
  EventSystem(const EventSystem& other);
  std::string TypeName() const override { return "EventSystem"; }
  static EventSystem* current();

  // Graphics under a screen point, top-most first.
  std::vector<RaycastResult> RaycastAll(Vec2 screen_point) const;
  Node* currentSelectedGameObject() const { return selected_.get(); }
  void SetSelectedGameObject(Node* node) { selected_ = node; }
  Node* hovered() const { return hovered_.empty() ? nullptr : hovered_.front().get(); }
  // The control the pointer is on: the nearest click handler above the hovered node. With the
  // remote, the navigators keep the emulated pointer on their focused item, so this is the
  // element that has the remote's focus.
  Node* focusedElement() const { return FindHandler<IPointerClickHandler>(hovered()); }
  // Whether `node`'s own graphics (or, for a node without one, those of its subtree) are drawn
  // in full inside the screen and the masks above them, and the top-most graphic drawn at their
  // centre belongs to its subtree (a transparent graphic, or one the pointer passes through, covers
  // nothing). "" when so, else why. A panel whose content scrolls inside a mask is shown even
  // though parts of it are clipped: with Clipping::Allowed only what the masks let through counts.
  enum class Clipping { NotAllowed, Allowed };
  static std::string WhyNotVisible(Node& node, Clipping clipping = Clipping::NotAllowed);
  // What is drawn over `node`: the first graphic outside its subtree, drawn after one of the
  // subtree's graphics, whose rectangle overlaps that graphic's, pointer-transparent ones
  // included (the cursor, the focus frame, a notice). "" when nothing is; why when the node
  // itself is hidden or draws nothing.
  static std::string WhatIsDrawnOver(Node& node);
  // One frame of event processing; run by the frame hook, callable by tests.
  void Process();

  // The first node from `start` upwards with an enabled component implementing H.
  template <class H>
  static Node* FindHandler(Node* start);
  template <class H, class Fn>
  static Node* Execute(Node* start, Fn&& fn);

  BOOST_DESCRIBE_CLASS(EventSystem, (), (sendNavigationEvents, firstSelected), (), ())

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;

 private:
  void ProcessPointer(const InputModule& module);
  void ProcessNavigation();
  void UpdateHover(Node* hit, const PointerEventData& data);

  App::HookId hook_ = 0;
  App* hooked_app_ = nullptr;
  std::vector<Ref<Node>> hovered_;  // hit first, then its ancestors
  Ref<Node> press_;                 // node that took the current press
  Ref<Node> click_candidate_;       // click handler under the press
  Ref<Node> selected_;
};

template <class H>
Node* EventSystem::FindHandler(Node* start) {
  for (Node* n = start; n; n = n->parent())
    for (auto& c : n->components())
      if (c->isActiveAndEnabled() && dynamic_cast<H*>(c.get())) return n;
  return nullptr;
}

template <class H, class Fn>
Node* EventSystem::Execute(Node* start, Fn&& fn) {
  Node* target = FindHandler<H>(start);
  if (!target) return nullptr;
  std::vector<Ref<Component>> comps;
  for (auto& c : target->components()) comps.emplace_back(c.get());
  for (auto& ref : comps)
    if (Component* c = ref.get(); c && c->isActiveAndEnabled())
      if (auto* h = dynamic_cast<H*>(c)) fn(*h);
  return target;
}

}  // namespace platform
