#pragma once
// Event<Args...>: a list of listeners called in order by Invoke. Listeners come from two places:
// bindings in scene data (persistent: a target object and the call to make on it) and code
// (AddListener). RemoveAllListeners takes away only the code-added ones, so a screen that resets
// its own listeners never unbinds what the scene author wired up. AddScopedListener hands back a
// handle that removes its listener when it goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Component.h"
#include "platform/Object.h"

namespace platform {

// Owns one code-added listener of an Event and removes it when it goes (or at Reset), so a
// listener cannot outlive the object that added it. Harmless once the event itself is gone.
class [[nodiscard]] ScopedListener {
 public:
  ScopedListener() = default;
  explicit ScopedListener(std::function<void()> remove) : remove_(std::move(remove)) {}
  ScopedListener(ScopedListener&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
  ScopedListener& operator=(ScopedListener&& other) noexcept {
    if (this != &other) {
      Reset();
      remove_ = std::exchange(other.remove_, {});
    }
    return *this;
  }
  ScopedListener(const ScopedListener&) = delete;
  ScopedListener& operator=(const ScopedListener&) = delete;
  ~ScopedListener() { Reset(); }

  // Removes the listener now.
  void Reset() {
    if (auto remove = std::exchange(remove_, {})) remove();
  }
  bool connected() const { return static_cast<bool>(remove_); }

 private:
  std::function<void()> remove_;
};

template <class... Args>
class Event {
 public:
  Event() = default;
  // A copy has the same listeners but its own identity: scoped listeners stay with the original.
  Event(const Event& other) : persistent_(other.persistent_), runtime_(other.runtime_), next_id_(other.next_id_) {}
  Event& operator=(const Event& other) {
    persistent_ = other.persistent_;
    runtime_ = other.runtime_;
    next_id_ = other.next_id_;
    return *this;
  }

  using Listener = std::function<void(Args...)>;
  using ListenerId = std::uint64_t;
  // A scene binding: the call receives the (live) target, so a copied template can point the
  // binding at its own copy of the target.
  using PersistentCall = std::function<void(Object& target, Args...)>;

  ListenerId AddListener(Listener listener) {
    ListenerId id = next_id_++;
    runtime_.push_back({id, std::move(listener)});
    return id;
  }
  // A listener that is removed when the returned handle goes.
  ScopedListener AddScopedListener(Listener listener) {
    const ListenerId id = AddListener(std::move(listener));
    if (!anchor_) anchor_ = std::make_shared<Event*>(this);
    return ScopedListener([anchor = std::weak_ptr<Event*>(anchor_), id] {
      if (auto event = anchor.lock(); event && *event) (*event)->RemoveListener(id);
    });
  }
  void RemoveListener(ListenerId id) {
    std::erase_if(runtime_, [id](const Runtime& r) { return r.id == id; });
  }
  void RemoveAllListeners() { runtime_.clear(); }

  void AddPersistentListener(Ref<Object> target, PersistentCall call) {
    persistent_.push_back({std::move(target), std::move(call)});
  }
  size_t GetPersistentEventCount() const { return persistent_.size(); }
  size_t listenerCount() const { return runtime_.size(); }

  // Scene bindings first, then code listeners, each in the order added. A binding whose target is
  // gone is skipped. Listeners added or removed during the call take effect next time.
  void Invoke(Args... args) {
    auto persistent = persistent_;
    auto runtime = runtime_;
    for (auto& p : persistent)
      if (Object* target = p.target.get()) p.call(*target, args...);
    for (auto& r : runtime)
      if (r.fn) r.fn(args...);
  }

  void RemapRefs(const RefRemap& remap) {
    for (auto& p : persistent_)
      if (Object* to = remap.Find(p.target.raw())) p.target = Ref<Object>(to);
  }

 private:
  struct Persistent {
    Ref<Object> target;
    PersistentCall call;
  };
  struct Runtime {
    ListenerId id;
    Listener fn;
  };
  std::vector<Persistent> persistent_;
  std::vector<Runtime> runtime_;
  ListenerId next_id_ = 1;
  // Where scoped listeners find this event; made with the first of them, never shared by copies.
  std::shared_ptr<Event*> anchor_;
};

}  // namespace platform
