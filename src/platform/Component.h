#pragma once
// Component: behaviour attached to a node.
//
// The lifecycle contract. A node is live when it and its parents are active and its root
// belongs to the running App; only live nodes run their components.
// - Awake: once, when the node first becomes live (or at once, when added to a live node).
// - OnEnable: each time the component becomes live and enabled; OnDisable undoes it, each
//   time it is hidden, disabled or about to be destroyed after an OnEnable.
// - Start: once, in the update phase of the first frame the component is live and enabled,
//   before its first Update.
// - Update, then LateUpdate after every component's Update: each frame while live and enabled.
// - OnDestroy: once, last, for a component that awoke.
// - OnApplicationQuit: once, at the start of the first frame after App::RequestStop, for each
//   live and enabled component: the run is about to end, keep what must not be lost.
// Within a node, components run in the order they were added; nodes in tree order, the
// persistent services before the scene.
//
// A hook that throws is logged with the component's type and node path, and the failure stays
// with that component: it is disabled (its routines stop; OnDisable runs if OnEnable had) and
// the frame goes on for everyone else. An exception from OnDisable or OnDestroy is only logged.
// Routines (timed sequences, see Routine.h) run on a component and stop when its node is
// hidden or destroyed.

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/Object.h"
#include "platform/Routine.h"

namespace platform {

class Node;
class Graphic;
class Mask;
class App;

// Old object -> its copy, filled while a template is instantiated, so that references inside the
// template point into the copy afterwards.
class RefRemap {
 public:
  void Add(const Object* from, Object* to) { map_[from] = to; }
  Object* Find(const Object* from) const {
    auto it = map_.find(from);
    return it == map_.end() ? nullptr : it->second;
  }
  template <class T>
  void Apply(Ref<T>& ref) const {
    if (!ref.raw()) return;
    const Object* key;
    if constexpr (std::is_base_of_v<Object, T>) key = ref.raw();
    else key = dynamic_cast<const Object*>(ref.raw());
    if (Object* to = Find(key)) ref = Ref<T>(dynamic_cast<T*>(to));
  }
  template <class T>
  void Apply(std::vector<Ref<T>>& refs) const {
    for (auto& r : refs) Apply(r);
  }
  // Values that hold references of their own (event bindings) remap themselves.
  template <class T>
  void Apply(T& value) const {
    if constexpr (requires { value.RemapRefs(*this); }) value.RemapRefs(*this);
  }

 private:
  std::unordered_map<const Object*, Object*> map_;
};

class Component : public Object {
 public:
  Component() = default;
  Component(const Component& other);
  ~Component() override;

  Node* node() const { return node_; }
  App* app() const;
  // The type's name as scene files and log lines show it.
  virtual std::string TypeName() const { return "Component"; }
  // What the draw and hit walks ask of every component of every node each frame: a virtual
  // call, where a dynamic_cast cost about a tenth of a steady frame.
  virtual Graphic* AsGraphic() { return nullptr; }
  virtual Mask* AsMask() { return nullptr; }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Live node and enabled: the state in which Update runs.
  bool isActiveAndEnabled() const;

  template <class T>
  T* GetComponent() const;

  // Routines. The first step runs at once; later steps run in the routine phase of later frames.
  using RoutineId = platform::RoutineId;
  RoutineId StartRoutine(Routine routine);
  void StopRoutine(RoutineId id);
  void StopAllRoutines();
  size_t RunningRoutineCount() const;

  // A copy for a new instance of a template; nullptr when the type cannot be copied.
  virtual std::unique_ptr<Component> Clone() const { return nullptr; }
  // Point references that lead into the template at the matching objects of the copy.
  virtual void RemapRefs(const RefRemap&) {}

 protected:
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationQuit() {}

 private:
  friend class Node;
  friend class App;
  friend struct RoutineChildAwaiter;

  enum class Hook { Awake, OnEnable, Start, Update, LateUpdate, OnDisable, OnDestroy, OnApplicationQuit };
  // Calls one lifecycle hook, containing what it throws; false when it threw.
  bool RunHook(Hook hook);
  void HookFailed(Hook hook, const std::string& what);
  static const char* HookName(Hook hook);
  std::string Where() const;

  struct RunningRoutine {
    RoutineId id;
    Routine routine;
  };
  void ResumeRoutines();
  // Drops the routine once it has thrown or finished; an error nobody awaits is logged.
  void EndRoutineIfOver(RoutineId id, Routine::Handle h);

  Node* node_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enable_delivered_ = false;
  bool destroyed_delivered_ = false;
  std::vector<RunningRoutine> routines_;
};

// Base for concrete components: copying for templates and reference remapping come for free.
// Members described with BOOST_DESCRIBE_CLASS that are Ref<T> or vectors of Ref<T> are remapped.
template <class Derived, class Base = Component>
class ComponentOf : public Base {
 public:
  std::unique_ptr<Component> Clone() const override {
    if constexpr (std::is_copy_constructible_v<Derived>) {
      return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    } else {
      return nullptr;
    }
  }
  void RemapRefs(const RefRemap& remap) override {
    Base::RemapRefs(remap);
    if constexpr (boost::describe::has_describe_members<Derived>::value) {
      using Members = boost::describe::describe_members<Derived, boost::describe::mod_any_access>;
      boost::mp11::mp_for_each<Members>(
          [&](auto member) { remap.Apply(static_cast<Derived*>(this)->*member.pointer); });
    }
  }
};

}  // namespace platform
