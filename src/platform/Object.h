#pragma once
// Object is the base of nodes and components. Ref<T> is the only way to keep a pointer to one:
// a weak reference that reads as null once the object is destroyed, so stale references are a
// null test rather than a dangling pointer.

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform {

class Object {
 public:
  Object();
  // A copy is a new object with its own identity; references to the original stay with it.
  Object(const Object&);
  Object& operator=(const Object&);
  virtual ~Object();

  // False once the object is destroyed (immediately, or at the end of the frame for Destroy).
  bool IsAlive() const { return liveness_->alive; }
  // True between Destroy() and the end of the frame.
  bool IsDestroyPending() const { return destroy_pending_; }

  struct Liveness {
    bool alive = true;
  };
  const std::shared_ptr<Liveness>& liveness() const { return liveness_; }

 protected:
  // Called by the owner when the object is about to go: references read null from here on.
  void MarkDead() { liveness_->alive = false; }
  friend class Node;
  friend class App;
  bool destroy_pending_ = false;

 private:
  std::shared_ptr<Liveness> liveness_;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) { Reset(p); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) {
    Reset(o.get());
  }

  T* get() const { return (ptr_ && liveness_ && liveness_->alive) ? ptr_ : nullptr; }
  // Reaching through a null or destroyed reference is a programming error, reported as one
  // (inside a hook it is contained like any other failure) rather than a crash.
  T* operator->() const { return Checked(); }
  T& operator*() const { return *Checked(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }

  // The pointer as it was stored, alive or not; for identity tests and remapping only.
  T* raw() const { return ptr_; }

 private:
  T* Checked() const {
    T* p = get();
    if (!p) throw std::logic_error("Ref: the object is null or destroyed");
    return p;
  }
  void Reset(T* p) {
    ptr_ = p;
    liveness_.reset();
    if (!p) return;
    const Object* object;
    if constexpr (std::is_base_of_v<Object, T>) {
      object = static_cast<const Object*>(p);
    } else {
      // An interface implemented by a component: find the object it belongs to.
      object = dynamic_cast<const Object*>(p);
    }
    if (object) liveness_ = object->liveness();
    else ptr_ = nullptr;
  }

  T* ptr_ = nullptr;
  std::shared_ptr<Object::Liveness> liveness_;
};

}  // namespace platform
