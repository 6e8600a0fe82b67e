#pragma once
// Routines: the timed sequences of the system, as C++20 coroutines run by a component.
//
//   Routine Blink() {
//     co_await WaitSeconds(0.2f);   // frame time
//     co_await WaitFrames(1);
//     co_await WaitUntil([&] { return ready; });
//     co_await Other();             // a nested routine, resumed when it ends
//   }
//   StartRoutine(Blink());
//
// A routine belongs to the component that started it and ends with it: hiding or destroying
// the node stops every routine of its components.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Component;

struct RoutineWait {
  enum class Kind { None, Frames, Seconds, Until, Child };
  Kind kind = Kind::None;
  long long until_frame = 0;
  double until_time = 0;
  std::function<bool()> predicate;
  std::shared_ptr<bool> child_done;
};

class Routine {
 public:
  struct promise_type {
    Component* owner = nullptr;
    RoutineWait wait;
    std::exception_ptr error;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept {
      *done = true;
      return {};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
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

// co_await on a routine runs it as a child of the awaiting routine's component.
struct RoutineChildAwaiter {
  Routine child;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(Routine::Handle parent);
  void await_resume() const noexcept {}
};
inline RoutineChildAwaiter operator co_await(Routine&& routine) { return RoutineChildAwaiter{std::move(routine)}; }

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
