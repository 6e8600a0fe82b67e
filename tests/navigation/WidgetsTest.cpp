// ScrollToSelection and RadioButtons.
#include "navigation/FrameFocus.h"
#include "navigation/RadioButtons.h"
#include "navigation/ScrollToSelection.h"

#include "NavigationTestSupport.h"
#include "platform/Image.h"

namespace navtest {
namespace {

// Scrolls a strip of tiles to a selected one, shows and hides a focus frame made from a template,
// and checks how a row of buttons reports clicks and marks a choice. The offset arithmetic is
// tested alone; the other tests build nodes on the fixture's canvas and advance them with
// app.Step. The first step after a component is added completes its setup, so whatever that setup
// reads must be in place before it.
TEST(ScrollTarget, CentredAndKeptInsideTheStrip) {
  struct Case {
    float x, W, Wc, expected;
  } cases[] = {
      {100, 800, 3000, 0},      // first tile: the left end
      {2900, 800, 3000, 2200},  // last tile: Wc - W
      {1500, 800, 3000, 1100},  // middle
      {300, 800, 500, 0},       // strip narrower than the viewport
  };
  // The expected values are x - W/2 held between 0 and Wc - W: 1500 - 400 = 1100, while 2900 - 400
  // = 2500 is cut to 2200. For the 500 wide strip the upper limit is -300, and zero must win over
  // it.
  for (auto& c : cases) EXPECT_FLOAT_EQ(ScrollToSelection::TargetOffset(c.x, c.W, c.Wc), c.expected);
}

class ScrollTest : public NavFixture {
 protected:
  // Viewport 800 wide at screen x 100; strip of `tiles` tiles 300 apart, origin at the left.
  void Build(int tiles) {
    Node* area = canvas->AddChild("Area");
    area->rect().anchorMin = area->rect().anchorMax = {0, 0};
    area->rect().pivot = {0, 0};
    area->rect().anchoredPosition = {100, 400};
    area->rect().sizeDelta = {800, 200};
    Node* view = area->AddChild("Viewport");
    view->rect().anchorMin = {0, 0};
    view->rect().anchorMax = {1, 1};
    view->rect().pivot = {0, 0};
    view->rect().sizeDelta = {0, 0};
    content = view->AddChild("Content");
    content->rect().anchorMin = content->rect().anchorMax = {0, 0.5f};
    content->rect().pivot = {0, 0.5f};
    content->rect().sizeDelta = {300.f * tiles, 200};
    for (int i = 0; i < tiles; ++i) {
      Node* t = content->AddChild("t" + std::to_string(i));
      t->rect().anchorMin = t->rect().anchorMax = {0, 0.5f};
      t->rect().anchoredPosition = {150.f + 300 * i, 0};
      t->rect().sizeDelta = {280, 180};
    }
    scroll = area->AddComponent<ScrollToSelection>();
    app.Step(dt);  // Start: finds the hub, the viewport and the strip
  }
  // The strip slides left as it scrolls, so its local x runs from 0 down to -2200 for ten tiles;
  // the sign is turned to compare with target offsets.
  float Offset() const { return -content->localPosition().x; }
  // The frame cap keeps a scroll that never finishes from hanging the test. Reaching it reports
  // nothing, so callers check the offset or moving themselves.
  void RunUntilStill(int max_frames = 600) {
    for (int i = 0; i < max_frames && scroll->moving; ++i) app.Step(dt);
  }
  Node* content = nullptr;
  ScrollToSelection* scroll = nullptr;
};

TEST_F(ScrollTest, ScrollsToTheSelectedTile) {
  Build(10);  // 3000 wide in 800
  ASSERT_TRUE(scroll->_mih);
  struct Case {
    int sel;
    float offset;
  } cases[] = {{9, 2200}, {0, 0}, {5, 1250}, {4, 950}};
  // Tile i is centred at 150 + 300 * i: tile 5 at 1650 gives 1650 - 400 = 1250, and tile 9 at 2850
  // would give 2450 but stops at 2200. The cases share one strip, so each scroll starts where the
  // last ended and both directions are covered.
  for (auto& c : cases) {
    scroll->Select(c.sel);
    RunUntilStill();
    EXPECT_FALSE(scroll->moving);
    EXPECT_FLOAT_EQ(Offset(), c.offset) << "tile " << c.sel;
  }
}

TEST_F(ScrollTest, MovesAQuarterOfTheWayButAtLeastTheMinimumSpeed) {
  Build(10);
  scroll->Select(9);
  app.Step(dt);
  EXPECT_NEAR(Offset(), 2200 * 0.25f, 0.01);
  app.Step(dt);
  EXPECT_NEAR(Offset(), 550 + 1650 * 0.25f, 0.01);
  // Near the end the quarter falls under the minimum speed.
  content->SetLocalPosition({-2199.5f, content->localPosition().y, 0});
  // Only 0.5 px remain, of which a quarter is 0.125. The 10 px minimum step is longer than the
  // gap, so the strip must land exactly on 2200 and stop, not overshoot.
  scroll->scrollSpeed = 600;  // 10 px a frame
  app.Step(dt);
  EXPECT_FLOAT_EQ(Offset(), 2200);
  EXPECT_FALSE(scroll->moving);
}

TEST_F(ScrollTest, RetargetsFromWhereItIs) {
  Build(10);
  scroll->Select(9);
  app.StepFrames(2, dt);
  float mid = Offset();
  scroll->Select(2);  // tile at 750: target 350
  app.Step(dt);
  // Two quarter steps towards 2200 leave mid at 962.5, so the next step turns back from there:
  // 962.5 - 612.5 / 4 = 809.375.
  EXPECT_NEAR(Offset(), mid + (350 - mid) * 0.25f, 0.01);
}

TEST_F(ScrollTest, NarrowStripNeverMoves) {
  Build(2);  // 600 in 800
  scroll->Select(1);
  RunUntilStill();
  EXPECT_FLOAT_EQ(Offset(), 0);
}

TEST_F(ScrollTest, PausesInMouseModeAndIgnoresBadSelections) {
  Build(10);
  input->MoveMouse({1500, 900});
  app.Step(dt);
  // In mouse mode the selection stays pending: moving is true while the offset holds at 0, and the
  // scroll finishes once remote mode returns.
  scroll->Select(9);
  app.StepFrames(10, dt);
  EXPECT_TRUE(scroll->moving);
  EXPECT_FLOAT_EQ(Offset(), 0);
  mih->SetPos(Vec2{200, 200}, true);  // a remote key: remote mode again
  RunUntilStill();
  EXPECT_FLOAT_EQ(Offset(), 2200);
  // Tiles run from 0 to 9, so 10 has no target and moving stays true. A fixed number of frames is
  // stepped because RunUntilStill would run to its cap.
  scroll->Select(10);
  app.StepFrames(3, dt);
  EXPECT_TRUE(scroll->moving) << "out of range: nothing happens";
  EXPECT_FLOAT_EQ(Offset(), 2200);
}

class FrameFocusTest : public NavFixture {};

TEST_F(FrameFocusTest, ShowIsFalseAndInertUntilStartThenDrivesTheFrame) {
  Node* prefab = canvas->AddChild("FramePrefab");
  prefab->SetLocalPosition({7, 9, 0});
  prefab->SetLocalScale({1.5f, 1.5f, 1});
  prefab->SetActive(false);
  Node* item = Place(canvas, "Item", {600, 600});
  auto* focus = item->AddComponent<FrameFocus>();
  focus->_prefab = prefab;
  EXPECT_FALSE(focus->GetShow()) << "before the first frame";
  focus->SetShow(true);
  EXPECT_FALSE(focus->_go);
  app.Step(dt);
  ASSERT_TRUE(focus->_go);
  EXPECT_EQ(focus->_go->parent(), item);
  EXPECT_EQ(focus->_go->localPosition(), (Vec3{7, 9, 0})) << "local placement of the template";
  EXPECT_EQ(focus->_go->localScale(), (Vec3{1.5f, 1.5f, 1}));
  EXPECT_FALSE(focus->GetShow()) << "made hidden; the early set was not remembered";
  focus->SetShow(true);
  EXPECT_TRUE(focus->GetShow());
  EXPECT_TRUE(focus->_go->activeSelf());
  focus->SetShow(false);
  EXPECT_FALSE(focus->GetShow());
}

class RadioTest : public NavFixture {};

TEST_F(RadioTest, ClicksReportTheIndexAndSetValueMarksTheChoice) {
  Node* row = canvas->AddChild("Row");
  auto* radio = row->AddComponent<RadioButtons>();
  std::vector<Button*> buttons;
  for (int i = 0; i < 3; ++i) {
    Node* b = Place(row, "b" + std::to_string(i), {300.f + 200 * i, 300});
    b->AddComponent<Image>();
    buttons.push_back(b->AddComponent<Button>());
    radio->_buttons.push_back(buttons.back());
  }
  int stale = 0;
  // Added before the first step on purpose: Init replaces the listeners already on the buttons, so
  // this one must never count.
  buttons[1]->onClick.AddListener([&stale] { ++stale; });
  std::vector<int> chosen;
  app.Step(dt);  // Init
  radio->_radioEventHandler.AddListener([&chosen](int i) { chosen.push_back(i); });
  buttons[2]->onClick.Invoke();
  buttons[1]->onClick.Invoke();
  EXPECT_EQ(chosen, (std::vector<int>{2, 1}));
  EXPECT_EQ(stale, 0) << "code listeners on the buttons were replaced";

  struct Case {
    int value;
    std::vector<bool> interactable;
  } cases[] = {{1, {true, false, true}}, {-1, {true, true, true}}, {3, {true, true, true}}, {0, {false, true, true}}};
  // The chosen button alone is made not interactable; -1 and 3 lie outside 0..2 and leave every
  // button enabled. The order matters: -1 after 1 shows that the earlier mark is cleared.
  for (auto& c : cases) {
    radio->SetValue(c.value);
    std::vector<bool> got;
    for (auto* b : buttons) got.push_back(b->interactable);
    EXPECT_EQ(got, c.interactable) << c.value;
  }
}

}  // namespace
}  // namespace navtest
