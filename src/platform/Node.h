#pragma once
// Node: a view node of the scene tree. It owns its children (in sibling order) and its
// components, carries a rectangle transform for UI layout plus local position, rotation and
// scale, and is shown or hidden with SetActive. A node is live when it and all its parents are
// active and its root belongs to the running App; only live nodes run their components.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/Object.h"
#include "platform/Result.h"

namespace platform {

class App;

// The UI layout of a node relative to its parent's rectangle, in the usual anchor/pivot form.
struct RectTransform {
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 sizeDelta{100, 100};
  Vec2 anchoredPosition{0, 0};
};

enum class WorldPositionStays { Yes, No };

class Node : public Object {
 public:
  explicit Node(std::string name = "Node");
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Builds a detached node; attach it with SetParent or AddChild.
  static std::unique_ptr<Node> Create(std::string name) { return std::make_unique<Node>(std::move(name)); }

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // "Root/child/grandchild": for log lines and error messages.
  std::string Path() const;

  // --- tree ---
  Node* parent() const { return parent_; }
  Node* root();
  size_t childCount() const { return children_.size(); }
  Node* GetChild(size_t index) const;
  // Creates a child at the end of the sibling list.
  Node* AddChild(std::string name);
  // Takes ownership of a detached node and appends it.
  Node* AdoptChild(std::unique_ptr<Node> child, WorldPositionStays stays = WorldPositionStays::No);
  // Moves this node under another parent. Refused, with the reason, for a null parent (use
  // Detach), a parent inside this node's own subtree, or a root node (its owner keeps it).
  Status SetParent(Node* new_parent, WorldPositionStays stays = WorldPositionStays::Yes);
  // Takes this node out of the tree and hands ownership to the caller; null (and an error in
  // the log) for a node without a parent.
  std::unique_ptr<Node> Detach();
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  bool IsChildOf(const Node* ancestor) const;
  // Path of child names separated by '/', relative to this node; nullptr if there is none.
  Node* Find(std::string_view path);
  const Node* Find(std::string_view path) const;
  // Pre-order walk of the subtree (this node first). The callback may look but not change the
  // tree: adding, moving, detaching, reordering or destroying-now a node that the walk covers
  // (or one of its ancestors) throws std::logic_error. Destroy (at the end of the frame) and
  // SetActive are allowed.
  void Walk(const std::function<void(Node&)>& visit);

  // --- active state ---
  bool activeSelf() const { return active_self_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  // --- components ---
  template <class T, class... Args>
  T* AddComponent(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = component.get();
    AttachComponent(std::move(component));
    return raw;
  }
  Component* AttachComponent(std::unique_ptr<Component> component);
  // First component that is a T (a class or an interface), or nullptr.
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (c->IsAlive() && !c->IsDestroyPending())
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (c->IsAlive() && !c->IsDestroyPending())
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  template <class T>
  T* GetComponentInChildren() {
    T* found = nullptr;
    Walk([&](Node& n) {
      if (!found) found = n.GetComponent<T>();
    });
    return found;
  }
  template <class T>
  T* GetComponentInParent() {
    for (Node* n = this; n; n = n->parent_)
      if (auto* t = n->GetComponent<T>()) return t;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // --- transform ---
  RectTransform& rect() { return rect_; }
  const RectTransform& rect() const { return rect_; }
  // Size of this node's rectangle, from its anchors, the parent's size and sizeDelta.
  Vec2 RectSize() const;
  // The rectangle in local coordinates (origin at the pivot).
  Rect LocalRect() const;
  void SetRectSize(Vec2 size);

  Vec3 localPosition() const;
  void SetLocalPosition(Vec3 position);
  Vec2 anchoredPosition() const { return rect_.anchoredPosition; }
  void SetAnchoredPosition(Vec2 position) { rect_.anchoredPosition = position; }
  float localRotation() const { return local_rotation_; }  // degrees, counter-clockwise
  void SetLocalRotation(float degrees) { local_rotation_ = degrees; }
  Vec3 localScale() const { return local_scale_; }
  void SetLocalScale(Vec3 scale) { local_scale_ = scale; }

  Affine2D LocalToParent() const;
  Affine2D LocalToWorld() const;
  Vec3 WorldPosition() const;
  void SetWorldPosition(Vec3 position);
  float WorldRotation() const;
  Vec2 TransformPoint(Vec2 local) const { return LocalToWorld().Apply(local); }
  Vec2 InverseTransformPoint(Vec2 world) const { return LocalToWorld().Inverse().Apply(world); }

  // --- life ---
  App* app() const;
  // Called once when the node is destroyed (or freed); for subscriptions bound to the node.
  // A listener whose work ended earlier removes itself by its id, so long-lived nodes do not
  // collect dead entries.
  using ListenerId = std::uint64_t;
  ListenerId OnDestroyed(std::function<void()> callback);
  void RemoveOnDestroyed(ListenerId id);
  size_t DestroyListenerCount() const { return on_destroyed_.size(); }
  // A deep copy of a template: nodes, transforms, active states and components, with
  // references inside the template pointed at the copy. Instantiate attaches it under
  // `parent` (a null parent is an error: nothing is made); InstantiateDetached hands it over
  // unattached.
  static Node* Instantiate(const Node& original, Node* parent);
  static std::unique_ptr<Node> InstantiateDetached(const Node& original);

 private:
  friend class App;
  friend class Component;
  friend std::unique_ptr<Node> MakeAppRoot(const std::string& name, App* app, Vec2 size);

  // Brings lifecycle hooks in line with the live state of the subtree.
  void RefreshLife();
  bool ComputeLive() const;
  // Children first; hooks, then mark dead. The nodes are freed by the caller.
  void DeliverDestroy();
  void RemoveChild(Node* child, std::unique_ptr<Node>* out);
  // Throws std::logic_error when a walk covers this node (or `other`), or runs below it.
  void RefuseDuringWalk(const char* change, const Node* other) const;
  static std::unique_ptr<Node> CloneTree(const Node& original, RefRemap& remap,
                                         std::vector<Component*>& cloned);

  std::string name_;
  Node* parent_ = nullptr;
  App* app_root_of_ = nullptr;  // set on the App's root nodes only
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<Component>> components_;
  void RunDestroyedCallbacks();
  std::vector<std::pair<ListenerId, std::function<void()>>> on_destroyed_;
  ListenerId next_listener_ = 1;
  bool active_self_ = true;
  bool live_ = false;  // last delivered activeInHierarchy
  RectTransform rect_;
  float local_rotation_ = 0;
  Vec3 local_scale_{1, 1, 1};
  float local_z_ = 0;
};

template <class T>
T* Component::GetComponent() const {
  return node_ ? node_->GetComponent<T>() : nullptr;
}

}  // namespace platform
