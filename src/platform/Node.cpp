/*
 * Keeps a tree of nodes in which parents own their children, and turns changes to that tree into
 * component hooks. Adopting, moving, detaching and showing or hiding all finish in RefreshLife,
 * which compares the computed live state with the stored one and runs Awake, OnEnable or OnDisable
 * where they differ. DeliverDestroy takes a subtree down while its memory is still there; the
 * destructor handles nodes that are simply freed. World transforms are not cached: they are
 * composed up the parent chain on each query. Cloning builds a detached copy and remaps its
 * references before the copy can go live.
 */
#include "platform/Node.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/App.h"
#include "platform/Log.h"

namespace platform {

Node::Node(std::string name) : name_(std::move(name)) {}

Node::~Node() {
  // For a node freed without DeliverDestroy, the callbacks run here while it still reads as alive.
  // After DeliverDestroy the ones that ran are gone from the list, so none is called twice.
  RunDestroyedCallbacks();
  // References read null before any member goes away, so hooks of other objects that run
  // during teardown cannot reach a half-destroyed node.
  MarkDead();
  for (auto& c : components_) c->MarkDead();
}

std::string Node::Path() const {
  std::string path = name_;
  for (Node* p = parent_; p; p = p->parent_) path = p->name_ + "/" + path;
  return path;
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

Node* Node::GetChild(size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

Node* Node::AddChild(std::string name) { return AdoptChild(Create(std::move(name))); }

namespace {
// The nodes whose walks are running, innermost last. Main thread only, like the tree.
std::vector<const Node*>& Walks() {
  static std::vector<const Node*> walks;
  return walks;
}
}  // namespace

// A walk counts as covering the change when it started at this node, above it or below it, because
// it may hold an index into a child list that the change would shift. `other` is the destination
// of a move, so moving a node into a walked subtree is refused as well.
void Node::RefuseDuringWalk(const char* change, const Node* other) const {
  for (const Node* w : Walks()) {
    bool covered = w == this || IsChildOf(w) || w->IsChildOf(this) ||
                   (other && (w == other || other->IsChildOf(w)));
    if (covered)
      throw std::logic_error(std::string("Node::") + change + " on " + Path() + ": the tree under " +
                             w->Path() + " is being walked; change it after the walk");
  }
}

Node::ListenerId Node::OnDestroyed(std::function<void()> callback) {
  ListenerId id = next_listener_++;
  on_destroyed_.emplace_back(id, std::move(callback));
  return id;
}

void Node::RemoveOnDestroyed(ListenerId id) {
  std::erase_if(on_destroyed_, [id](const auto& entry) { return entry.first == id; });
}

Node* Node::AdoptChild(std::unique_ptr<Node> child, WorldPositionStays stays) {
  RefuseDuringWalk("AdoptChild", nullptr);
  Node* raw = child.get();
  // Read before parent_ is set: a detached node's local transform is still its world transform.
  Affine2D world = raw->LocalToWorld();
  raw->parent_ = this;
  children_.push_back(std::move(child));
  if (stays == WorldPositionStays::Yes) raw->SetWorldPosition(Vec3(world.tx, world.ty, raw->local_z_));
  raw->RefreshLife();
  return raw;
}

Status Node::SetParent(Node* new_parent, WorldPositionStays stays) {
  if (!new_parent) return Status::Fail("Node::SetParent: " + Path() + " needs a parent; Detach takes it out");
  if (new_parent == parent_) return Ok();
  if (new_parent == this || new_parent->IsChildOf(this))
    return Status::Fail("Node::SetParent: " + Path() + " cannot become a child of its own subtree");
  if (!parent_) return Status::Fail("Node::SetParent: " + Path() + " is a root node and is owned elsewhere");
  RefuseDuringWalk("SetParent", new_parent);
  // Read before the node leaves its old parent. Only the position is kept; local rotation and
  // scale stay as they are, so the node can look different under a rotated or scaled parent.
  Vec3 world = WorldPosition();
  // Holds the node between the two child lists. Without an out pointer, RemoveChild would free
  // this node in the middle of its own method.
  std::unique_ptr<Node> self;
  parent_->RemoveChild(this, &self);
  parent_ = new_parent;
  new_parent->children_.push_back(std::move(self));
  if (stays == WorldPositionStays::Yes) SetWorldPosition(world);
  RefreshLife();
  return Ok();
}

std::unique_ptr<Node> Node::Detach() {
  if (!parent_) {
    Log::Error("Node::Detach: " + Path() + " has no parent to leave");
    return nullptr;
  }
  RefuseDuringWalk("Detach", nullptr);
  std::unique_ptr<Node> self;
  parent_->RemoveChild(this, &self);
  // The node now has neither a parent nor an App, so it stops being live and its enabled
  // components get OnDisable while `self` still owns it.
  RefreshLife();
  return self;
}

void Node::RemoveChild(Node* child, std::unique_ptr<Node>* out) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const std::unique_ptr<Node>& c) { return c.get() == child; });
  if (it == children_.end()) return;
  std::unique_ptr<Node> taken = std::move(*it);
  children_.erase(it);
  taken->parent_ = nullptr;
  if (out) *out = std::move(taken);
}

int Node::GetSiblingIndex() const {
  if (!parent_) return 0;
  for (size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == this) return static_cast<int>(i);
  return -1;
}

void Node::SetSiblingIndex(int index) {
  if (!parent_) return;
  RefuseDuringWalk("SetSiblingIndex", nullptr);
  auto& siblings = parent_->children_;
  int current = GetSiblingIndex();
  auto self = std::move(siblings[current]);
  siblings.erase(siblings.begin() + current);
  // Clamped after the erase, when the list is one shorter. With four siblings, index 9 becomes 3,
  // which puts the node last again.
  index = std::clamp(index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + index, std::move(self));
}

void Node::SetAsLastSibling() {
  if (parent_) SetSiblingIndex(static_cast<int>(parent_->children_.size()) - 1);
}

bool Node::IsChildOf(const Node* ancestor) const {
  for (Node* p = parent_; p; p = p->parent_)
    if (p == ancestor) return true;
  return false;
}

Node* Node::Find(std::string_view path) {
  return const_cast<Node*>(std::as_const(*this).Find(path));  // this node is not const
}

// An empty path gives this node, and empty parts are skipped, so "a//b" equals "a/b" and a leading
// slash does not mean the root. At each level the first living child with the name is taken
// without backtracking: if two children are called "a", "a/b" looks in the first one only.
const Node* Node::Find(std::string_view path) const {
  const Node* current = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty()) continue;
    const Node* next = nullptr;
    for (auto& c : current->children_)
      if (c->IsAlive() && c->name_ == part) {
        next = c.get();
        break;
      }
    if (!next) return nullptr;
    current = next;
  }
  return current;
}

void Node::Walk(const std::function<void(Node&)>& visit) {
  // Registers the walk for RefuseDuringWalk. The destructor removes the entry even when the
  // callback throws; a leftover entry would block later changes to this part of the tree.
  struct Running {
    explicit Running(const Node* n) { Walks().push_back(n); }
    ~Running() { Walks().pop_back(); }
  } running(this);
  visit(*this);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->Walk(visit);
}

// Reads the parent's stored live_ instead of climbing to the root, so it is right only once the
// parent has been refreshed. RefreshLife keeps to this by going top-down.
bool Node::ComputeLive() const {
  if (!active_self_ || !IsAlive() || destroy_pending_) return false;
  if (parent_) return parent_->live_;
  return app_root_of_ != nullptr;
}

// Climbs the active flags themselves, so it is current even while hooks are being delivered.
// Unlike ComputeLive, it ignores a pending destroy.
bool Node::activeInHierarchy() const {
  if (!active_self_) return false;
  if (parent_) return parent_->activeInHierarchy();
  return app_root_of_ != nullptr;
}

void Node::SetActive(bool active) {
  if (active_self_ == active) return;
  active_self_ = active;
  RefreshLife();
}

Component* Node::AttachComponent(std::unique_ptr<Component> component) {
  Component* raw = component.get();
  raw->node_ = this;
  components_.push_back(std::move(component));
  // On a node that is not live nothing runs yet; RefreshLife delivers Awake and OnEnable when the
  // node goes live.
  if (live_) {
    raw->awoken_ = true;
    raw->RunHook(Component::Hook::Awake);
    // Awake may have destroyed or disabled the component, hidden the node, or caused a refresh
    // that already delivered OnEnable, so everything is tested again.
    if (raw->IsAlive() && raw->enabled_ && live_ && !raw->enable_delivered_) {
      raw->enable_delivered_ = true;
      raw->RunHook(Component::Hook::OnEnable);
    }
  }
  return raw;
}

void Node::RefreshLife() {
  // Top-down: a node's hooks run before its children are looked at, so children (and deeper
  // nodes) that those hooks add are seen with their parent's new state. Each level walks a
  // snapshot of its children taken after its own hooks: hooks may add, move or remove nodes.
  Ref<Node> self(this);
  bool live = ComputeLive();
  if (live != live_) {
    // Stored before any hook runs, so a hook that calls SetActive or adds a component compares
    // against the new state and does not deliver this change again.
    live_ = live;
    std::vector<Ref<Component>> comps;
    for (auto& c : components_) comps.emplace_back(c.get());
    for (auto& cref : comps) {
      Component* c = cref.get();
      if (!c) continue;
      if (live) {
        if (!c->awoken_) {
          // Set before the hook, so a nested refresh started from inside Awake cannot run it a
          // second time.
          c->awoken_ = true;
          c->RunHook(Component::Hook::Awake);
        }
        // Tests live_ and not the local `live`: if Awake hid the node, the nested refresh has
        // cleared live_, and OnEnable must not follow.
        if (cref && c->enabled_ && live_ && !c->enable_delivered_) {
          c->enable_delivered_ = true;
          c->RunHook(Component::Hook::OnEnable);
        }
      } else {
        // OnDisable is paired with a delivered OnEnable, so a component that was disabled all
        // along gets neither.
        if (c->enable_delivered_) {
          c->enable_delivered_ = false;
          c->RunHook(Component::Hook::OnDisable);
        }
        if (cref) c->StopAllRoutines();
      }
      // A hook may have freed this node; touching children_ after that would read freed memory.
      if (!self) return;
    }
  }
  // Children are visited even when this node's own state did not change, as each compares its own.
  // One that a hook moved elsewhere fails the parent test and is skipped, since the move already
  // refreshed it.
  std::vector<Ref<Node>> kids;
  kids.reserve(children_.size());
  for (auto& c : children_) kids.emplace_back(c.get());
  for (auto& k : kids)
    if (Node* child = k.get(); child && child->parent_ == this) child->RefreshLife();
}

void Node::DeliverDestroy() {
  // Makes a second call harmless, for example when a hook destroys a node that has already been
  // taken down.
  if (!IsAlive()) return;
  if (live_) {
    // Hidden first, so OnDisable runs before OnDestroy and routines stop.
    bool keep = active_self_;
    // Makes ComputeLive return false, so RefreshLife disables the whole subtree before the first
    // OnDestroy. The flag is put back afterwards, so activeSelf still reports the earlier setting.
    active_self_ = false;
    RefreshLife();
    active_self_ = keep;
  }
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->DeliverDestroy();
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    // A component that never went live had no Awake and so gets no OnDestroy, but it is still
    // marked dead below.
    if (c->awoken_ && !c->destroyed_delivered_) {
      c->destroyed_delivered_ = true;
      c->RunHook(Component::Hook::OnDestroy);
    }
    c->StopAllRoutines();
    c->MarkDead();
  }
  MarkDead();
  RunDestroyedCallbacks();
}

void Node::RunDestroyedCallbacks() {
  // Moved out first, so a callback can add or remove listeners without disturbing the loop.
  // Removing one at this point no longer stops it from running. One added during DeliverDestroy
  // waits for the destructor.
  auto callbacks = std::move(on_destroyed_);
  on_destroyed_.clear();
  for (auto& [id, cb] : callbacks)
    if (cb) cb();
}

// --- transform ---

Vec2 Node::RectSize() const {
  Vec2 parent_size = parent_ ? parent_->RectSize() : Vec2{0, 0};
  // The anchors claim a share of the parent and sizeDelta is added to it. In a parent 800 wide,
  // anchors 0 and 1 with sizeDelta -40 give 760; with equal anchors the share is zero and
  // sizeDelta is the size itself.
  return {parent_size.x * (rect_.anchorMax.x - rect_.anchorMin.x) + rect_.sizeDelta.x,
          parent_size.y * (rect_.anchorMax.y - rect_.anchorMin.y) + rect_.sizeDelta.y};
}

Rect Node::LocalRect() const {
  Vec2 size = RectSize();
  return {-rect_.pivot.x * size.x, -rect_.pivot.y * size.y, size.x, size.y};
}

void Node::SetRectSize(Vec2 size) {
  Vec2 parent_size = parent_ ? parent_->RectSize() : Vec2{0, 0};
  // Solves RectSize for sizeDelta: a width of 760 under that parent stores 760 - 800 = -40. The
  // anchors are untouched, so a stretched node still follows later changes of the parent's size.
  rect_.sizeDelta = {size.x - parent_size.x * (rect_.anchorMax.x - rect_.anchorMin.x),
                     size.y - parent_size.y * (rect_.anchorMax.y - rect_.anchorMin.y)};
}

static Vec2 AnchorReference(const Node& n) {
  // The point between the anchors, weighted by the pivot, in the parent's local coordinates.
  if (!n.parent()) return {0, 0};
  Rect p = n.parent()->LocalRect();
  const RectTransform& r = n.rect();
  Vec2 min{p.x + r.anchorMin.x * p.width, p.y + r.anchorMin.y * p.height};
  Vec2 max{p.x + r.anchorMax.x * p.width, p.y + r.anchorMax.y * p.height};
  // For a parent 800 wide with a centred pivot, p.x is -400. Anchors 0.25 and 0.75 then lie at
  // -200 and 200, so a pivot of 0.5 gives 0 and a pivot of 1 gives 200.
  return {Lerp(min.x, max.x, r.pivot.x), Lerp(min.y, max.y, r.pivot.y)};
}

Vec3 Node::localPosition() const {
  Vec2 p = AnchorReference(*this) + rect_.anchoredPosition;
  return {p.x, p.y, local_z_};
}

void Node::SetLocalPosition(Vec3 position) {
  // Stored relative to the anchors, so the local position read back later shifts if the parent is
  // resized or the anchors or pivot change.
  rect_.anchoredPosition = position.xy() - AnchorReference(*this);
  local_z_ = position.z;
}

Affine2D Node::LocalToParent() const {
  Vec3 p = localPosition();
  return Affine2D::TRS({p.x, p.y}, local_rotation_, {local_scale_.x, local_scale_.y});
}

Affine2D Node::LocalToWorld() const {
  Affine2D m = LocalToParent();
  // The parent's matrix goes on the left: a point passes through the node's own transform first,
  // then through each ancestor's in turn.
  for (Node* p = parent_; p; p = p->parent_) m = p->LocalToParent() * m;
  return m;
}

Vec3 Node::WorldPosition() const {
  Affine2D m = LocalToWorld();
  float z = local_z_;
  // Depth is a plain sum up the chain; rotation and scale do not affect it.
  for (Node* p = parent_; p; p = p->parent_) z += p->local_z_;
  return {m.tx, m.ty, z};
}

void Node::SetWorldPosition(Vec3 position) {
  Vec2 local = position.xy();
  float z = position.z;
  if (parent_) {
    // The reverse of WorldPosition: x and y go through the parent's inverse matrix, and z loses
    // the parents' sum. With parents adding up to 5, a world z of 7 stores 2.
    local = parent_->LocalToWorld().Inverse().Apply(local);
    z -= parent_->WorldPosition().z;
  }
  SetLocalPosition({local.x, local.y, z});
}

float Node::WorldRotation() const {
  float r = local_rotation_;
  // Degrees are added without wrapping, so 270 under 180 reads as 450.
  for (Node* p = parent_; p; p = p->parent_) r += p->local_rotation_;
  return r;
}

App* Node::app() const {
  const Node* n = this;
  while (n->parent_) n = n->parent_;
  return n->app_root_of_;
}

// --- instantiation ---

std::unique_ptr<Node> Node::CloneTree(const Node& original, RefRemap& remap,
                                      std::vector<Component*>& cloned) {
  auto copy = Create(original.name_);
  remap.Add(&original, copy.get());
  copy->active_self_ = original.active_self_;
  copy->rect_ = original.rect_;
  copy->local_rotation_ = original.local_rotation_;
  copy->local_scale_ = original.local_scale_;
  copy->local_z_ = original.local_z_;
  for (auto& c : original.components_) {
    if (!c->IsAlive()) continue;
    auto cc = c->Clone();
    if (!cc) {
      Log::Error("Instantiate: component " + c->TypeName() + " on " + original.Path() +
                 " cannot be copied; left out");
      continue;
    }
    // Linked directly and not through AttachComponent, so no hook can run on a half-built copy.
    // Destroy listeners are not carried over.
    cc->node_ = copy.get();
    remap.Add(c.get(), cc.get());
    cloned.push_back(cc.get());
    copy->components_.push_back(std::move(cc));
  }
  for (auto& child : original.children_) {
    if (!child->IsAlive()) continue;
    auto cchild = CloneTree(*child, remap, cloned);
    cchild->parent_ = copy.get();
    copy->children_.push_back(std::move(cchild));
  }
  return copy;
}

std::unique_ptr<Node> Node::InstantiateDetached(const Node& original) {
  RefRemap remap;
  std::vector<Component*> cloned;
  auto copy = CloneTree(original, remap, cloned);
  // Runs after the whole tree is copied, because a component may refer to a node that is cloned
  // later than itself.
  for (Component* c : cloned) c->RemapRefs(remap);
  return copy;
}

Node* Node::Instantiate(const Node& original, Node* parent) {
  auto copy = InstantiateDetached(original);
  if (!parent) {
    Log::Error("Instantiate: no parent for a copy of " + original.Path());
    return nullptr;
  }
  // Adopting is what can make the copy live, so its Awake hooks see references that already point
  // into the copy.
  return parent->AdoptChild(std::move(copy), WorldPositionStays::No);
}

}  // namespace platform
