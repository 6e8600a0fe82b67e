/*
 * Exercises the Tools helpers: shake tweens, delayed calls, clustering, cost matching, random
 * subsets, audio playback, screen-to-world conversion, node utilities and serialization. Tests
 * that depend on time or nodes build a fresh App and advance it by hand with Step or StepSeconds,
 * so elapsed time and frame counts are exact and no test waits on a real clock. Most helpers are
 * not handed the App, so it is created before they are called. Callbacks record into locals
 * captured by reference, which must outlive the stepping that runs them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "platform/App.h"
#include "platform/AudioClip.h"
#include "platform/AudioSource.h"
#include "platform/Camera.h"
#include "platform/Log.h"
#include "kit/Headless.h"
#include "kit/Wav.h"
#include "utilities/Tools.h"

namespace Orrery::Tools {
namespace {

using platform::App;
using platform::Node;
using platform::Vec2;

TEST(ToolsTest, ShakeRotZSwingsAboutTheStartAndEndsThere) {
  App app;
  Node* tile = app.sceneRoot()->AddChild("tile");
  tile->SetLocalRotation(10);
  DOShakeRotZ(tile, 0.5f, 5, 2);
  std::vector<float> angles;
  // The first step of 0.125 s is a quarter of the duration, eased to 1 - 0.75² = 0.4375. Two
  // swings make that 0.875 of a turn, whose sine is -0.7071, so the angle is 10 - 3.5355. The
  // fourth step lands on the full 0.5 s, where the sine is back at zero.
  for (int i = 0; i < 4; ++i) {
    app.Step(0.125);
    angles.push_back(tile->localRotation());
  }
  // The default easing (quadratic out) maps 0.25 s of 0.5 s to t = 0.4375: 10 + 5·sin(2·0.4375·2π).
  EXPECT_NEAR(angles[0], 10 - 3.5355f, 1e-3);
  EXPECT_NEAR(angles[3], 10, 1e-3);
  for (float a : angles) EXPECT_LE(std::abs(a - 10), 5.0001f);

  Node* card = app.sceneRoot()->AddChild("card");
  DOShakeScale(card, 1.0f, 0.5f, 0.25f, 1);  // starts at the crest: scale 1.5
  // A tiny step lets the tween write its first value while staying within 1e-3 of the crest.
  app.Step(0.0001);
  EXPECT_NEAR(card->localScale().x, 1.5f, 1e-3);
}

TEST(ToolsTest, DelayHelpersRunAfterTheirTimeOrFrames) {
  App app;
  std::vector<std::string> ev;
  auto mark = [&](const std::string& what) {
    // The label is copied because the parameter is gone when the callback runs. The frame number
    // is read inside the callback, so it shows when the callback ran, not when it was scheduled.
    return [&ev, &app, what] { ev.push_back(what + "@" + std::to_string(app.frameCount())); };
  };
  app.Step(0.1);  // frame 1
  DelayMultiFrame(mark("now"), 0);
  DelayOneFrame(mark("one"));
  DelayMultiFrame(mark("three"), 3);
  DelayAction(mark("0.3s"), 0.3f);
  for (int i = 0; i < 5; ++i) app.Step(0.1);
  // Both due in frame 4: they run in the order they were started.
  EXPECT_EQ(ev, (std::vector<std::string>{"now@1", "one@2", "three@4", "0.3s@4"}));
}

TEST(ToolsTest, DelayedTriggerRestartsCancelsAndFires) {
  App app;
  Node* host = app.sceneRoot()->AddChild("host");
  auto* comp = &RoutineHost();
  (void)host;
  int fired = 0;
  DelayedTrigger idle(comp, [&] { ++fired; });
  // ReDelay returns whether a delay was already pending, not whether one was started: the forced
  // call below starts the timer yet returns false.
  EXPECT_FALSE(idle.ReDelay(0.2f, false));  // idle and not forced: nothing starts
  EXPECT_FALSE(idle.pending());
  EXPECT_FALSE(idle.ReDelay(0.2f, true));   // forced: starts, though nothing was pending
  EXPECT_TRUE(idle.pending());
  app.StepSeconds(0.1, 0.05);
  EXPECT_TRUE(idle.ReDelay(0.2f, false));   // pending: restarted from now
  // 0.25 s have now passed since the first start, beyond its 0.2 s, but the restart at 0.1 s moved
  // the deadline to 0.3 s. The next 0.1 s crosses it.
  app.StepSeconds(0.15, 0.05);
  EXPECT_EQ(fired, 0);
  app.StepSeconds(0.1, 0.05);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(idle.pending());

  // Given a delay, the constructor starts the timer itself, so the first Cancel finds something to
  // stop and the second does not.
  DelayedTrigger waiting(comp, 0.1f, [&] { fired += 10; });
  EXPECT_TRUE(waiting.Cancel());
  EXPECT_FALSE(waiting.Cancel());
  app.StepSeconds(0.3, 0.05);
  EXPECT_EQ(fired, 1);
  waiting.Reset(comp, [&] { fired += 100; }, true, 0.05f);
  app.StepSeconds(0.1, 0.05);
  EXPECT_EQ(fired, 101);
}

TEST(ToolsTest, ClusterFormsOneOrTwoGroups) {
  struct Case {
    const char* name;
    std::vector<Vec2> points;
    std::vector<size_t> group_sizes;
  };
  // No points still give one empty group, hence {0} rather than an empty list. Sizes are compared
  // in order, so the group holding the earlier points must come first.
  const Case cases[] = {
      {"none", {}, {0}},
      {"one", {{1, 1}}, {1}},
      {"two", {{0, 0}, {100, 0}}, {1, 1}},
      {"two clear groups", {{0, 0}, {1, 0}, {0, 1}, {100, 0}, {101, 0}}, {3, 2}},
      // Evenly spaced: the last merge is no longer than the one before it, so all join.
      {"a row", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, {4}},
      // The gap between the groups (15) is within 1.5 × the last merge (10): one group.
      {"close groups", {{0, 0}, {10, 0}, {25, 0}, {35, 0}}, {4}},
      // The gap (16) is beyond 1.5 × 10: two groups.
      {"far enough", {{0, 0}, {10, 0}, {26, 0}, {36, 0}}, {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto groups = Cluster(c.points);
    std::vector<size_t> sizes;
    for (auto& g : groups) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.group_sizes);
  }
}

TEST(ToolsTest, MatchCostsImprovesTheIdentityBySwaps) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> costs;
    std::vector<int> columns;
  };
  // Entry i of the result is the column given to row i. In "one swap" the identity costs 5 + 5 + 1
  // = 11 and exchanging the first two rows' columns brings it to 3. In "pairwise optimum" the
  // identity costs 9 and each single swap 1 + 9 + 3 = 13, so the cycle costing 3 is never reached.
  const Case cases[] = {
      {"identity already best", {{1, 5}, {5, 1}}, {0, 1}},
      {"one swap", {{5, 1, 9}, {1, 5, 9}, {9, 9, 1}}, {1, 0, 2}},
      {"swaps until none helps", {{9, 9, 1}, {9, 1, 9}, {1, 9, 9}}, {2, 1, 0}},
      // Only pairs are swapped: a cycle of three that no single swap improves stays as it is.
      {"pairwise optimum", {{3, 1, 9}, {9, 3, 1}, {1, 9, 3}}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchCosts(c.costs), c.columns);
  }

  std::vector<Vec2> a = {{0, 0}, {10, 0}}, b = {{10, 1}, {0, 1}};
  // Matching in order costs about 10.05 for each pair, crossed only 1, so the swap must be taken.
  auto m = matchPointSets<Vec2, Vec2>(a, b, [](const Vec2& p, const Vec2& q) { return (p - q).Length(); });
  EXPECT_EQ(m, (std::vector<int>{1, 0}));
}

TEST(ToolsTest, RandomSubsetKeepsItsValidCountsWithinBounds) {
  std::vector<int> full(20);
  std::iota(full.begin(), full.end(), 0);
  auto even = std::function<bool(const int&)>([](const int& v) { return v % 2 == 0; });
  // The choice is random, so the bounds are checked over many draws. With ten even and ten odd
  // numbers, each permitted split of the eight can be filled.
  for (int run = 0; run < 200; ++run) {
    auto subset = RandomSubsetWithValidElements(full, even, 8, 3, 5);
    ASSERT_EQ(subset.size(), 8u);
    int valid = static_cast<int>(std::count_if(subset.begin(), subset.end(), [](int v) { return v % 2 == 0; }));
    EXPECT_GE(valid, 3);
    EXPECT_LE(valid, 5);
    // The source has no duplicates, so a smaller set would mean an element was drawn twice.
    std::set<int> distinct(subset.begin(), subset.end());
    EXPECT_EQ(distinct.size(), subset.size());
  }
}

TEST(ToolsTest, DOPlayAudioWaitsTheClipsLengthTimesTheRatioBeforeWhatFollows) {
  test_kit::UseHeadlessEnvironment();
  auto device = test_kit::OpenHeadlessAudio();
  ASSERT_TRUE(device);
  auto clip = platform::AudioClip::Decode(test_kit::Wav(0.5), "half-second");
  ASSERT_TRUE(clip) << clip.error();
  struct Case {
    float ratio;
    double after;  // seconds of frame time until the appended step runs
  } cases[] = {{1, 0.5}, {2, 1.0}, {0.5, 0.25}, {0, 0}};
  for (const auto& c : cases) {
    App app;
    auto* player = app.sceneRoot()->AddChild("speaker")->AddComponent<platform::AudioSource>();
    // -1 means "not run yet". The 3 s limit on the loop turns a callback that never comes into a
    // failed check instead of a hang.
    double ran_at = -1;
    DOPlayAudio(player, clip.value(), c.ratio)->AppendCallback([&] { ran_at = app.time(); });
    while (ran_at < 0 && app.time() < 3) app.Step(1.0 / 100);
    // The callback can only run in a frame, so the tolerance is just over one 0.01 s step.
    EXPECT_NEAR(ran_at, c.after, 0.011) << "ratio " << c.ratio;
  }
}

TEST(ToolsTest, TransToWorldPositionGoesThroughTheMainCamera) {
  App app;
  {
    platform::ScopedLogCapture log;
    // With no camera the point comes back unchanged and exactly one line is logged.
    EXPECT_EQ(TransToWorldPosition({5, 6, 7}), (platform::Vec3{5, 6, 7}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "TransToWorldPosition: no main camera");
  }
  Node* eye = app.sceneRoot()->AddChild("camera");
  eye->SetLocalPosition({100, 50, -10});
  eye->AddComponent<platform::Camera>()->orthographicSize = 270;  // two screen pixels a unit
  // The screen is 1080 pixels high and the view 540 units, so x = 1160 lies 200 pixels, or 100
  // units, right of the centre: 100 + 100 = 200. The expected z is the screen z plus 10, so 5
  // gives 15.
  struct Case {
    platform::Vec3 screen, world;
  } cases[] = {
      {{960, 540, 0}, {100, 50, 10}},   // the screen's centre is the camera's point
      {{1160, 740, 5}, {200, 150, 15}}, // depth counted from the camera
      {{0, 0, -10}, {-380, -220, 0}},
  };
  for (const auto& c : cases) {
    platform::Vec3 w = TransToWorldPosition(c.screen);
    EXPECT_NEAR(w.x, c.world.x, 1e-3);
    EXPECT_NEAR(w.y, c.world.y, 1e-3);
    EXPECT_NEAR(w.z, c.world.z, 1e-3);
  }
}

TEST(ToolsTest, NodeHelpers) {
  App app;
  Node* root = app.sceneRoot()->AddChild("root");
  Node* hidden = root->AddChild("a")->AddChild("target");
  // With its parent inactive, the target is found only if the search also enters inactive nodes.
  root->Find("a")->SetActive(false);
  EXPECT_EQ(FindObject(root, "target"), hidden);
  EXPECT_EQ(FindObject(root, "root"), root);
  EXPECT_EQ(FindObject(root, "none"), nullptr);

  // Last child first, at the end of the frame or at once.
  std::vector<std::string> gone;
  auto watch = [&gone](Node* n) {
    // The name is copied now so that the callback need not touch a node being destroyed.
    std::string name = n->name();
    n->OnDestroyed([&gone, name] { gone.push_back(name); });
  };
  for (const char* name : {"x", "y", "z"}) watch(root->AddChild(name));
  // This also destroys the earlier child "a", which is not watched and so is missing from the
  // list. `hidden` dangles from here on.
  RemoveAllChildrenImmediate(root);
  EXPECT_EQ(gone, (std::vector<std::string>{"z", "y", "x"}));
  gone.clear();
  for (const char* name : {"a", "b"}) watch(root->AddChild(name));
  RemoveAllChildren(root);
  // The deferred version has destroyed nothing until the frame is stepped.
  EXPECT_TRUE(gone.empty());
  app.Step(0.1);
  EXPECT_EQ(gone, (std::vector<std::string>{"b", "a"}));

  root->AddChild("a")->AddChild("target");
  root->AddChild("b");
  RemoveAllChildren(root);
  EXPECT_EQ(root->childCount(), 2u);  // at the end of the frame
  app.Step(0.1);
  EXPECT_EQ(root->childCount(), 0u);
  root->AddChild("c");
  RemoveAllChildrenImmediate(root);
  EXPECT_EQ(root->childCount(), 0u);

  auto* source = root->AddComponent<platform::AudioSource>();
  source->volume = 0.25f;
  source->loop = true;
  Node* other = root->AddChild("other");
  // The copy is returned as a general component, so the cast also checks that its type was kept.
  auto* copy = dynamic_cast<platform::AudioSource*>(CopyComponent(*source, other));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->node(), other);
  EXPECT_EQ(copy->volume, 0.25f);
  EXPECT_TRUE(copy->loop);
}

TEST(ToolsTest, SerializeRoundTripsAndAFailedReadIsLogged) {
  std::map<std::string, int> value = {{"now_day", 5}, {"study_index", 2}};
  std::string bytes = Serialize(value);
  using Counters = std::map<std::string, int>;
  EXPECT_EQ(Deserialize<Counters>(bytes), value);
  platform::ScopedLogCapture log;
  EXPECT_EQ(Deserialize<Counters>("{not json"), std::nullopt);
  // The text must match the logged message letter for letter, spelling included.
  EXPECT_TRUE(log.Contains("object deserilize falid ,"));
}

TEST(ToolsTest, NativeRecognitionNeedsItsLibrary) {
  // The native library is not part of this application; without it the call says so.
  EXPECT_THROW(NativeTraj_recogDigits("[]"), std::runtime_error);
}

}  // namespace
}  // namespace Orrery::Tools
