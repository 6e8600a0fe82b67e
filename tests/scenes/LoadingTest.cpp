// The loading panel's caption follows its bar's fill by half-open ranges.
#include "scenes/Loading.h"

#include <gtest/gtest.h>

#include "platform/App.h"
#include "platform/Image.h"

namespace {

using namespace platform;

TEST(LoadingTest, CaptionFollowsTheBarOfItsPanel) {
  App app;
  // panel / Frame / {Back, Bar}  and  panel / Caption (the component's node)
  Node* panel = app.sceneRoot()->AddChild("Panel");
  Node* frame = panel->AddChild("Frame");
  frame->AddChild("Back")->AddComponent<Image>();
  Image* bar = frame->AddChild("Bar")->AddComponent<Image>();
  Node* caption = panel->AddChild("Caption");
  Text* text = caption->AddComponent<Text>();
  // The caption starts inactive, so the activeSelf check below passes only because the component
  // switched it on.
  caption->SetActive(false);
  Node* holder = panel->AddChild("Loading");
  Loading* loading = holder->AddComponent<Loading>();
  loading->jiazai_text = Ref<Text>(text);

  // Each pair of fills straddles a boundary: 0.19 keeps the first caption and 0.2 already takes
  // the second, so a range includes its lower end and excludes its upper end.
  struct Case {
    float fill;
    const char* caption;
  } cases[] = {{0.0f, "正在加载图片资源……"}, {0.19f, "正在加载图片资源……"}, {0.2f, "正在加载音频资源……"},
               {0.49f, "正在加载音频资源……"}, {0.5f, "正在加载进度数据……"}, {0.79f, "正在加载进度数据……"},
               {0.8f, "正在加载场景……"}, {1.0f, "正在加载场景……"}};
  for (const auto& c : cases) {
    bar->fillAmount = c.fill;
    // The caption follows during a frame, so the new fill needs one step before it is checked.
    app.Step(1.0 / 60);
    EXPECT_EQ(text->text, c.caption) << c.fill;
    EXPECT_TRUE(caption->activeSelf());
  }
}

}  // namespace
