#pragma once
// Subscription: the handle of a running asynchronous result. Disposing it cancels the work and
// guarantees that no further callback reaches the subscriber.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class Node;
}

namespace platform::rx {

class Subscription {
 public:
  Subscription() : state_(std::make_shared<State>()) {}

  static Subscription Disposed() {
    Subscription s;
    s.state_->disposed = true;
    return s;
  }

  void Dispose() const {
    if (state_->disposed) return;
    state_->disposed = true;
    auto teardown = std::move(state_->teardown);
    state_->teardown.clear();
    // Last added, first undone: an operator's inner work stops before its outer work.
    for (auto it = teardown.rbegin(); it != teardown.rend(); ++it)
      if (it->fn) it->fn();
  }
  bool IsDisposed() const { return state_->disposed; }

  // Runs `fn` on disposal (at once if already disposed). The id takes it back.
  using TeardownId = std::uint64_t;
  TeardownId OnDispose(std::function<void()> fn) const {
    if (state_->disposed) {
      if (fn) fn();
      return 0;
    }
    TeardownId id = state_->next_id++;
    state_->teardown.push_back({id, std::move(fn)});
    return id;
  }
  void RemoveOnDispose(TeardownId id) const {
    std::erase_if(state_->teardown, [id](const Teardown& t) { return t.id == id; });
  }
  // Disposes `child` together with this one. A child that ends first takes its entry back,
  // so a long-lived subscription does not collect the work of short ones.
  void Add(const Subscription& child) const {
    if (child.IsDisposed()) return;
    TeardownId id = OnDispose([child] { child.Dispose(); });
    if (id == 0) return;
    std::weak_ptr<State> parent = state_;
    child.OnDispose([parent, id] {
      if (auto p = parent.lock()) Subscription(std::move(p)).RemoveOnDispose(id);
    });
  }
  // Ends the subscription when the node is destroyed; ending earlier removes the node's entry.
  const Subscription& AddTo(Node* node) const;

  // Entries waiting for disposal: constant for a long-lived subscription whose inner work
  // comes and goes.
  size_t TeardownCount() const { return state_->teardown.size(); }

  bool operator==(const Subscription& o) const { return state_ == o.state_; }

 private:
  struct Teardown {
    TeardownId id;
    std::function<void()> fn;
  };
  struct State {
    bool disposed = false;
    TeardownId next_id = 1;
    std::vector<Teardown> teardown;
  };
  explicit Subscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A bag of subscriptions disposed together.
class CompositeSubscription {
 public:
  void Add(Subscription s) { items_.push_back(std::move(s)); }
  void Dispose() {
    auto items = std::move(items_);
    items_.clear();
    for (auto& s : items) s.Dispose();
  }
  ~CompositeSubscription() { Dispose(); }

 private:
  std::vector<Subscription> items_;
};

}  // namespace platform::rx
