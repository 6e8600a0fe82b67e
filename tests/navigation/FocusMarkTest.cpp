// The focus mark: a frame round the control the remote's pointer is on and a slight scale-up,
// eased in, following the focus as the navigator moves it and letting go of the old control.
#include "navigation/FocusMark.h"

#include "NavigationTestSupport.h"
#include "navigation/DynamicNavi.h"
#include "platform/Button.h"
#include "platform/GraphicWalker.h"
#include "platform/Image.h"

namespace navtest {
namespace {

class FocusMarkTest : public NavFixture {
 protected:
  void SetUp() override {
    NavFixture::SetUp();
    Node* overlay = app.FindNode("Services/UI");
    ASSERT_NE(overlay, nullptr);
    Node* holder = overlay->AddChild("FocusMark");
    holder->rect().anchorMin = holder->rect().anchorMax = {0, 0};
    mark = holder->AddComponent<FocusMark>();
    strip = canvas->AddChild("Strip");
    strip->rect().anchorMin = {0, 0};
    strip->rect().anchorMax = {1, 1};
    strip->rect().sizeDelta = {0, 0};
    navi = strip->AddComponent<DynamicNavi>();
    for (int i = 0; i < 3; ++i) {
      Node* tile = Place(strip, "tile" + std::to_string(i), {400.f + 400 * i, 500}, {300, 200});
      // The control is the tile's button child, as on the home scene's tiles.
      Node* button = tile->AddChild("Button");
      button->rect().anchorMin = {0, 0};
      button->rect().anchorMax = {1, 1};
      button->rect().sizeDelta = {0, 0};
      button->AddComponent<Image>();
      button->AddComponent<Button>();
      navi->_targets.push_back(tile);
      buttons.push_back(button);
    }
    navi->Reload();
    mih->AttachNavi(navi, 0, -1);
    navi->SetPos(0);
    app.StepFrames(2, dt);
  }
  Node* Bar(const char* name) const { return mark->node()->Find(name); }
  Rect BarRect(const char* name) const {
    Node* b = Bar(name);
    return GraphicWalker::ScreenBounds(*b, b->LocalToWorld());
  }

  FocusMark* mark = nullptr;
  Node* strip = nullptr;
  DynamicNavi* navi = nullptr;
  std::vector<Node*> buttons;
};

TEST_F(FocusMarkTest, FramesAndScalesTheFocusedControlThenLetsGo) {
  EXPECT_EQ(mark->marked(), buttons[0]);
  const float early = buttons[0]->localScale().x;
  EXPECT_GT(early, 1.0f);
  EXPECT_LT(early, mark->scaleUp) << "eased in, not at once";
  app.StepFrames(12, dt);  // 0.2 s: past the ease
  EXPECT_FLOAT_EQ(buttons[0]->localScale().x, mark->scaleUp);
  // The frame surrounds the scaled control at `gap`, `thickness` wide, in full colour.
  const float half_w = 150 * mark->scaleUp + mark->gap + mark->thickness;
  const float half_h = 100 * mark->scaleUp + mark->gap + mark->thickness;
  const Vec2 c0 = MultiInputHelper::GetScreenPos(buttons[0]).xy();
  Rect top = BarRect("Top"), left = BarRect("Left");
  EXPECT_NEAR(left.x, c0.x - half_w, 0.5f);
  EXPECT_NEAR(top.y + top.height, c0.y + half_h, 0.5f);
  EXPECT_NEAR(top.height, mark->thickness, 0.01f);
  EXPECT_FLOAT_EQ(Bar("Top")->GetComponent<Image>()->color.a, 1.0f);
  EXPECT_FALSE(Bar("Top")->GetComponent<Image>()->raycastTarget) << "the frame must not take the pointer";

  Keys({KeyCode::RightArrow});
  app.StepFrames(12, dt);
  EXPECT_EQ(mark->marked(), buttons[1]);
  EXPECT_FLOAT_EQ(buttons[0]->localScale().x, 1.0f) << "the old control is let go";
  EXPECT_FLOAT_EQ(buttons[1]->localScale().x, mark->scaleUp);
  EXPECT_NEAR(BarRect("Left").x, MultiInputHelper::GetScreenPos(buttons[1]).x - half_w, 0.5f);

  // Nothing under the pointer: no frame.
  strip->SetActive(false);
  app.StepFrames(2, dt);
  EXPECT_EQ(mark->marked(), nullptr);
  EXPECT_FALSE(Bar("Top")->activeSelf());
  EXPECT_FLOAT_EQ(buttons[1]->localScale().x, 1.0f);
}

}  // namespace
}  // namespace navtest
