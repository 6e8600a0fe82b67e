// The on-screen cursor: mirroring at the edges and the click effect.
#include "navigation/Cursor.h"

#include "NavigationTestSupport.h"
#include "navigation/DynamicNavi.h"
#include "platform/Button.h"
#include "platform/GraphicWalker.h"
#include "platform/Image.h"

namespace navtest {
namespace {

using K = KeyCode;

// Puts a Cursor component on the bare cursor node that NavFixture makes, wires its parts by hand
// and attaches a visible navigator, so each test starts with the cursor shown and started. Tests
// move the check point or the pointer, then read the graphic's scale or count the effect nodes
// beside the cursor.
class CursorTest : public NavFixture {
 protected:
  // The base set-up has to come first: it makes the cursor, the canvas and the hub used below.
  void SetUp() override {
    NavFixture::SetUp();
    // Pointer holder with its graphic, a check point at the graphic's far corner, an effect.
    Node* pointer = cursor->AddChild("Pointer");
    graphic = pointer->AddChild("Graphic");
    check = cursor->AddChild("Check");
    // The template is a sibling of the cursor, not a child, because effects appear among the
    // cursor's siblings, where Effects() counts them.
    effect_template = cursor->parent()->AddChild("ClickEffectTemplate");
    effect_template->AddComponent<Image>();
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
    // Without a canvas Mirror() leaves the graphic alone, so the mirroring tests would mean
    // nothing if this were still unset.
    ASSERT_TRUE(comp->_canvas);
  }
  // Copies carry the template's name, so the template itself is told apart by pointer. Giving
  // copies another name would make this return 0.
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

// The screen is 1920 x 1080. A check point at exactly x = 1920 or y = 0 does not mirror, while
// 1920.5 or -0.5 does. All cases share one graphic, so the unmirrored case after a mirrored one
// also proves that the scale is put back.
TEST_F(CursorTest, MirroredOnlyBeyondTheRightAndBottomEdges) {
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
    // Called directly, with no frame in between, so the position just given to the check point is
    // the one that is read.
    comp->Mirror();
    EXPECT_EQ(graphic->localScale(), c.scale) << c.check_at.x << "," << c.check_at.y;
  }
}

// For the first button, centred at (900, 500) and 240 x 100, the right edge is 1020 and the bottom
// 450, so the tip belongs at (1034, 436). The check point is then at (1124, 331), on the screen.
// The second button puts it at x = 2024 and the third at y = -109, which mirror one axis each.
TEST_F(CursorTest, BesideFocusPointsFromTheFocusedControlsCornerAndKeepsOffItsLabel) {
  // The graphic as the service node has it: 112 x 112, the arrow's tip at its pivot, drawn
  // down and right of the tip; the check point at the arrow's far corner.
  graphic->rect().sizeDelta = {112, 112};
  graphic->rect().pivot = {0.094f, 0.9375f};
  graphic->AddComponent<Image>()->raycastTarget = false;
  // The check point hangs from the pointer holder, not from the graphic that is flipped, so
  // mirroring does not move the point it is decided by.
  ASSERT_TRUE(check->SetParent(comp->_pointer.get()));
  check->SetLocalPosition({90, -105, 0});
  comp->_beside_focus = true;
  comp->_tip_offset = {14, -14};
  // Buttons with centred labels: in the middle, on the right edge, on the bottom edge.
  Node* strip = canvas->AddChild("Strip");
  auto* dn = strip->AddComponent<DynamicNavi>();
  struct Case {
    Vec2 at;
    Vec3 mirrored;
  } cases[] = {{{900, 500}, {1, 1, 1}}, {{1800, 500}, {-1, 1, 1}}, {{900, 60}, {1, -1, 1}}};
  std::vector<Node*> labels;
  for (const Case& c : cases) {
    Node* button = Place(strip, "b" + std::to_string(labels.size()), c.at, {240, 100});
    button->AddComponent<Image>();
    button->AddComponent<Button>();
    Node* label = button->AddChild("Label");
    label->rect().anchorMin = {0, 0};
    label->rect().anchorMax = {1, 1};
    // Full anchors with no extra size stretch the label over its whole button, so the label's
    // bounds measured below are also the button's.
    label->rect().sizeDelta = {0, 0};
    dn->_targets.push_back(button);
    labels.push_back(label);
  }
  dn->Reload();
  mih->DetachNavi(navi);
  mih->AttachNavi(dn, 0, -1);
  for (size_t i = 0; i < labels.size(); ++i) {
    dn->SetPos(static_cast<int>(i));
    app.StepFrames(2, dt);
    ASSERT_EQ(event_system->focusedElement(), labels[i]->parent()) << i;
    ASSERT_TRUE(cursor->activeInHierarchy());
    const Rect control = GraphicWalker::ScreenBounds(*labels[i], labels[i]->LocalToWorld());
    const Vec2 tip = comp->_pointer->TransformPoint({0, 0});
    EXPECT_NEAR(tip.x, control.x + control.width + 14, 0.01f) << i;
    EXPECT_NEAR(tip.y, control.y - 14, 0.01f) << i;
    EXPECT_EQ(graphic->localScale(), cases[i].mirrored) << i;
    const Rect arrow = GraphicWalker::ScreenBounds(*graphic, graphic->LocalToWorld());
    const Rect both = *GraphicWalker::Intersect(arrow, control);
    EXPECT_FALSE(both.width > 0 && both.height > 0)
        << i << ": arrow " << arrow.x << "," << arrow.y << " " << arrow.width << "x" << arrow.height;
  }
}

// The cursor hangs straight from the scene root with no canvas above it. Its own node is the check
// point, at (5000, -5000), which would mirror both axes if a canvas were there.
TEST_F(NavFixture, CursorWithoutACanvasNeverMirrors) {
  Node* loose = app.sceneRoot()->AddChild("LooseCursor");
  Node* p = loose->AddChild("P");
  Node* g = p->AddChild("G");
  auto* c = loose->AddComponent<Cursor>();
  c->_pointer = p;
  c->_check_point = loose;
  loose->SetLocalPosition({5000, -5000, 0});
  app.StepFrames(2, dt);
  EXPECT_FALSE(c->_canvas);
  c->Mirror();
  EXPECT_EQ(g->localScale(), (Vec3{1, 1, 1}));
}

// The first click is at 0 s and the second at 0.5 s. At 1.05 s the first has expired and the
// second is 0.55 s old; at 1.55 s both are gone.
TEST_F(CursorTest, EachClickLeavesAnEffectForOneSecond) {
  mih->SetPos(Vec2{400, 300}, false);
  comp->ShowClick();
  // Read after the click, since the effect is inserted before the cursor and shifts its index.
  int cursor_index = cursor->GetSiblingIndex();
  Node* first = cursor->parent()->GetChild(cursor_index - 1);
  EXPECT_EQ(first->name(), "ClickEffectTemplate") << "drawn directly beneath the cursor";
  EXPECT_TRUE(first->activeSelf());
  EXPECT_NEAR(first->WorldPosition().x, 400, 0.01);
  app.StepSeconds(0.5, dt);
  comp->ShowClick();
  EXPECT_EQ(Effects(), 2) << "overlapping";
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
  // Longer than an effect's second, so the count below starts again from zero.
  app.StepSeconds(1.1, dt);
  n->HideCursor(0);
  input->Press(K::Return);
  app.StepFrames(4, dt);
  EXPECT_EQ(Effects(), 0) << "no press while the cursor is hidden";
}

}  // namespace
}  // namespace navtest
