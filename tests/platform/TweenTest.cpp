#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "platform/Tween.h"

namespace platform {
namespace {

TEST(TweenTest, EasingCurves) {
  struct Case {
    Ease ease;
    float t, expected;
  };
  // Progress past the end is held at the end: InQuad at 1.5 gives 1, not 2.25. OutQuad mirrors
  // InQuad, so 0.5 gives 1 - 0.25 = 0.75.
  const Case cases[] = {
      {Ease::Linear, 0.25f, 0.25f}, {Ease::Linear, 1.0f, 1.0f},  {Ease::InQuad, 0.5f, 0.25f},
      {Ease::InQuad, 0.9f, 0.81f},  {Ease::OutQuad, 0.5f, 0.75f}, {Ease::InQuad, 1.5f, 1.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(Evaluate(c.ease, c.t), c.expected, 1e-6);
}

TEST(TweenTest, ValuesAtFixedSteps) {
  App app;
  Node* n = app.sceneRoot()->AddChild("n");
  n->SetLocalPosition({0, 0});
  float f = -1;
  auto move = Tweens::Move(n, {100, 50, 0}, 1.0f);
  move->SetEase(Ease::Linear);
  auto value = Tweens::Float(n, 0, 10, 0.5f, [&](float v) { f = v; });
  value->SetEase(Ease::InQuad);
  bool completed = false;
  value->OnComplete([&] { completed = true; });

  std::vector<float> xs, fs;
  for (int i = 0; i < 5; ++i) {
    app.Step(0.25);
    xs.push_back(n->localPosition().x);
    fs.push_back(f);
  }
  // Quarter-second steps are exact in binary, which is why these lists can be compared with == and
  // no tolerance.
  EXPECT_EQ(xs, (std::vector<float>{25, 50, 75, 100, 100}));
  // The first step is half of the 0.5 s tween, so InQuad gives 10 * 0.25 = 2.5. The second step
  // ends it.
  EXPECT_EQ(fs, (std::vector<float>{2.5f, 10, 10, 10, 10}));
  EXPECT_TRUE(completed);
  EXPECT_NEAR(n->localPosition().y, 50, 1e-4);
  EXPECT_EQ(app.tweens().Count(), 0u);
}

// from + (to - from) * t with `from` the negated, rounded product: rounding the product before the
// add gives exactly 0; a fused multiply-add (arm64 builds, unless the build forbids fusing) gives
// the product's rounding error instead, so tweens and layout differed from amd64 by a last bit.
TEST(TweenTest, ProductsAreRoundedBeforeTheyAreAdded) {
  struct Case {
    float from, to, t;
  };
  const Case cases[] = {
      {-0x1.51eb86p-2f, 0x1.8a3d7p-1f, 0x1.333334p-2f},  // 1.1 * 0.3; fused: 7.2e-9
      {-0x1.370a3ep+0f, 0x1.7c28f6p+0f, 0x1.ccccccp-2f},  // 2.7 * 0.45; fused: -4.4e-8
      {-0x1.27ae14p+1f, 0x1.fae148p-1f, 0x1.666666p-1f},  // 3.3 * 0.7; fused: -1.5e-8
  };
  for (const auto& c : cases) {
    App app;
    Node* n = app.sceneRoot()->AddChild("n");
    float value = -1;
    auto tween = Tweens::Float(n, c.from, c.to, 1.0f, [&](float v) { value = v; });
    tween->SetEase(Ease::Linear);
    app.Step(c.t);
    EXPECT_EQ(value, 0.0f) << "from " << c.from << " at " << c.t;
  }
}

TEST(TweenTest, ColourAndFadeAndRotate) {
  App app;
  Node* n = app.sceneRoot()->AddChild("n");
  Color c{1, 0, 0, 1};
  Tweens::Color(n, [&] { return c; }, [&](Color v) { c = v; }, Color{0, 0, 1, 0.5f}, 1.0f)
      ->SetEase(Ease::Linear);
  Tweens::Rotate(n, 90, 1.0f)->SetEase(Ease::Linear);
  app.Step(0.5);
  EXPECT_NEAR(c.r, 0.5f, 1e-5);
  EXPECT_NEAR(c.b, 0.5f, 1e-5);
  EXPECT_NEAR(c.a, 0.75f, 1e-5);
  EXPECT_NEAR(n->localRotation(), 45, 1e-4);

  Color label{1, 1, 1, 0};
  Tweens::Fade(n, [&] { return label; }, [&](Color v) { label = v; }, 1.0f, 0.2f)->SetEase(Ease::Linear);
  app.Step(0.1);
  EXPECT_NEAR(label.a, 0.5f, 1e-5);
  EXPECT_EQ(label.r, 1.0f);  // a fade leaves the colour alone
}

TEST(TweenTest, SequenceRunsStepsIntervalsAndCallbacksInOrder) {
  App app;
  Node* n = app.sceneRoot()->AddChild("n");
  std::vector<std::string> ev;
  auto seq = Tweens::NewSequence(n);
  auto first = Tweens::Float(n, 0, 1, 0.2f, [&](float v) { ev.push_back("a" + std::to_string(int(v * 10))); });
  first->SetEase(Ease::Linear);
  seq->Append(first);
  seq->AppendInterval(0.3f);
  seq->AppendCallback([&] { ev.push_back("cb"); });
  seq->OnComplete([&] { ev.push_back("done"); });
  for (int i = 0; i < 6; ++i) {
    app.Step(0.1);
    // The bar closes a frame, so the expected list also shows which frame an event fell in.
    ev.push_back("|");
  }
  // The appended tween runs only inside the sequence (not twice), then 0.3 s pass before the callback.
  EXPECT_EQ(ev, (std::vector<std::string>{"a5", "|", "a10", "|", "|", "|", "|", "cb", "done", "|"}));
}

TEST(TweenTest, TweensDieWithTheirNodeAndCanBeKilled) {
  App app;
  Node* n = app.sceneRoot()->AddChild("n");
  Node* m = app.sceneRoot()->AddChild("m");
  int calls = 0;
  Tweens::Float(n, 0, 1, 1.0f, [&](float) { ++calls; });
  auto on_m = Tweens::Move(m, {10, 0, 0}, 1.0f);
  bool m_done = false;
  on_m->OnComplete([&] { m_done = true; });
  app.Step(0.1);
  EXPECT_EQ(calls, 1);
  app.Destroy(n);
  app.Step(0.1);  // the node goes at the end of this frame; its tween ran one last time
  app.Step(0.1);
  EXPECT_EQ(calls, 2);
  // Completing jumps to the end value and runs OnComplete inside the call, with no further step.
  Tweens::Kill(m, /*complete=*/true);
  EXPECT_TRUE(m_done);
  EXPECT_NEAR(m->localPosition().x, 10, 1e-5);
  EXPECT_EQ(app.tweens().Count(), 0u);
}

}  // namespace
}  // namespace platform
