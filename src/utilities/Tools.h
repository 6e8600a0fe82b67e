#pragma once
// Orrery::Tools: the application's static toolbox beside resource lookup — motion helpers
// (the rotation shake a locked unit tile plays), timed helpers, point grouping and matching,
// random subsets, node helpers and byte serialisation. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/JsonMapper.h"
#include "platform/AudioSource.h"
#include "platform/Component.h"
#include "platform/Log.h"
#include "platform/Math.h"
#include "platform/Node.h"
#include "platform/Tween.h"

namespace Orrery::Tools {

struct ClusterData {
  float distance = 0;
  int i = 0;
  int j = 0;
};

struct Vector2Converter {
  Vector2Converter() = default;
  Vector2Converter(float X, float Y) : x(X), y(Y) {}
  float x = 0;
  float y = 0;
};

template <class T1, class T2, class T3 = void, class T4 = void>
struct Tuple {
  T1 f1{};
  T2 f2{};
  T3 f3{};
  T4 f4{};
};
template <class T1, class T2>
struct Tuple<T1, T2, void, void> {
  T1 f1{};
  T2 f2{};
};
template <class T1, class T2, class T3>
struct Tuple<T1, T2, T3, void> {
  T1 f1{};
  T2 f2{};
  T3 f3{};
};

// --- motion ---

// Swings the node about its z axis `count` times with `magnitude` degrees of amplitude over
// `duration` seconds, starting (and, for a whole count, ending) at its current angle.
platform::TweenPtr DOShakeRotZ(platform::Node* node, float duration, float magnitude, float count);
// Local scale = starting scale × (1 + magnitude · sin((start + count · t) · 2π)).
platform::TweenPtr DOShakeScale(platform::Node* node, float duration, float magnitude, float start, float count);
// Plays `clip` once on the player, then waits its length × ratio; callers may append steps.
std::shared_ptr<platform::Sequence> DOPlayAudio(platform::AudioSource* player,
                                                std::shared_ptr<platform::AudioClip> clip, float ratio);

// --- timed helpers (run on a helper node of the running App) ---

void DelayAction(std::function<void()> action, float delayTime);
void DelayOneFrame(std::function<void()> cb);
// With count ≤ 0 the callback runs at once.
void DelayMultiFrame(std::function<void()> cb, int count);

// A restartable one-shot timer whose waits run on a host component.
class DelayedTrigger {
 public:
  DelayedTrigger(platform::Component* host, std::function<void()> cb);
  DelayedTrigger(platform::Component* host, float delay, std::function<void()> cb);
  ~DelayedTrigger();
  DelayedTrigger(const DelayedTrigger&) = delete;
  DelayedTrigger& operator=(const DelayedTrigger&) = delete;

  // Cancels a pending wait; if one was pending or `force`, starts a new wait of max(delay, 0).
  // Returns whether a wait was pending.
  bool ReDelay(float delay, bool force);
  bool Cancel();
  void Reset(platform::Component* host, std::function<void()> cb, bool active, float delay);
  bool pending() const { return _wait != 0; }

 private:
  void Start(float delay);
  platform::Ref<platform::Component> _host;
  std::function<void()> _cb;
  platform::Component::RoutineId _wait = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// --- geometry and data ---

// One or two groups by single-linkage merging (see the header of Cluster in Tools.cpp).
std::vector<std::vector<platform::Vec2>> Cluster(const std::vector<platform::Vec2>& points);
// A locally improved assignment of rows to columns for a square cost table.
std::vector<int> matchCosts(const std::vector<std::vector<float>>& costs);
template <class A, class B>
std::vector<int> matchPointSets(const std::vector<A>& s1, const std::vector<B>& s2,
                                const std::function<float(const A&, const B&)>& cost) {
  std::vector<std::vector<float>> table(s1.size(), std::vector<float>(s2.size()));
  for (size_t i = 0; i < s1.size(); ++i)
    for (size_t j = 0; j < s2.size(); ++j) table[i][j] = cost(s1[i], s2[j]);
  return matchCosts(table);
}
template <class T>
std::vector<T> RandomSubsetWithValidElements(const std::vector<T>& full_set, const std::function<bool(const T&)>& is_valid,
                                             int subset_count, int min_valid_count, int max_valid_count);

// --- nodes ---

// The world point under a screen point through the main camera.
platform::Vec3 TransToWorldPosition(platform::Vec3 screen);
// The first node named `name` in the subtree of `parent`, itself and hidden nodes included.
platform::Node* FindObject(platform::Node* parent, const std::string& name);
void RemoveAllChildren(platform::Node* node);
void RemoveAllChildrenImmediate(platform::Node* node);
// Adds a copy of `original` (same kind, same public fields) to `destination`.
platform::Component* CopyComponent(const platform::Component& original, platform::Node* destination);

// --- bytes ---

// Object to bytes and back through the JSON mapper.
template <class T>
std::string Serialize(const T& object) {
  try {
    return JsonMapper_1_0::JsonMapper::ToJson(object);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("serilize faild:") + e.what());
  }
}
template <class T>
std::optional<T> Deserialize(const std::string& bytes) {
  try {
    return JsonMapper_1_0::JsonMapper::ToObject<T>(bytes);
  } catch (const std::exception& e) {
    platform::Log::Info(std::string("object deserilize falid ,") + e.what());
    return std::nullopt;
  }
}

// Calls NativeTraj_recogDigits of the native library "Native" (libNative.so), which lies outside
// the application. Throws std::runtime_error when the library or the function is missing.
int NativeTraj_recogDigits(const std::string& trajs);

// The component the toolbox's timed sequences run on: on a persistent helper node of the App.
platform::Component& RoutineHost();

}  // namespace Orrery::Tools

#include "utilities/ToolsRandom.inl"
