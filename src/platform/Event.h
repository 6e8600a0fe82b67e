#pragma once
// Event<Args...>: a list of listeners called in order by Invoke. Listeners come from two places:
// bindings in scene data (persistent: a target object and the call to make on it) and code
// (AddListener). RemoveAllListeners takes away only the code-added ones, so a screen that resets
// its own listeners never unbinds what the scene author wired up.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/Component.h"
#include "platform/Object.h"

namespace platform {

template <class... Args>
class Event {
 public:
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
};

}  // namespace platform
