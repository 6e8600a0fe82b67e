#pragma once
// Subscription: the handle of a running asynchronous result. Disposing it cancels the work and
// guarantees that no further callback reaches the subscriber.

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
      if (*it) (*it)();
  }
  bool IsDisposed() const { return state_->disposed; }

  // Runs `fn` on disposal (at once if already disposed).
  void OnDispose(std::function<void()> fn) const {
    if (state_->disposed) {
      if (fn) fn();
      return;
    }
    state_->teardown.push_back(std::move(fn));
  }
  // Disposes `child` together with this one.
  void Add(const Subscription& child) const {
    OnDispose([child] { child.Dispose(); });
  }
  // Ends the subscription when the node is destroyed.
  const Subscription& AddTo(Node* node) const;

  bool operator==(const Subscription& o) const { return state_ == o.state_; }

 private:
  struct State {
    bool disposed = false;
    std::vector<std::function<void()>> teardown;
  };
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
