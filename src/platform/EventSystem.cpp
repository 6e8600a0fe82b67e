/*
 * Turns one frame's pointer and key state into calls on UI components. While a dispatcher is
 * enabled, a frame hook runs Process, which hit-tests the drawn graphics, compares the hovered
 * chain with the last one, delivers press, release and click, and then moves or submits the
 * selection. What is kept between frames (hover, press, click candidate, selection) is held as Ref
 * and read through get(), because a handler may destroy a node in between. The two static
 * visibility checks walk the same list of graphics but touch none of that state.
 */
#include "platform/EventSystem.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/Button.h"
#include "platform/Graphic.h"
#include "platform/GraphicWalker.h"
#include "platform/Input.h"
#include "platform/InputModule.h"
#include "platform/Node.h"

namespace platform {
namespace {

// The dispatchers in the order they were enabled; the first live one is current.
std::vector<Ref<EventSystem>>& Systems() {
  // Built at the first call, so it exists before any dispatcher adds itself. Entries do not keep a
  // dispatcher alive; current() drops the dead ones.
  static std::vector<Ref<EventSystem>> systems;
  return systems;
}

// Handlers may add, remove or destroy components while they are being called. Looping over this
// copy keeps the iteration valid, and a component gone before its turn reads as null, which
// callers skip.
std::vector<Ref<Component>> Snapshot(Node* n) {
  std::vector<Ref<Component>> out;
  for (auto& c : n->components()) out.emplace_back(c.get());
  return out;
}

}  // namespace

// Only the settings are copied. Hook, hover, press and selection start empty, so a copy cannot
// remove the original's hook; it gets its own in OnEnable.
EventSystem::EventSystem(const EventSystem& other)
    : ComponentOf<EventSystem>(other),
      sendNavigationEvents(other.sendNavigationEvents),
      firstSelected(other.firstSelected) {}

EventSystem* EventSystem::current() {
  auto& systems = Systems();
  std::erase_if(systems, [](const Ref<EventSystem>& r) { return !r; });
  for (auto& r : systems)
    if (r->isActiveAndEnabled()) return r.get();
  return nullptr;
}

// The app is remembered so that OnDisable takes the hook from the app it was added to, whatever
// App::Current() is by then. Without an app the dispatcher is still listed but gets no frames.
void EventSystem::OnEnable() {
  Systems().emplace_back(this);
  hooked_app_ = App::Current();
  if (hooked_app_) hook_ = hooked_app_->AddFrameHook(FramePhase::Update, [ref = Ref<EventSystem>(this)] {
    // Only the current dispatcher delivers; a second one stays quiet.
    if (ref && EventSystem::current() == ref.get()) ref->Process();
  });
}

void EventSystem::OnDisable() {
  std::erase_if(Systems(), [this](const Ref<EventSystem>& r) { return r.raw() == this; });
  if (hooked_app_) hooked_app_->RemoveFrameHook(hook_);
  hooked_app_ = nullptr;
  // Whatever the pointer was over is left.
  PointerEventData data;
  // A null hit gives an empty chain, so the nodes still hovered get their exit and hovered_ ends
  // empty.
  UpdateHover(nullptr, data);
  press_ = nullptr;
}

// A selection made before Start wins over firstSelected.
void EventSystem::Start() {
  if (!selected_ && firstSelected) selected_ = firstSelected;
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vec2 p) const {
  std::vector<RaycastResult> hits;
  App* app = App::Current();
  if (!app) return hits;
  auto visits = GraphicWalker::Collect(*app);
  // The visits are in drawing order, so walking them backwards puts the top-most hit first.
  for (auto it = visits.rbegin(); it != visits.rend(); ++it) {
    if (!it->graphic->raycastTarget) continue;
    if (it->clip && !it->clip->Contains(p)) continue;
    // A transform flattened to nearly no area, such as a scale of 0, has no usable inverse and
    // cannot be hit.
    if (std::fabs(it->toScreen.Determinant()) < 1e-9f) continue;
    Vec2 local = it->toScreen.Inverse().Apply(p);
    if (it->graphic->HitTest(local)) hits.push_back({it->graphic, it->graphic->node()});
  }
  return hits;
}

// Works in two passes: the first joins the screen rectangles of the graphics that count, the
// second looks from the top down for what is drawn at the centre of that union. The first obstacle
// found is the answer.
std::string EventSystem::WhyNotVisible(Node& node, Clipping clipping) {
  if (!node.activeInHierarchy()) return "the node is hidden";
  App* app = App::Current();
  if (!app) return "no app";
  auto is_within = [&node](const Node* n) { return n == &node || n->IsChildOf(&node); };
  auto visits = GraphicWalker::Collect(*app);
  std::optional<Rect> bounds;
  const Rect screen{0, 0, app->screenSize().x, app->screenSize().y};
  // A node's own graphics speak for it; a node without one is judged by those of its subtree.
  bool own = false;
  for (const auto& v : visits) own = own || (v.graphic->node() == &node && v.graphic->Drawn());
  for (const auto& v : visits) {
    if (!v.graphic->Drawn()) continue;
    if (own ? v.graphic->node() != &node : !is_within(v.graphic->node())) continue;
    Rect r = GraphicWalker::ScreenBounds(*v.graphic->node(), v.toScreen);
    if (r.width <= 0 || r.height <= 0) continue;
    const Rect area = v.clip ? *GraphicWalker::Intersect(v.clip, screen) : screen;
    if (clipping == Clipping::Allowed) {
      // Only the part drawn counts; a graphic clipped away entirely counts for nothing.
      std::optional<Rect> seen = GraphicWalker::Intersect(area, r);
      if (seen->width <= 0 || seen->height <= 0) continue;
      // Keeping just the seen part moves the centre into view: a list 1000 high in a mask 200 high
      // is judged at the middle of what shows, not at a point scrolled away.
      r = *seen;
    } else if (r.x < area.x - 0.5f || r.y < area.y - 0.5f || r.x + r.width > area.x + area.width + 0.5f ||
               r.y + r.height > area.y + area.height + 0.5f) {
      // Half a pixel of slack for rounding at the edges.
      return "cut off: " + v.graphic->node()->Path() + " lies outside the screen or its mask";
    }
    if (!bounds) {
      bounds = r;
    } else {
      // Grows the union by its outer edges: x 0 to 10 joined with x 30 to 50 gives x 0, width 50.
      const float x0 = std::min(bounds->x, r.x), y0 = std::min(bounds->y, r.y);
      const float x1 = std::max(bounds->x + bounds->width, r.x + r.width);
      const float y1 = std::max(bounds->y + bounds->height, r.y + r.height);
      bounds = Rect{x0, y0, x1 - x0, y1 - y0};
    }
  }
  if (!bounds) return "nothing of it is drawn";
  const Vec2 p = bounds->center();
  for (auto it = visits.rbegin(); it != visits.rend(); ++it) {
    if (!it->graphic->Drawn()) continue;
    // What lets the pointer through (the cursor, the focus frame, labels) covers nothing.
    if (!it->graphic->raycastTarget && !is_within(it->graphic->node())) continue;
    if (it->clip && !it->clip->Contains(p)) continue;
    if (std::fabs(it->toScreen.Determinant()) < 1e-9f) continue;
    if (!it->graphic->HitTest(it->toScreen.Inverse().Apply(p))) continue;
    // The first graphic hit from the top decides, and a child of the node counts as the node
    // itself.
    if (is_within(it->graphic->node())) return "";
    return "covered by " + it->graphic->node()->Path();
  }
  return "nothing drawn at its centre";
}

// One pass in drawing order: each outside graphic is compared with the node's rectangles gathered
// so far, so a background drawn before them is not reported. Rectangles are compared, not shapes;
// HitTest plays no part here.
std::string EventSystem::WhatIsDrawnOver(Node& node) {
  if (!node.activeInHierarchy()) return "the node is hidden";
  App* app = App::Current();
  if (!app) return "no app";
  auto is_within = [&node](const Node* n) { return n == &node || n->IsChildOf(&node); };
  auto drawn = [](const GraphicVisit& v) -> std::optional<Rect> {
    if (!v.graphic->Drawn()) return std::nullopt;
    Rect r = GraphicWalker::ScreenBounds(*v.graphic->node(), v.toScreen);
    std::optional<Rect> cut = v.clip ? GraphicWalker::Intersect(v.clip, r) : std::optional<Rect>(r);
    if (!cut || cut->width <= 0 || cut->height <= 0) return std::nullopt;
    return cut;
  };
  std::vector<Rect> own;
  for (const auto& v : GraphicWalker::Collect(*app)) {
    std::optional<Rect> r = drawn(v);
    if (!r) continue;
    if (is_within(v.graphic->node())) {
      own.push_back(*r);
      continue;
    }
    for (const Rect& o : own) {
      const Rect both = *GraphicWalker::Intersect(o, *r);
      if (both.width > 0 && both.height > 0) return "covered by " + v.graphic->node()->Path();
    }
  }
  return own.empty() ? "nothing of it is drawn" : "";
}

// The module is looked up each frame, so disabling it stops pointer events from the next call on.
// Navigation does not depend on it.
void EventSystem::Process() {
  static MousePointerSource mouse;
  InputModule* module = GetComponent<InputModule>();
  if (module && module->isActiveAndEnabled()) ProcessPointer(*module);
  if (sendNavigationEvents) ProcessNavigation();
}

// Only the difference between the chains is told. Moving from button A to button B in the same
// panel gives A an exit and B an enter, while the panel and its ancestors hear nothing.
void EventSystem::UpdateHover(Node* hit, const PointerEventData& data) {
  std::vector<Ref<Node>> chain;
  for (Node* n = hit; n; n = n->parent()) chain.emplace_back(n);
  auto contains = [](const std::vector<Ref<Node>>& list, Node* n) {
    for (auto& r : list)
      if (r.get() == n) return true;
    return false;
  };
  // Both loops use local lists, and hovered_ is already the new chain when the first handler runs,
  // so a handler that asks hovered() gets the current hit.
  auto old = hovered_;
  hovered_ = chain;
  // Leaving: deepest first. Entering: from the top down to the hit.
  for (auto& r : old)
    if (Node* n = r.get(); n && !contains(chain, n))
      for (auto& c : Snapshot(n))
        if (Component* comp = c.get(); comp && comp->isActiveAndEnabled())
          if (auto* h = dynamic_cast<IPointerExitHandler*>(comp)) h->OnPointerExit(data);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (Node* n = it->get(); n && !contains(old, n))
      for (auto& c : Snapshot(n))
        if (Component* comp = c.get(); comp && comp->isActiveAndEnabled())
          if (auto* h = dynamic_cast<IPointerEnterHandler*>(comp)) h->OnPointerEnter(data);
}

void EventSystem::ProcessPointer(const InputModule& module) {
  const PointerSource& src = module.input();
  if (!src.mousePresent()) return;
  PointerEventData data;
  data.position = src.mousePosition();
  auto hits = RaycastAll(data.position);
  // Only the top-most graphic is considered; a handler beneath it is reached only if it sits on an
  // ancestor.
  Node* hit = hits.empty() ? nullptr : hits.front().node;
  data.pointerEnter = hit;
  UpdateHover(hit, data);

  if (src.GetMouseButtonDown(0)) {
    // Found before the down handlers run, since they may change the tree.
    click_candidate_ = FindHandler<IPointerClickHandler>(hit);
    data.pointerPress = nullptr;
    Node* took = Execute<IPointerDownHandler>(hit, [&](IPointerDownHandler& h) { h.OnPointerDown(data); });
    // With no down handler, the click handler counts as the pressed node and so gets the up.
    press_ = took ? took : click_candidate_.get();
    // A press where nothing can be submitted leaves the selection as it was.
    if (Node* sel = FindHandler<ISubmitHandler>(hit)) selected_ = sel;
  }
  if (src.GetMouseButtonUp(0)) {
    // The up goes to the node that took the press, wherever the pointer is now.
    data.pointerPress = press_;
    if (Node* pressed = press_.get())
      for (auto& c : Snapshot(pressed))
        if (Component* comp = c.get(); comp && comp->isActiveAndEnabled())
          if (auto* h = dynamic_cast<IPointerUpHandler*>(comp)) h->OnPointerUp(data);
    // Press and release may hit different graphics: from a button's label to its icon is still a
    // click, as both lead up to the button. Released elsewhere, the press ends without one.
    Node* candidate = click_candidate_.get();
    if (candidate && FindHandler<IPointerClickHandler>(hit) == candidate)
      Execute<IPointerClickHandler>(candidate, [&](IPointerClickHandler& h) { h.OnPointerClick(data); });
    press_ = nullptr;
    click_candidate_ = nullptr;
  }
}

void EventSystem::ProcessNavigation() {
  const InputState& in = App::Current()->input();
  Vec2 dir;
  // One direction per frame, Up winning over the others; y grows upwards.
  if (in.GetKeyDown(KeyCode::UpArrow)) dir = {0, 1};
  else if (in.GetKeyDown(KeyCode::DownArrow)) dir = {0, -1};
  else if (in.GetKeyDown(KeyCode::LeftArrow)) dir = {-1, 0};
  else if (in.GetKeyDown(KeyCode::RightArrow)) dir = {1, 0};

  if (dir.x != 0 || dir.y != 0) {
    std::vector<Button*> buttons;
    App* app = App::Current();
    auto collect = [&](Node& n) {
      for (auto* b : n.GetComponents<Button>())
        if (b->IsInteractable()) buttons.push_back(b);
    };
    app->persistentRoot()->Walk(collect);
    app->sceneRoot()->Walk(collect);
    Node* from = selected_.get();
    // Without a visible selection the arrow only picks a starting point, and Return is not looked
    // at in this frame.
    if (!from || !from->activeInHierarchy()) {
      selected_ = firstSelected ? firstSelected.get() : (buttons.empty() ? nullptr : buttons.front()->node());
      return;
    }
    Vec2 origin = from->TransformPoint(from->LocalRect().center());
    Button* best = nullptr;
    float best_score = 0;
    for (Button* b : buttons) {
      if (b->node() == from) continue;
      Vec2 d = b->node()->TransformPoint(b->node()->LocalRect().center()) - origin;
      float along = d.x * dir.x + d.y * dir.y;
      // Skips what lies behind or exactly sideways, which also keeps the division below away from
      // zero.
      if (along <= 0) continue;
      // Prefer what lies straight ahead: distance weighted by how far off the axis it is.
      float len = d.Length();
      // Going right, a button at (100, 0) scores 10000 / 100 = 100, while a nearer one at (60, 60)
      // scores 7200 / 60 = 120 and loses. On a tie the first one collected stays.
      float score = len * len / along;
      if (!best || score < best_score) best = b, best_score = score;
    }
    if (best) selected_ = best->node();
  }
  // Read after the move, so an arrow and Return in the same frame submit the newly selected
  // button.
  if (in.GetKeyDown(KeyCode::Return) || in.GetKeyDown(KeyCode::KeypadEnter))
    if (Node* sel = selected_.get(); sel && sel->activeInHierarchy())
      Execute<ISubmitHandler>(sel, [](ISubmitHandler& h) { h.OnSubmit(); });
}

}  // namespace platform
