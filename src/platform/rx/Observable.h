/*
 * Runs event sequences by calling a shared producer function once per Subscribe, on the calling
 * thread. Subscribe puts the callbacks and a new Subscription into a Subscriber, through which the
 * producer reports. An operator captures its source and returns a new sequence whose producer
 * subscribes to that source, mostly through Forward, so values travel down to the subscriber while
 * disposal travels back up the chain through Subscription::Add. Counters and held values are
 * created inside the producer, so each subscription has its own. Nothing here locks, so events and
 * disposal of one chain must not overlap across threads.
 */
#pragma once
// Observable<T>: a cold asynchronous result or event sequence. Nothing happens until Subscribe;
// then the producer delivers values, and at most one of error or completion, after which
// nothing more arrives. Disposing the returned Subscription cancels the producer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rx/Subscription.h"

namespace platform::rx {

// Errors carry a text: the operation that failed ("ReLogin", "DownloadAsset/md5" ...).
struct Error {
  std::string message;
};

// Value for sequences where only the moment of the event matters; two Units compare equal.
struct Unit {
  bool operator==(const Unit&) const = default;
};

// The producer's side of one subscription: forwards to the subscriber until disposed or ended.
template <class T>
class Subscriber {
 public:
  struct Callbacks {
    std::function<void(const T&)> on_next;
    std::function<void(const Error&)> on_error;
    std::function<void()> on_completed;
    // Disposal releases what the callbacks hold, so abandoned subscribers keep nothing alive;
    // a callback that is running when its subscription ends is released once it returns.
    int running = 0;
    bool release = false;
    void Release() {
      if (running > 0) {
        release = true;
        return;
      }
      on_next = nullptr;
      on_error = nullptr;
      on_completed = nullptr;
    }
  };
  Subscriber(std::shared_ptr<Callbacks> cb, Subscription sub) : cb_(std::move(cb)), sub_(std::move(sub)) {}

  void OnNext(const T& value) const {
    if (sub_.IsDisposed()) return;
    Call([&](Callbacks& c) {
      if (c.on_next) c.on_next(value);
    });
  }
  // Disposes before calling the handler, so teardown has run by then and anything further sent
  // through this subscriber is dropped. Going through Call keeps on_error alive although the
  // disposal asks for its release.
  void OnError(const Error& error) const {
    if (sub_.IsDisposed()) return;
    Call([&](Callbacks& c) {
      sub_.Dispose();
      if (c.on_error) c.on_error(error);
    });
  }
  void OnCompleted() const {
    if (sub_.IsDisposed()) return;
    Call([&](Callbacks& c) {
      sub_.Dispose();
      if (c.on_completed) c.on_completed();
    });
  }
  bool IsDisposed() const { return sub_.IsDisposed(); }
  const Subscription& subscription() const { return sub_; }

 private:
  // Counts nested deliveries: an on_next that causes another OnNext takes running through 1, 2, 1,
  // 0. Callbacks are cleared only back at 0, since clearing earlier would destroy a std::function
  // while it executes.
  template <class F>
  void Call(F&& f) const {
    auto cb = cb_;  // the callbacks outlive a disposal made from inside them
    ++cb->running;
    f(*cb);
    if (--cb->running == 0 && cb->release) {
      cb->release = false;
      cb->Release();
    }
  }
  std::shared_ptr<Callbacks> cb_;
  Subscription sub_;
};

template <class T>
class Observable {
 public:
  using value_type = T;
  using Producer = std::function<void(const Subscriber<T>&)>;

  Observable() = default;
  explicit Observable(Producer producer) : producer_(std::make_shared<Producer>(std::move(producer))) {}

  static Observable Create(Producer producer) { return Observable(std::move(producer)); }

  // Errors without a handler go to the debug log, so no failure is silent.
  Subscription Subscribe(std::function<void(const T&)> on_next = {},
                         std::function<void(const Error&)> on_error = {},
                         std::function<void()> on_completed = {}) const;

  bool valid() const { return static_cast<bool>(producer_); }

  // --- operators ---
  template <class F>
  auto Select(F f) const -> Observable<std::decay_t<decltype(f(std::declval<const T&>()))>>;
  template <class F>
  auto SelectMany(F f) const -> typename std::decay_t<decltype(f(std::declval<const T&>()))>;
  Observable Where(std::function<bool(const T&)> pred) const;
  Observable Do(std::function<void(const T&)> on_next) const;
  Observable Catch(std::function<Observable(const Error&)> handler) const;
  Observable Take(int count) const;
  Observable First() const;  // the first value, then completion; error when none came
  Observable Last() const;   // the last value on completion; error when none came
  Observable Finally(std::function<void()> fn) const;

 private:
  // Shared by copies of this Observable; null when default-constructed, and Subscribe then returns
  // a disposed subscription without calling anything.
  std::shared_ptr<Producer> producer_;
};

// --- factories ---

template <class T>
Observable<T> Return(T value) {
  return Observable<T>([value](const Subscriber<T>& s) {
    s.OnNext(value);
    s.OnCompleted();
  });
}

template <class T>
Observable<T> Empty() {
  return Observable<T>([](const Subscriber<T>& s) { s.OnCompleted(); });
}

template <class T>
Observable<T> Throw(std::string message) {
  return Observable<T>([message](const Subscriber<T>& s) { s.OnError(Error{message}); });
}

// Calls the factory anew for each subscription, so its work starts at Subscribe and not when the
// sequence is built.
template <class T>
Observable<T> Defer(std::function<Observable<T>()> factory) {
  return Observable<T>([factory](const Subscriber<T>& s) {
    auto inner = factory();
    s.subscription().Add(inner.Subscribe([s](const T& v) { s.OnNext(v); },
                                         [s](const Error& e) { s.OnError(e); },
                                         [s] { s.OnCompleted(); }));
  });
}

// --- implementation ---

void LogUnhandledError(const Error& error);

template <class T>
Subscription Observable<T>::Subscribe(std::function<void(const T&)> on_next,
                                      std::function<void(const Error&)> on_error,
                                      std::function<void()> on_completed) const {
  Subscription sub;
  if (!producer_) return Subscription::Disposed();
  if (!on_error) on_error = [](const Error& e) { LogUnhandledError(e); };
  auto cb = std::make_shared<typename Subscriber<T>::Callbacks>(
      typename Subscriber<T>::Callbacks{std::move(on_next), std::move(on_error), std::move(on_completed)});
  // Weak, so that a subscription handle kept by the caller does not by itself keep the callbacks
  // alive.
  std::weak_ptr<typename Subscriber<T>::Callbacks> weak = cb;
  sub.OnDispose([weak] {
    if (auto c = weak.lock()) c->Release();
  });
  // The local copy keeps the producer alive even if this Observable is destroyed while it runs. A
  // source such as Return(5) has delivered 5 and completed before Subscribe returns, so `sub` can
  // come back already disposed.
  auto producer = producer_;
  (*producer)(Subscriber<T>(cb, sub));
  return sub;
}

// Forwards a source's events to `s`, unchanged unless a handler is given.
template <class T, class U>
Subscription Forward(const Observable<T>& source, const Subscriber<U>& s,
                     std::function<void(const T&)> on_next,
                     std::function<void(const Error&)> on_error = {},
                     std::function<void()> on_completed = {}) {
  // A handler passed in replaces this pass-through, and must then end `s` itself.
  if (!on_error) on_error = [s](const Error& e) { s.OnError(e); };
  if (!on_completed) on_completed = [s] { s.OnCompleted(); };
  auto inner = source.Subscribe(std::move(on_next), std::move(on_error), std::move(on_completed));
  // Disposing `s` now stops the source too. If `s` already ended during the Subscribe call, as
  // with Take(1) on a source that goes on, Add disposes `inner` at once.
  s.subscription().Add(inner);
  return inner;
}

template <class T>
template <class F>
auto Observable<T>::Select(F f) const -> Observable<std::decay_t<decltype(f(std::declval<const T&>()))>> {
  using U = std::decay_t<decltype(f(std::declval<const T&>()))>;
  Observable<T> source = *this;
  return Observable<U>([source, f](const Subscriber<U>& s) {
    Forward<T, U>(source, s, [s, f](const T& v) { s.OnNext(f(v)); });
  });
}

// Subscribes to the sequence made from each value without waiting for earlier ones, so values of
// several inner sequences can interleave. The first error, from the source or an inner sequence,
// ends the result and disposes the rest.
template <class T>
template <class F>
auto Observable<T>::SelectMany(F f) const -> typename std::decay_t<decltype(f(std::declval<const T&>()))> {
  using Inner = std::decay_t<decltype(f(std::declval<const T&>()))>;
  using U = typename Inner::value_type;
  Observable<T> source = *this;
  return Inner([source, f](const Subscriber<U>& s) {
    // Completes when the source and every inner sequence have completed.
    auto active = std::make_shared<int>(1);
    auto done = [s, active] {
      if (--*active == 0) s.OnCompleted();
    };
    Forward<T, U>(
        source, s,
        [s, f, active, done](const T& v) {
          // Counted before the inner Subscribe, which may complete synchronously. For Return(1)
          // mapped to Return(10), the count goes 1, 2 here, 1 when the inner sequence ends and 0
          // when the source does; counting afterwards would reach 0 too early and complete the
          // result before the source ended.
          ++*active;
          Inner inner = f(v);
          s.subscription().Add(inner.Subscribe([s](const U& u) { s.OnNext(u); },
                                               [s](const Error& e) { s.OnError(e); }, done));
        },
        {}, done);
  });
}

template <class T>
Observable<T> Observable<T>::Where(std::function<bool(const T&)> pred) const {
  Observable<T> source = *this;
  return Observable<T>([source, pred](const Subscriber<T>& s) {
    Forward<T, T>(source, s, [s, pred](const T& v) {
      if (pred(v)) s.OnNext(v);
    });
  });
}

template <class T>
Observable<T> Observable<T>::Do(std::function<void(const T&)> fn) const {
  Observable<T> source = *this;
  return Observable<T>([source, fn](const Subscriber<T>& s) {
    Forward<T, T>(source, s, [s, fn](const T& v) {
      fn(v);
      s.OnNext(v);
    });
  });
}

// When the handler runs, the failed source is disposed but `s` is not, so the replacement
// continues the same subscription. An error from the replacement goes to `s`, not to the handler
// again.
template <class T>
Observable<T> Observable<T>::Catch(std::function<Observable<T>(const Error&)> handler) const {
  Observable<T> source = *this;
  return Observable<T>([source, handler](const Subscriber<T>& s) {
    Forward<T, T>(source, s, [s](const T& v) { s.OnNext(v); },
                  [s, handler](const Error& e) {
                    Observable<T> next = handler(e);
                    s.subscription().Add(next.Subscribe([s](const T& v) { s.OnNext(v); },
                                                        [s](const Error& e2) { s.OnError(e2); },
                                                        [s] { s.OnCompleted(); }));
                  });
  });
}

template <class T>
Observable<T> Observable<T>::Take(int count) const {
  Observable<T> source = *this;
  return Observable<T>([source, count](const Subscriber<T>& s) {
    if (count <= 0) {
      s.OnCompleted();
      return;
    }
    auto left = std::make_shared<int>(count);
    Forward<T, T>(source, s, [s, left](const T& v) {
      if (*left <= 0) return;
      // Lowered before delivery, so a value that arrives while OnNext is still running sees the
      // new count. With Take(1) such a value finds 0 and is dropped.
      --*left;
      s.OnNext(v);
      if (*left == 0) s.OnCompleted();
    });
  });
}

template <class T>
Observable<T> Observable<T>::First() const {
  Observable<T> source = *this;
  return Observable<T>([source](const Subscriber<T>& s) {
    // The first value ends `s`. A synchronous source may still report its completion afterwards,
    // but the OnError is then dropped because `s` is disposed; the error gets through only when no
    // value came.
    Forward<T, T>(
        source, s,
        [s](const T& v) {
          s.OnNext(v);
          s.OnCompleted();
        },
        {}, [s] { s.OnError(Error{"sequence contains no elements"}); });
  });
}

template <class T>
Observable<T> Observable<T>::Last() const {
  Observable<T> source = *this;
  return Observable<T>([source](const Subscriber<T>& s) {
    // Holds the newest value back until completion; if the source fails, the error passes on and
    // the value is never delivered.
    auto last = std::make_shared<std::optional<T>>();
    Forward<T, T>(
        source, s, [last](const T& v) { *last = v; }, {},
        [s, last] {
          if (!*last) {
            s.OnError(Error{"sequence contains no elements"});
            return;
          }
          s.OnNext(**last);
          s.OnCompleted();
        });
  });
}

template <class T>
Observable<T> Observable<T>::Finally(std::function<void()> fn) const {
  Observable<T> source = *this;
  return Observable<T>([source, fn](const Subscriber<T>& s) {
    // Registered before the source starts, so `fn` also runs when the source ends inside
    // Subscribe. It runs once, on completion, error or plain disposal, and before the subscriber's
    // end handler, because OnError and OnCompleted dispose first.
    s.subscription().OnDispose(fn);
    Forward<T, T>(source, s, [s](const T& v) { s.OnNext(v); });
  });
}

}  // namespace platform::rx
