#include "platform/Component.h"

#include <algorithm>
#include <exception>

#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Node.h"

namespace platform {

// A copy starts its own life: it is not attached, has not awoken and runs no routines.
Component::Component(const Component& other) : Object(other), enabled_(other.enabled_) {}

Component::~Component() {
  MarkDead();
  // Coroutine frames are destroyed with their Routine objects.
  routines_.clear();
}

App* Component::app() const { return node_ ? node_->app() : nullptr; }

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!node_ || !node_->live_) return;
  if (enabled && !enable_delivered_) {
    enable_delivered_ = true;
    RunHook(Hook::OnEnable);
  } else if (!enabled && enable_delivered_) {
    enable_delivered_ = false;
    RunHook(Hook::OnDisable);
  }
}

std::string Component::Where() const {
  return TypeName() + " on " + (node_ ? node_->Path() : std::string("(no node)"));
}

bool Component::RunHook(Hook hook) {
  // This component's node stays in memory until the hook is over, even if the hook destroys it.
  App::Running running(App::Current());
  try {
    switch (hook) {
      case Hook::Awake: Awake(); break;
      case Hook::OnEnable: OnEnable(); break;
      case Hook::Start: Start(); break;
      case Hook::Update: Update(); break;
      case Hook::LateUpdate: LateUpdate(); break;
      case Hook::OnDisable: OnDisable(); break;
      case Hook::OnDestroy: OnDestroy(); break;
      case Hook::OnApplicationQuit: OnApplicationQuit(); break;
    }
    return true;
  } catch (const std::exception& e) {
    HookFailed(hook, e.what());
  } catch (...) {
    HookFailed(hook, "an exception that is not a std::exception");
  }
  return false;
}

void Component::HookFailed(Hook hook, const std::string& what) {
  const bool ending = hook == Hook::OnDisable || hook == Hook::OnDestroy;
  Log::Error(Where() + ": " + HookName(hook) + " failed: " + what +
             (ending || !IsAlive() ? "" : "; the component is disabled"));
  if (ending || !IsAlive()) return;
  enabled_ = false;
  StopAllRoutines();
  if (!enable_delivered_) return;
  enable_delivered_ = false;
  // A failed OnEnable counts as not delivered; anything later gets its OnDisable.
  if (hook != Hook::OnEnable) RunHook(Hook::OnDisable);
}

const char* Component::HookName(Hook hook) {
  switch (hook) {
    case Hook::Awake: return "Awake";
    case Hook::OnEnable: return "OnEnable";
    case Hook::Start: return "Start";
    case Hook::Update: return "Update";
    case Hook::LateUpdate: return "LateUpdate";
    case Hook::OnDisable: return "OnDisable";
    case Hook::OnDestroy: return "OnDestroy";
    case Hook::OnApplicationQuit: return "OnApplicationQuit";
  }
  return "?";
}

bool Component::isActiveAndEnabled() const {
  return IsAlive() && enabled_ && node_ && node_->live_;
}

// Tells the App when a waiting routine needs its next frame.
static void ReportWait(const RoutineWait& w, App& app) {
  switch (w.kind) {
    case RoutineWait::Kind::None:
    case RoutineWait::Kind::Frames: app.WantFrame(); break;
    case RoutineWait::Kind::Seconds: app.WantFrameAt(w.until_time); break;
    case RoutineWait::Kind::Until: app.WantFrameAt(app.time() + App::kIdlePollSeconds); break;
    case RoutineWait::Kind::Child: break;  // the child says for itself
  }
}

Component::RoutineId Component::StartRoutine(Routine routine) {
  static RoutineId next_id = 1;
  if (!routine.valid()) return 0;
  if (!node_ || !node_->live_) {
    Log::Warning("StartRoutine: " + TypeName() + " is not on a shown node; routine not started");
    return 0;
  }
  RoutineId id = next_id++;
  Routine::Handle h = routine.handle();
  h.promise().owner = this;
  routines_.push_back({id, std::move(routine)});
  // The first step runs now, as part of the caller's step.
  Ref<Component> self(this);
  h.resume();
  if (!self) return id;
  if (!h.done())
    if (App* a = App::Current()) ReportWait(h.promise().wait, *a);
  EndRoutineIfOver(id, h);
  return id;
}

void Component::EndRoutineIfOver(RoutineId id, Routine::Handle h) {
  if (!h.done()) return;
  const auto& promise = h.promise();
  // An awaited routine's error travels up through its parent's co_await instead.
  if (promise.outcome->error && !promise.awaited) {
    try {
      std::rethrow_exception(promise.outcome->error);
    } catch (const std::exception& e) {
      Log::Error("routine of " + TypeName() + " failed: " + e.what() + " (" + Where() + ")");
    } catch (...) {
      Log::Error("routine of " + TypeName() + " failed (" + Where() + ")");
    }
  }
  StopRoutine(id);
}

void Component::StopRoutine(RoutineId id) {
  auto it = std::find_if(routines_.begin(), routines_.end(),
                         [&](const RunningRoutine& r) { return r.id == id; });
  if (it == routines_.end()) return;
  // Move out before destroying: the frame's locals may run code that touches routines_.
  Routine dead = std::move(it->routine);
  routines_.erase(it);
  auto& promise = dead.handle().promise();
  // Stopped counts as ended for a routine that awaits this one.
  promise.outcome->done = true;
  const RoutineId child = promise.wait.kind == RoutineWait::Kind::Child ? promise.wait.child_id : 0;
  if (App* a = App::Current()) a->BuryRoutine(std::move(dead));
  // What it awaited stops with it.
  if (child) StopRoutine(child);
}

void Component::StopAllRoutines() {
  auto all = std::move(routines_);
  routines_.clear();
  App* a = App::Current();
  for (auto& r : all)
    if (a) a->BuryRoutine(std::move(r.routine));
}

size_t Component::RunningRoutineCount() const { return routines_.size(); }

static bool IsDue(const RoutineWait& w, const App& app) {
  switch (w.kind) {
    case RoutineWait::Kind::None: return true;
    case RoutineWait::Kind::Frames: return app.frameCount() >= w.until_frame;
    case RoutineWait::Kind::Seconds: return app.time() + 1e-7 >= w.until_time;
    case RoutineWait::Kind::Until: return w.predicate();
    case RoutineWait::Kind::Child: return !w.child || w.child->done;
  }
  return true;
}

void Component::ResumeRoutines() {
  App* a = App::Current();
  if (!a) return;
  Ref<Component> self(this);
  // Ids, not positions: a resumed routine may start or stop others.
  std::vector<RoutineId> ids;
  for (auto& r : routines_) ids.push_back(r.id);
  for (RoutineId id : ids) {
    if (!self || !node_->live_) return;
    auto it = std::find_if(routines_.begin(), routines_.end(),
                           [&](const RunningRoutine& r) { return r.id == id; });
    if (it == routines_.end()) continue;
    Routine::Handle h = it->routine.handle();
    auto& wait = h.promise().wait;
    if (!IsDue(wait, *a)) {
      ReportWait(wait, *a);
      continue;
    }
    wait = RoutineWait{};
    h.resume();
    if (!self) return;
    if (!h.done()) ReportWait(h.promise().wait, *a);
    EndRoutineIfOver(id, h);
  }
}

// --- awaitables ---

void Routine::Reset() {
  if (handle_) handle_.destroy();
  handle_ = {};
}

bool RoutineChildAwaiter::await_suspend(Routine::Handle parent) {
  Component* owner = parent.promise().owner;
  if (!owner || !child.valid()) return false;
  outcome = child.handle().promise().outcome;
  child.handle().promise().awaited = true;
  Ref<Component> alive(owner);
  RoutineId id = owner->StartRoutine(std::move(child));
  // The component went during the child's first step: its routines are buried, none resumes.
  if (!alive) return true;
  // Finished (or failed) in its first step, or not started: carry on at once.
  if (outcome->done || id == 0) return false;
  parent.promise().wait.kind = RoutineWait::Kind::Child;
  parent.promise().wait.child_id = id;
  parent.promise().wait.child = outcome;
  return true;
}

void WaitFrames::await_suspend(Routine::Handle h) {
  App* a = App::Current();
  h.promise().wait.kind = RoutineWait::Kind::Frames;
  h.promise().wait.until_frame = (a ? a->frameCount() : 0) + frames;
}

void WaitSeconds::await_suspend(Routine::Handle h) {
  App* a = App::Current();
  h.promise().wait.kind = RoutineWait::Kind::Seconds;
  h.promise().wait.until_time = (a ? a->time() : 0) + seconds;
}

void WaitUntil::await_suspend(Routine::Handle h) {
  h.promise().wait.kind = RoutineWait::Kind::Until;
  h.promise().wait.predicate = std::move(predicate);
}

}  // namespace platform
