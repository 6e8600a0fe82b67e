#pragma once
// Routines: the timed sequences of the system, as C++20 coroutines run by a component.
//
//   Routine Blink() {
//     co_await WaitSeconds(0.2f);   // frame time
//     co_await WaitFrames(1);
//     co_await WaitUntil([&] { return ready; });
//     co_await Other();             // a nested routine: this one waits until it ends
//   }
//   StartRoutine(Blink());
//
// The contract:
// - StartRoutine runs the first step at once, inside the caller; later steps run in the
//   routine phase of later frames, once what the routine awaits is due.
// - A routine belongs to the component that started it and ends with it: hiding or
//   destroying the node stops every routine of its components. A disabled component's
//   routines keep running.
// - A nested routine runs on the same component. Stopping a routine stops the routine it
//   awaits, and that one's, all the way down. A nested routine stopped on its own counts as
//   ended: the routine awaiting it carries on.
// - An exception that leaves a routine ends it. If another routine awaits it, the same
//   exception comes out of that routine's co_await (where it may be caught); otherwise it is
//   logged once, with the component and its node's path. Nothing escapes into the frame.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Component;

using RoutineId = std::uint64_t;

// How a routine ended, shared with the routine that awaits it.
struct RoutineOutcome {
  bool done = false;
  std::exception_ptr error;
};

struct RoutineWait {
  enum class Kind { None, Frames, Seconds, Until, Child };
  Kind kind = Kind::None;
  long long until_frame = 0;
  double until_time = 0;
  std::function<bool()> predicate;
  RoutineId child_id = 0;
  std::shared_ptr<RoutineOutcome> child;
};

class Routine {
 public:
  struct promise_type {
    Component* owner = nullptr;
    RoutineWait wait;
    std::shared_ptr<RoutineOutcome> outcome = std::make_shared<RoutineOutcome>();
    bool awaited = false;  // a parent routine takes its error instead of the log

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept {
      outcome->done = true;
      return {};
    }
    void return_void() {}
    void unhandled_exception() { outcome->error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return !handle_ || handle_.done(); }
  Handle handle() const { return handle_; }


 private:
  void Reset();
  Handle handle_;
};

// co_await on a routine runs it as a child of the awaiting routine's component; the child's
// exception comes out of the co_await.
struct RoutineChildAwaiter {
  Routine child;
  std::shared_ptr<RoutineOutcome> outcome;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(Routine::Handle parent);
  void await_resume() const {
    if (outcome && outcome->error) std::rethrow_exception(outcome->error);
  }
};
inline RoutineChildAwaiter operator co_await(Routine&& routine) { return RoutineChildAwaiter{std::move(routine), nullptr}; }

// Awaitables. Each records what the routine waits for; the scheduler checks it every frame.
struct WaitFrames {
  explicit WaitFrames(int frames) : frames(frames) {}
  int frames;
  bool await_ready() const noexcept { return frames <= 0; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

struct WaitSeconds {
  explicit WaitSeconds(double seconds) : seconds(seconds) {}
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

struct WaitUntil {
  explicit WaitUntil(std::function<bool()> predicate) : predicate(std::move(predicate)) {}
  std::function<bool()> predicate;
  bool await_ready() const { return predicate(); }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

}  // namespace platform
