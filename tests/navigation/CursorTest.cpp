// The on-screen cursor: mirroring at the edges and the click effect.
#include "navigation/Cursor.h"

#include "NavigationTestSupport.h"
#include "platform/Image.h"

namespace navtest {
namespace {

using K = KeyCode;

// Builds a cursor from known parts and brings it on screen through a navigator, so each test
// starts with a running component.
class CursorTest : public NavFixture {
 protected:
  void SetUp() override {
    NavFixture::SetUp();
    // Pointer holder with its graphic, a check point at the graphic's far corner, an effect.
    Node* pointer = cursor->AddChild("Pointer");
    graphic = pointer->AddChild("Graphic");
    check = cursor->AddChild("Check");
    effect_template = cursor->parent()->AddChild("ClickEffectTemplate");
    effect_template->AddComponent<Image>();
    // The template itself stays hidden; a click is expected to show an active copy of it.
    effect_template->SetActive(false);
    comp = cursor->AddComponent<Cursor>();
    comp->_pointer = pointer;
    comp->_check_point = check;
    comp->_click_effect = effect_template;
    // The cursor node is shown (and its component starts) once a navigator wants it.
    auto* n = canvas->AddChild("N")->AddComponent<RecordingNavi>();
    n->tag = "N";
    mih->AttachNavi(n, 0, -1);
    navi = n;
    app.Step(dt);
    // Mirror does nothing without a canvas, so a missing one has to stop the test here.
    ASSERT_TRUE(comp->_canvas);
  }
  // Copies carry the template's name, so they are counted by name among the cursor's siblings,
  // leaving out the template itself.
  int Effects() const {
    int n = 0;
    Node* parent = cursor->parent();
    for (size_t i = 0; i < parent->childCount(); ++i)
      if (parent->GetChild(i) != effect_template && parent->GetChild(i)->name() == "ClickEffectTemplate") ++n;
    return n;
  }
  Node* graphic = nullptr;
  Node* check = nullptr;
  Node* effect_template = nullptr;
  Cursor* comp = nullptr;
  RecordingNavi* navi = nullptr;
};

TEST_F(CursorTest, MirroredOnlyBeyondTheRightAndBottomEdges) {
  // The edges themselves do not count as beyond: x = 1920 and y = 0 leave the graphic as it is,
  // 1920.5 and -0.5 flip it. Since y grows upwards, the bottom edge is at 0. Unflipped rows after
  // flipped ones show that the scale is also set back.
  struct Case {
    Vec2 check_at;
    Vec3 scale;
  } cases[] = {
      {{960, 540}, {1, 1, 1}},    {{1920, 540}, {1, 1, 1}},   {{1920.5f, 540}, {-1, 1, 1}},
      {{960, 0}, {1, 1, 1}},      {{960, -0.5f}, {1, -1, 1}}, {{2000, -10}, {-1, -1, 1}},
      {{-50, 1200}, {1, 1, 1}},  // left and top edges never mirror
  };
  for (auto& c : cases) {
    check->SetWorldPosition(c.check_at);
    comp->Mirror();
    EXPECT_EQ(graphic->localScale(), c.scale) << c.check_at.x << "," << c.check_at.y;
  }
}

TEST_F(NavFixture, CursorWithoutACanvasNeverMirrors) {
  Node* loose = app.sceneRoot()->AddChild("LooseCursor");
  Node* p = loose->AddChild("P");
  Node* g = p->AddChild("G");
  auto* c = loose->AddComponent<Cursor>();
  c->_pointer = p;
  c->_check_point = loose;
  // With a canvas, this place would flip both axes.
  loose->SetLocalPosition({5000, -5000, 0});
  app.StepFrames(2, dt);
  EXPECT_FALSE(c->_canvas);
  c->Mirror();
  EXPECT_EQ(g->localScale(), (Vec3{1, 1, 1}));
}

TEST_F(CursorTest, EachClickLeavesAnEffectForOneSecond) {
  mih->SetPos(Vec2{400, 300}, false);
  comp->ShowClick();
  int cursor_index = cursor->GetSiblingIndex();
  // Later siblings are drawn on top, so the effect has to stand just before the cursor.
  Node* first = cursor->parent()->GetChild(cursor_index - 1);
  EXPECT_EQ(first->name(), "ClickEffectTemplate") << "drawn directly beneath the cursor";
  EXPECT_TRUE(first->activeSelf());
  EXPECT_NEAR(first->WorldPosition().x, 400, 0.01);
  app.StepSeconds(0.5, dt);
  comp->ShowClick();
  EXPECT_EQ(Effects(), 2) << "overlapping";
  // The first effect is now 1.05 seconds old and the second 0.55; half a second later the second
  // has run out too.
  app.StepSeconds(0.55, dt);
  EXPECT_EQ(Effects(), 1) << "the first is gone after its second";
  app.StepSeconds(0.5, dt);
  EXPECT_EQ(Effects(), 0);
}

TEST_F(CursorTest, OkReleaseShowsTheClickWhileTheCursorIsShown) {
  RecordingNavi* n = navi;
  Keys({K::Return});
  app.Step(dt);
  EXPECT_EQ(Effects(), 1);
  // Long enough for the first effect to go, so that the later count starts from zero.
  app.StepSeconds(1.1, dt);
  n->HideCursor(0);
  input->Press(K::Return);
  app.StepFrames(4, dt);
  EXPECT_EQ(Effects(), 0) << "no press while the cursor is hidden";
}

}  // namespace
}  // namespace navtest
