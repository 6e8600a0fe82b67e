/*
 * A set of free functions plus a restartable timer. Timed helpers start small routines on a
 * component that RoutineHost finds or creates under the App's persistent root, while
 * DelayedTrigger waits on the host its owner gives it. Motion helpers return tweens or sequences
 * that hold weak-style references and check them before touching the node or player. The rest is
 * plain computation on points and cost tables, work on node trees, and a call into a native
 * library looked up on first use.
 */
#include "utilities/Tools.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "platform/App.h"
#include "platform/Camera.h"
#include "platform/Routine.h"

namespace Orrery::Tools {

using platform::App;
using platform::Node;
using platform::Vec2;
using platform::Vec3;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Adds no behaviour; having its own type lets RoutineHost find it again with GetComponent.
class ToolsRoutineHost : public platform::ComponentOf<ToolsRoutineHost> {
 public:
  std::string TypeName() const override { return "ToolsRoutineHost"; }
};

// Parameters are taken by value so that they live in the routine's own frame; references would
// dangle once the caller returns during the wait.
platform::Routine AfterSeconds(float seconds, std::function<void()> action) {
  co_await platform::WaitSeconds(seconds);
  action();
}

platform::Routine AfterFrames(int frames, std::function<void()> action) {
  co_await platform::WaitFrames(frames);
  action();
}

}  // namespace

// Seeded once, at the first call, and shared by all callers, so each draw advances the sequence
// for the others.
std::mt19937& ToolsRandomEngine() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

platform::Component& RoutineHost() {
  App* app = App::Current();
  if (!app) throw std::runtime_error("Orrery::Tools: no running App for a timed sequence");
  // Looking the node up by name before adding it keeps repeated calls on one holder.
  Node* holder = app->persistentRoot()->Find("Orrery.Tools");
  if (!holder) holder = app->persistentRoot()->AddChild("Orrery.Tools");
  auto* host = holder->GetComponent<ToolsRoutineHost>();
  if (!host) host = holder->AddComponent<ToolsRoutineHost>();
  return *host;
}

// --- motion ---

platform::TweenPtr DOShakeRotZ(Node* node, float duration, float magnitude, float count) {
  platform::Ref<Node> ref(node);
  const float z0 = node->localRotation();
  // t runs from 0 to 1. With count 3 and magnitude 10, t = 1/12 gives sin(π/2) = 1, so the node
  // stands 10 degrees past z0.
  return platform::Tweens::Float(node, 0, 1, duration, [ref, z0, magnitude, count](float t) {
    if (ref) ref->SetLocalRotation(z0 + std::sin(count * t * kTwoPi) * magnitude);
  });
}

platform::TweenPtr DOShakeScale(Node* node, float duration, float magnitude, float start, float count) {
  platform::Ref<Node> ref(node);
  const Vec3 s0 = node->localScale();
  // With start 0.25, count 1 and magnitude 0.1 the factor is 1.1 at t = 0, 1 at 0.25 and 0.9 at
  // 0.5; a start of 0 begins at the original scale.
  return platform::Tweens::Float(node, 0, 1, duration, [ref, s0, magnitude, start, count](float t) {
    if (ref) ref->SetLocalScale(s0 * (1 + magnitude * std::sin((start + count * t) * kTwoPi)));
  });
}

std::shared_ptr<platform::Sequence> DOPlayAudio(platform::AudioSource* player,
                                                std::shared_ptr<platform::AudioClip> clip, float ratio) {
  platform::Ref<platform::AudioSource> ref(player);
  auto seq = platform::Tweens::NewSequence(player->node());
  seq->AppendCallback([ref, clip] {
    if (ref) ref->PlayOneShot(clip);
  });
  // A ratio of 0.5 on a 4 s clip waits 2 s, so appended steps begin while it still plays. A null
  // clip adds no wait.
  seq->AppendInterval(clip ? clip->length() * ratio : 0);
  return seq;
}

// --- timed helpers ---

void DelayAction(std::function<void()> action, float delayTime) {
  RoutineHost().StartRoutine(AfterSeconds(delayTime, std::move(action)));
}

void DelayOneFrame(std::function<void()> cb) { DelayMultiFrame(std::move(cb), 1); }

void DelayMultiFrame(std::function<void()> cb, int count) {
  // This path needs no running App, unlike the one below, where RoutineHost throws without one.
  if (count <= 0) {
    cb();
    return;
  }
  RoutineHost().StartRoutine(AfterFrames(count, std::move(cb)));
}

DelayedTrigger::DelayedTrigger(platform::Component* host, std::function<void()> cb)
    : _host(host), _cb(std::move(cb)) {}

DelayedTrigger::DelayedTrigger(platform::Component* host, float delay, std::function<void()> cb)
    : _host(host), _cb(std::move(cb)) {
  Start(delay);
}

// The routine's lambda holds a raw `this`. Should it still run after destruction, it reads the
// shared flag, which it co-owns, and returns before using the object.
DelayedTrigger::~DelayedTrigger() {
  *_alive = false;
  Cancel();
}

// Does not stop an earlier wait, since only the latest id is kept; ReDelay and Reset therefore
// cancel first.
void DelayedTrigger::Start(float delay) {
  if (!_host) {
    platform::Log::Warning("DelayedTrigger: no host to wait on");
    return;
  }
  auto alive = _alive;
  _wait = _host->StartRoutine(AfterSeconds(std::max(delay, 0.0f), [this, alive] {
    if (!*alive) return;
    // Cleared before the callback, so the callback sees no pending wait and the id of any wait it
    // starts is not overwritten.
    _wait = 0;
    if (_cb) _cb();
  }));
}

bool DelayedTrigger::Cancel() {
  if (!_wait) return false;
  if (_host) _host->StopRoutine(_wait);
  _wait = 0;
  return true;
}

bool DelayedTrigger::ReDelay(float delay, bool force) {
  bool was_pending = Cancel();
  if (was_pending || force) Start(delay);
  return was_pending;
}

void DelayedTrigger::Reset(platform::Component* host, std::function<void()> cb, bool active, float delay) {
  // Must come before the host changes, because the pending id belongs to the old host.
  Cancel();
  _host = host;
  _cb = std::move(cb);
  if (active) Start(delay);
}

// --- geometry and data ---

// Single-linkage merging over all pairwise distances in ascending order. While more than two
// groups remain every pair from different groups merges them; after that a merge happens only
// within 1.5 times the previous merge's distance, and the walk stops at the first pair that is
// further. Groups keep their points' input order and come in the order of their first point.
std::vector<std::vector<Vec2>> Cluster(const std::vector<Vec2>& points) {
  const size_t n = points.size();
  // Empty input yields one empty group, not an empty list.
  if (n < 2) return {points};
  if (n == 2) return {{points[0]}, {points[1]}};
  std::vector<ClusterData> pairs;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      pairs.push_back({(points[i] - points[j]).Length(), static_cast<int>(i), static_cast<int>(j)});
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ClusterData& a, const ClusterData& b) { return a.distance < b.distance; });
  std::vector<int> group(n);
  std::iota(group.begin(), group.end(), 0);
  size_t groups = n;
  float previous = 0;
  for (const ClusterData& p : pairs) {
    int gi = group[p.i], gj = group[p.j];
    if (gi == gj) continue;
    // Points at 0, 1, 3 and 10 on a line merge at distances 1 and 2, leaving two groups; the next
    // separating pair is 7 apart, beyond 1.5 x 2, so 10 stays alone. With 5.5 in place of 10, the
    // distance 2.5 passes and one group remains.
    if (groups <= 2 && p.distance > 1.5f * previous) break;
    int keep = std::min(gi, gj), gone = std::max(gi, gj);
    for (int& g : group)
      if (g == gone) g = keep;
    --groups;
    previous = p.distance;
  }
  std::vector<std::vector<Vec2>> out;
  // Maps a group's label, which is a point index below n, to its place in the output; -1 means not
  // yet seen.
  std::vector<int> slot(n, -1);
  for (size_t i = 0; i < n; ++i) {
    int g = group[i];
    if (slot[g] < 0) {
      slot[g] = static_cast<int>(out.size());
      out.emplace_back();
    }
    out[slot[g]].push_back(points[i]);
  }
  return out;
}

// Entry i of the result is the column given to row i. Only swaps of two rows are tried, so the
// result may miss a better assignment that needs three rows to move together. For {{1, 2}, {2, 9}}
// the start costs 10 and the swap 4, giving {1, 0}.
std::vector<int> matchCosts(const std::vector<std::vector<float>>& costs) {
  const int n = static_cast<int>(costs.size());
  std::vector<int> col(n);
  std::iota(col.begin(), col.end(), 0);
  // Every swap lowers the total cost strictly, so the sweeps end.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        if (costs[a][col[b]] + costs[b][col[a]] < costs[a][col[a]] + costs[b][col[b]]) {
          std::swap(col[a], col[b]);
          swapped = true;
          // Leaves the remaining partners of this row for the next sweep, which `swapped`
          // guarantees.
          break;
        }
  }
  return col;
}

// --- nodes ---

Vec3 TransToWorldPosition(Vec3 screen) {
  platform::Camera* camera = platform::Camera::main();
  if (!camera) {
    platform::Log::Warning("TransToWorldPosition: no main camera");
    return screen;
  }
  Vec3 point = screen;
  // screen.z is taken as a world z and turned into a distance from the camera: 0 with the camera
  // at -10 gives 10.
  point.z = screen.z - camera->node()->localPosition().z;
  return camera->ScreenToWorldPoint(point);
}

Node* FindObject(Node* parent, const std::string& name) {
  if (!parent) return nullptr;
  Node* found = nullptr;
  parent->Walk([&](Node& n) {
    // The walk goes on after a match, so the `!found` test is what keeps the first one.
    if (!found && n.name() == name) found = &n;
  });
  return found;
}

static void RemoveChildren(Node* node, bool immediate) {
  App* app = App::Current();
  if (!node || !app) return;
  // Counting down keeps the indices still to come valid even when a destroyed child leaves the
  // list at once.
  for (size_t i = node->childCount(); i-- > 0;) {
    Node* child = node->GetChild(i);
    if (immediate) app->DestroyImmediate(child);
    else app->Destroy(child);
  }
}

void RemoveAllChildren(Node* node) { RemoveChildren(node, false); }
void RemoveAllChildrenImmediate(Node* node) { RemoveChildren(node, true); }

platform::Component* CopyComponent(const platform::Component& original, Node* destination) {
  if (!destination) return nullptr;
  auto copy = original.Clone();
  if (!copy) {
    platform::Log::Error("CopyComponent: " + original.TypeName() + " cannot be copied");
    return nullptr;
  }
  return destination->AttachComponent(std::move(copy));
}

int NativeTraj_recogDigits(const std::string& trajs) {
  using Fn = int (*)(const char*);
  // The lookup runs once and its failure is kept too, so a missing library makes every later call
  // throw without another try. The handle stays open because the function pointer depends on it.
  static Fn fn = [] () -> Fn {
    void* lib = dlopen("libNative.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    return reinterpret_cast<Fn>(dlsym(lib, "NativeTraj_recogDigits"));
  }();
  if (!fn) throw std::runtime_error("NativeTraj_recogDigits: the native library \"Native\" is not available");
  return fn(trajs.c_str());
}

}  // namespace Orrery::Tools
