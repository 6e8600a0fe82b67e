#pragma once
// Subjects: hot sources that code pushes into. Subject forwards to current subscribers only;
// ReplayLatestSubject also hands its latest value (and its end, once ended) to late subscribers.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/rx/Observable.h"

namespace platform::rx {

template <class T>
class Subject {
 public:
  Subject() : state_(std::make_shared<State>()) {}

  void OnNext(const T& value) const {
    if (state_->ended) return;
    if (state_->replay_latest) state_->latest = value;
    for (auto& s : Snapshot()) s.OnNext(value);
  }
  void OnError(const Error& error) const {
    if (state_->ended) return;
    state_->ended = true;
    state_->error = error;
    for (auto& s : Snapshot()) s.OnError(error);
    state_->subscribers.clear();
  }
  void OnCompleted() const {
    if (state_->ended) return;
    state_->ended = true;
    for (auto& s : Snapshot()) s.OnCompleted();
    state_->subscribers.clear();
  }
  bool HasObservers() const {
    Prune();
    return !state_->subscribers.empty();
  }

  Observable<T> AsObservable() const {
    auto state = state_;
    return Observable<T>([state](const Subscriber<T>& s) {
      if (state->replay_latest && state->latest) s.OnNext(*state->latest);
      if (state->ended) {
        if (state->error) s.OnError(*state->error);
        else s.OnCompleted();
        return;
      }
      state->subscribers.push_back(s);
      // A subscriber that goes is dropped at once, not at the next event, so a quiet subject
      // does not collect them.
      std::weak_ptr<State> weak = state;
      s.subscription().OnDispose([weak] {
        if (auto st = weak.lock())
          std::erase_if(st->subscribers, [](const Subscriber<T>& x) { return x.IsDisposed(); });
      });
    });
  }

 protected:
  struct State {
    bool replay_latest = false;
    bool ended = false;
    std::optional<T> latest;
    std::optional<Error> error;
    std::vector<Subscriber<T>> subscribers;
  };
  std::shared_ptr<State> state_;

 private:
  void Prune() const {
    std::erase_if(state_->subscribers, [](const Subscriber<T>& s) { return s.IsDisposed(); });
  }
  std::vector<Subscriber<T>> Snapshot() const {
    Prune();
    return state_->subscribers;
  }
};

// A shared stream that replays its latest event to every new subscriber.
template <class T>
class ReplayLatestSubject : public Subject<T> {
 public:
  ReplayLatestSubject() { this->state_->replay_latest = true; }
  std::optional<T> latest() const { return this->state_->latest; }
};

// Waits for every source to complete; delivers their last values in source order.
// The first error ends the whole result.
template <class T>
Observable<std::vector<T>> WhenAll(std::vector<Observable<T>> sources) {
  return Observable<std::vector<T>>([sources](const Subscriber<std::vector<T>>& s) {
    if (sources.empty()) {
      s.OnNext({});
      s.OnCompleted();
      return;
    }
    struct Shared {
      std::vector<std::optional<T>> values;
      size_t left;
    };
    auto shared = std::make_shared<Shared>(Shared{std::vector<std::optional<T>>(sources.size()), sources.size()});
    for (size_t i = 0; i < sources.size() && !s.IsDisposed(); ++i) {
      auto inner = sources[i].Subscribe(
          [shared, i](const T& v) { shared->values[i] = v; }, [s](const Error& e) { s.OnError(e); },
          [s, shared, i] {
            if (!shared->values[i]) {
              s.OnError(Error{"WhenAll: a source completed without a value"});
              return;
            }
            if (--shared->left > 0) return;
            std::vector<T> out;
            for (auto& v : shared->values) out.push_back(*v);
            s.OnNext(out);
            s.OnCompleted();
          });
      s.subscription().Add(inner);
    }
  });
}

}  // namespace platform::rx
