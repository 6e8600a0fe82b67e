#pragma once
// App: the frame loop and the owner of the scene tree. One App runs at a time (App::Current()).
//
// Step(dt) runs one frame in a fixed order:
//   main-thread posts -> scene change -> (a requested stop) -> input -> Start/Update -> routines -> tweens
//   -> LateUpdate -> deferred destroys -> render
// Other platform pieces (the window, audio, HTTP polling, rx streams) hook into the phases.

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Input.h"
#include "platform/Node.h"
#include "platform/Routine.h"

namespace platform {

class TweenManager;

enum class FramePhase { Input, Update, LateUpdate, Render };

class App {
 public:
  struct Options {
    Vec2 screen_size{1920, 1080};
  };
  App();
  explicit App(Options options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  static App* Current();

  // --- time ---
  void Step(double dt);
  // Runs frames with a fixed dt; for tests and headless tours.
  void StepFrames(int frames, double dt = 1.0 / 60.0);
  void StepSeconds(double seconds, double dt = 1.0 / 60.0);
  double time() const { return time_; }            // sum of frame times
  double deltaTime() const { return delta_time_; }
  long long frameCount() const { return frame_count_; }
  // The audio output's running time; follows frame time until an audio device or a test sets one.
  const Clock& audioClock() const { return *audio_clock_; }
  void SetAudioClock(std::shared_ptr<Clock> clock);

  // --- input ---
  InputState& input() { return input_; }
  const InputState& input() const { return input_; }
  void AddInputDevice(std::shared_ptr<InputDevice> device);
  void RemoveInputDevice(const std::shared_ptr<InputDevice>& device);

  // --- scene tree ---
  Vec2 screenSize() const { return options_.screen_size; }
  Node* sceneRoot() const { return scene_root_.get(); }
  Node* persistentRoot() const { return persistent_root_.get(); }
  const std::string& sceneName() const { return scene_name_; }
  // Keeps a node alive across scene changes (moved under the persistent root).
  void DontDestroyOnLoad(Node* node);
  // Searches the persistent root, then the scene: "name/child/...".
  Node* FindNode(std::string_view path) const;

  // Scenes by name. A builder fills the new scene root; it returns an error text or "".
  using SceneBuilder = std::function<std::string(Node& root)>;
  void RegisterScene(const std::string& name, SceneBuilder builder);
  // Fallback for names without a registered builder (scene files, packages).
  void SetSceneResolver(std::function<std::string(const std::string& name, Node& root)> resolver);
  // Opens the scene at the start of the next frame; `done` gets "" or the error text.
  void LoadSceneAsync(const std::string& name, std::function<void(const std::string&)> done = {});

  // Destroy at the end of this frame; DestroyImmediate now. Works for nodes and components.
  // DestroyImmediate runs the hooks and takes the object out of the tree at once (references
  // read null); a node's memory is freed once the frame or hook under way ends, so a hook may
  // destroy its own node.
  void Destroy(Object* object);
  void DestroyImmediate(Object* object);

  // Held while a frame or a component's hook runs: a node destroyed at once meanwhile is
  // freed only when the outermost one ends.
  class Running {
   public:
    explicit Running(App* app);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    App* app_;
  };

  // --- hooks for the rest of the platform ---
  using HookId = std::uint64_t;
  HookId AddFrameHook(FramePhase phase, std::function<void()> hook);
  void RemoveFrameHook(HookId id);
  // Runs `task` on the main thread at the start of the next frame; callable from any thread.
  void Post(std::function<void()> task);

  // --- when the next frame is needed ---
  // A frame that changes nothing need not be followed by another at once: the run's loop may
  // sleep until something is due. Whatever will need a frame says so during a frame (each
  // frame's requests are for the frames after it): WantFrame for the next one (something is
  // moving or was drawn), WantFrameAt for the frame when the App's time reaches `time` (a
  // routine's or a timer's wait). What cannot tell when it is due (a routine's WaitUntil, a
  // component counting frame time down in its Update) is looked at within kIdlePollSeconds.
  static constexpr double kIdlePollSeconds = 0.1;
  void WantFrame() { WantFrameAt(time_); }
  void WantFrameAt(double time) { next_due_ = std::min(next_due_, time); }
  // The App time by which the frame after the last Step is needed: time() or less means at
  // once; infinity when nothing asked. Posted tasks and scenes waiting to open count.
  double nextFrameDue();
  // Wakes the run's loop from its sleep; callable from any thread (Post calls it; so do the
  // worker threads that leave results for the main thread). What it calls is set by the loop
  // and cleared before the loop's means of waiting goes.
  static void WakeLoop();
  static void SetLoopWaker(std::function<void()> waker);

  TweenManager& tweens() { return *tweens_; }
  void BuryRoutine(Routine routine) { graveyard_.push_back(std::move(routine)); }

  // How a run ends: the program's exit status says which.
  enum class QuitReason { Normal, Error };
  // Ends the run after this frame. An error stays the reason even if a normal quit follows.
  void Quit(QuitReason reason = QuitReason::Normal) {
    quit_requested_ = true;
    if (reason == QuitReason::Error) quit_reason_ = reason;
  }
  bool quitRequested() const { return quit_requested_; }
  QuitReason quitReason() const { return quit_reason_; }

  // An orderly stop, asked from outside (a stop signal): at the start of the next frame every
  // live component hears OnApplicationQuit once. The frames go on; the caller decides how long
  // to let the work they started finish before the run ends.
  void RequestStop() { stop_requested_ = true; }
  bool stopRequested() const { return stop_requested_; }
  // Whether the components have heard of the stop.
  bool stopDelivered() const { return stop_delivered_; }

 private:
  void RunPosts();
  void RunSceneChange();
  void RunHooks(FramePhase phase);
  void DeliverStop();
  void CollectComponents(std::vector<Ref<Component>>& out) const;
  void DestroyNow(Object* object);
  void FlushDestroys();

  Options options_;
  App* previous_ = nullptr;
  double time_ = 0;
  double delta_time_ = 0;
  long long frame_count_ = 0;
  double next_due_ = std::numeric_limits<double>::infinity();
  std::shared_ptr<Clock> audio_clock_;
  InputState input_;
  std::vector<std::shared_ptr<InputDevice>> devices_;

  std::unique_ptr<Node> persistent_root_;
  std::unique_ptr<Node> scene_root_;
  std::string scene_name_;
  std::map<std::string, SceneBuilder> scenes_;
  std::function<std::string(const std::string&, Node&)> scene_resolver_;
  struct PendingScene {
    std::string name;
    std::function<void(const std::string&)> done;
  };
  std::vector<PendingScene> pending_scenes_;

  std::vector<Ref<Object>> pending_destroys_;
  std::vector<Routine> graveyard_;
  // Destroyed at once but freed at the end of the frame, as their hooks may be on the stack.
  std::vector<std::unique_ptr<Component>> pending_dead_components_;
  std::vector<std::unique_ptr<Node>> pending_dead_nodes_;
  int running_ = 0;  // frames and hooks under way (see Running)

  struct Hook {
    HookId id;
    FramePhase phase;
    std::function<void()> fn;
  };
  std::vector<Hook> hooks_;
  HookId next_hook_ = 1;

  std::mutex posts_mutex_;
  std::vector<std::function<void()>> posts_;

  std::unique_ptr<TweenManager> tweens_;
  bool quit_requested_ = false;
  QuitReason quit_reason_ = QuitReason::Normal;
  bool stop_requested_ = false;
  bool stop_delivered_ = false;
};

}  // namespace platform
