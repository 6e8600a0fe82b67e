#pragma once
// Component: behaviour attached to a node. Hooks run in the usual order — Awake when the node
// first becomes live, OnEnable/OnDisable as it is shown and hidden, Start before the first Update,
// Update and LateUpdate each frame, OnDestroy at the end. Routines (timed sequences) run on a
// component and stop when its node is hidden or destroyed.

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

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Live node and enabled: the state in which Update runs.
  bool isActiveAndEnabled() const;

  template <class T>
  T* GetComponent() const;

  // Routines. The first step runs at once; later steps run in the routine phase of later frames.
  using RoutineId = std::uint64_t;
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

 private:
  friend class Node;
  friend class App;
  friend class RoutineScheduler;

  struct RunningRoutine {
    RoutineId id;
    Routine routine;
  };
  void ResumeRoutines();
  // Logs a failure and drops the routine once it has thrown or finished.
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
