#include "platform/App.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

#include "platform/Log.h"
#include "platform/Tween.h"

namespace platform {
namespace {

App* g_current = nullptr;

std::mutex g_waker_mutex;
std::function<void()> g_waker;

// The audio clock of a run without an audio device: frame time.
class FrameTimeClock : public Clock {
 public:
  explicit FrameTimeClock(const App& app) : app_(app) {}
  double Now() const override { return app_.time(); }

 private:
  const App& app_;
};

}  // namespace

std::unique_ptr<Node> MakeAppRoot(const std::string& name, App* app, Vec2 size) {
  auto root = Node::Create(name);
  root->app_root_of_ = app;
  // Root rectangles cover the screen with the origin at the bottom-left, so world
  // coordinates of UI nodes are screen pixels.
  root->rect().pivot = {0, 0};
  root->rect().sizeDelta = size;
  return root;
}

App::App() : App(Options{}) {}

App::App(Options options)
    : options_(options), previous_(g_current), tweens_(std::make_unique<TweenManager>()) {
#if defined(__GLIBC__)
  // Pictures and sounds are decoded on worker threads; each would get a glibc arena of its own,
  // whose freed pixels it keeps (measured: some 20 MiB of the reading screen's peak RSS). One
  // arena for all threads; the mmap threshold is left to glibc, since fixing it made frames
  // that allocate large temporaries twice as slow.
  static const bool one_arena = mallopt(M_ARENA_MAX, 1) == 1;
  (void)one_arena;
#endif
  g_current = this;
  audio_clock_ = std::make_shared<FrameTimeClock>(*this);
  persistent_root_ = MakeAppRoot("DontDestroyOnLoad", this, options_.screen_size);
  scene_root_ = MakeAppRoot("", this, options_.screen_size);
  persistent_root_->RefreshLife();
  scene_root_->RefreshLife();
}

App::~App() {
  // Hooks of dying components may still ask for App::Current(): keep it until the tree is gone.
  if (scene_root_) scene_root_->DeliverDestroy();
  if (persistent_root_) persistent_root_->DeliverDestroy();
  graveyard_.clear();
  pending_dead_components_.clear();
  pending_dead_nodes_.clear();
  scene_root_.reset();
  persistent_root_.reset();
  tweens_.reset();
  graveyard_.clear();
  // Before the post queue goes: a hook's end may tell another thread to stop posting here.
  hooks_.clear();
  g_current = previous_;
}

App* App::Current() { return g_current; }

void App::SetAudioClock(std::shared_ptr<Clock> clock) {
  audio_clock_ = clock ? std::move(clock) : std::make_shared<FrameTimeClock>(*this);
}

void App::AddInputDevice(std::shared_ptr<InputDevice> device) { devices_.push_back(std::move(device)); }

void App::RemoveInputDevice(const std::shared_ptr<InputDevice>& device) { std::erase(devices_, device); }

void App::DontDestroyOnLoad(Node* node) {
  if (!node || node->root() == persistent_root_.get()) return;
  if (!node->parent()) return;
  if (Status moved = node->SetParent(persistent_root_.get(), WorldPositionStays::Yes); !moved)
    Log::Error("DontDestroyOnLoad: " + moved.error());
}

Node* App::FindNode(std::string_view path) const {
  if (Node* n = persistent_root_->Find(path)) return n;
  return scene_root_->Find(path);
}

void App::RegisterScene(const std::string& name, SceneBuilder builder) { scenes_[name] = std::move(builder); }

void App::SetSceneResolver(std::function<std::string(const std::string&, Node&)> resolver) {
  scene_resolver_ = std::move(resolver);
}

void App::LoadSceneAsync(const std::string& name, std::function<void(const std::string&)> done) {
  pending_scenes_.push_back({name, std::move(done)});
  WantFrame();
}

void App::RunSceneChange() {
  if (pending_scenes_.empty()) return;
  auto pending = std::move(pending_scenes_);
  pending_scenes_.clear();
  for (auto& p : pending) {
    std::string error;
    auto it = scenes_.find(p.name);
    if (it == scenes_.end() && !scene_resolver_) error = "no scene named " + p.name;
    if (error.empty()) {
      // Build the new scene detached, then swap: a failed build leaves the old scene running.
      auto fresh = MakeAppRoot(p.name, nullptr, options_.screen_size);
      error = it != scenes_.end() ? it->second(*fresh) : scene_resolver_(p.name, *fresh);
      if (error.empty()) {
        auto old = std::move(scene_root_);
        old->DeliverDestroy();
        old.reset();
        scene_root_ = std::move(fresh);
        scene_root_->app_root_of_ = this;
        scene_name_ = p.name;
        scene_root_->RefreshLife();
      }
    }
    if (!error.empty()) Log::Error("LoadScene " + p.name + ": " + error);
    if (p.done) p.done(error);
  }
}

void App::Destroy(Object* object) {
  if (!object || !object->IsAlive() || object->destroy_pending_) return;
  object->destroy_pending_ = true;
  if (auto* node = dynamic_cast<Node*>(object)) {
    // A node waiting to go is no longer live: its components stop updating this frame.
    node->RefreshLife();
  }
  pending_destroys_.emplace_back(object);
}

void App::DestroyImmediate(Object* object) {
  if (!object || !object->IsAlive()) return;
  DestroyNow(object);
}

void App::DestroyNow(Object* object) {
  if (auto* node = dynamic_cast<Node*>(object)) {
    if (node == scene_root_.get() || node == persistent_root_.get()) {
      Log::Error("Destroy: root nodes belong to the App");
      return;
    }
    node->RefuseDuringWalk("DestroyImmediate", nullptr);
    node->DeliverDestroy();
    if (Node* parent = node->parent()) {
      // Gone from the tree now; while a frame or a hook runs, freed once it is over: the caller
      // may be one of the subtree's own hooks, which still runs (and may throw) on it.
      std::unique_ptr<Node> taken;
      parent->RemoveChild(node, &taken);
      if (taken && running_ > 0) pending_dead_nodes_.push_back(std::move(taken));
    }
    return;
  }
  if (auto* component = dynamic_cast<Component*>(object)) {
    Node* node = component->node();
    if (component->enable_delivered_) {
      component->enable_delivered_ = false;
      component->RunHook(Component::Hook::OnDisable);
    }
    if (component->awoken_ && !component->destroyed_delivered_) {
      component->destroyed_delivered_ = true;
      component->RunHook(Component::Hook::OnDestroy);
    }
    component->StopAllRoutines();
    component->MarkDead();
    if (node) {
      auto& list = node->components_;
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const std::unique_ptr<Component>& c) { return c.get() == component; });
      if (it != list.end()) {
        // Keep the object until the end of the frame: the caller may be inside its hooks.
        pending_dead_components_.push_back(std::move(*it));
        list.erase(it);
      }
    }
  }
}

void App::FlushDestroys() {
  // Destroys requested by OnDestroy hooks are handled in the same pass.
  while (!pending_destroys_.empty()) {
    auto batch = std::move(pending_destroys_);
    pending_destroys_.clear();
    for (auto& ref : batch)
      if (Object* o = ref.get()) DestroyNow(o);
  }
  pending_dead_components_.clear();
  pending_dead_nodes_.clear();
  graveyard_.clear();
}

App::HookId App::AddFrameHook(FramePhase phase, std::function<void()> hook) {
  HookId id = next_hook_++;
  hooks_.push_back({id, phase, std::move(hook)});
  return id;
}

void App::RemoveFrameHook(HookId id) {
  for (auto& h : hooks_)
    if (h.id == id) h.fn = nullptr;  // removed lazily: we may be inside RunHooks
}

void App::RunHooks(FramePhase phase) {
  // Hooks added while running wait for the next frame.
  size_t count = hooks_.size();
  for (size_t i = 0; i < count && i < hooks_.size(); ++i) {
    if (hooks_[i].phase != phase || !hooks_[i].fn) continue;
    auto fn = hooks_[i].fn;  // the hook may remove itself
    fn();
  }
  std::erase_if(hooks_, [](const Hook& h) { return !h.fn; });
}

void App::Post(std::function<void()> task) {
  {
    std::lock_guard lock(posts_mutex_);
    posts_.push_back(std::move(task));
  }
  WakeLoop();
}

double App::nextFrameDue() {
  {
    std::lock_guard lock(posts_mutex_);
    if (!posts_.empty()) return time_;
  }
  // A running tween moves something every frame.
  if (!pending_scenes_.empty() || tweens_->Count() > 0) return time_;
  return next_due_;
}

void App::WakeLoop() {
  std::lock_guard lock(g_waker_mutex);
  if (g_waker) g_waker();
}

void App::SetLoopWaker(std::function<void()> waker) {
  std::lock_guard lock(g_waker_mutex);
  g_waker = std::move(waker);
}

void App::RunPosts() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(posts_mutex_);
    tasks.swap(posts_);
  }
  for (auto& t : tasks) t();
}

void App::CollectComponents(std::vector<Ref<Component>>& out) const {
  std::function<void(Node&)> visit = [&](Node& n) {
    if (!n.live_) return;
    for (auto& c : n.components_)
      if (c->enabled_ && c->IsAlive()) out.emplace_back(c.get());
    for (auto& child : n.children_) visit(*child);
  };
  // The persistent services run before the scene, so the input hub is current when screens read it.
  visit(*persistent_root_);
  visit(*scene_root_);
}

void App::DeliverStop() {
  if (!stop_requested_ || stop_delivered_) return;
  stop_delivered_ = true;
  std::vector<Ref<Component>> comps;
  CollectComponents(comps);
  for (auto& ref : comps) {
    Component* c = ref.get();
    if (c && c->isActiveAndEnabled() && c->awoken_) c->RunHook(Component::Hook::OnApplicationQuit);
  }
}

App::Running::Running(App* app) : app_(app) {
  if (app_) ++app_->running_;
}

App::Running::~Running() {
  if (!app_ || --app_->running_ > 0) return;
  // Moved out first: a destructor may destroy more.
  auto dead = std::move(app_->pending_dead_nodes_);
  app_->pending_dead_nodes_.clear();
}

void App::Step(double dt) {
  // Whatever leaves the frame (an exception from a post or a frame hook), the App that was
  // current before it is current again.
  struct CurrentApp {
    App* outer = g_current;
    explicit CurrentApp(App* app) { g_current = app; }
    ~CurrentApp() { g_current = outer; }
  } current(this);
  Running running(this);
  delta_time_ = dt;
  time_ += dt;
  ++frame_count_;
  next_due_ = std::numeric_limits<double>::infinity();

  RunPosts();
  RunSceneChange();
  DeliverStop();

  input_.BeginFrame(time_);
  for (auto& d : std::vector(devices_)) d->Poll(input_, *this);
  input_.RepeatHeldKeys();
  RunHooks(FramePhase::Input);
  // A held key or button keeps the frames coming: key repeat and drags are read frame by frame.
  if (input_.anyKey() || input_.GetMouseButton(0) || input_.GetMouseButton(1) || input_.GetMouseButton(2)) WantFrame();

  std::vector<Ref<Component>> comps;
  CollectComponents(comps);
  for (auto& ref : comps) {
    Component* c = ref.get();
    if (!c || !c->isActiveAndEnabled() || c->started_) continue;
    c->started_ = true;
    c->RunHook(Component::Hook::Start);
  }
  for (auto& ref : comps) {
    Component* c = ref.get();
    if (c && c->isActiveAndEnabled() && c->started_) c->RunHook(Component::Hook::Update);
  }
  RunHooks(FramePhase::Update);

  // Routines run on hidden-but-disabled components too: only hiding the node stops them.
  std::vector<Ref<Component>> with_routines;
  std::function<void(Node&)> visit = [&](Node& n) {
    if (!n.live_) return;
    for (auto& c : n.components_)
      if (!c->routines_.empty()) with_routines.emplace_back(c.get());
    for (auto& child : n.children_) visit(*child);
  };
  visit(*persistent_root_);
  visit(*scene_root_);
  for (auto& ref : with_routines)
    if (Component* c = ref.get()) c->ResumeRoutines();

  tweens_->Step(static_cast<float>(dt));

  for (auto& ref : comps) {
    Component* c = ref.get();
    if (c && c->isActiveAndEnabled() && c->started_) c->RunHook(Component::Hook::LateUpdate);
  }
  RunHooks(FramePhase::LateUpdate);

  FlushDestroys();
  RunHooks(FramePhase::Render);
}

void App::StepFrames(int frames, double dt) {
  for (int i = 0; i < frames && !quit_requested_; ++i) Step(dt);
}

void App::StepSeconds(double seconds, double dt) {
  int frames = static_cast<int>(seconds / dt + 0.5);
  StepFrames(frames, dt);
}

}  // namespace platform
