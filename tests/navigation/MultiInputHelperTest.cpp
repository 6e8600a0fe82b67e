// The input hub: key sets and queries, the navigator stack and its active entry, cursor
// synchronisation, the take-over of the event system, and screen positions.
#include "navigation/MultiInputHelper.h"

#include "NavigationTestSupport.h"
#include "navigation/DummyNavi.h"
#include "kit/Headless.h"
#include "kit/Wav.h"
#include "platform/AudioClip.h"
#include "platform/AudioSource.h"
#include "platform/Camera.h"

namespace navtest {
namespace {

using K = KeyCode;

// The sets are indexed as well as compared, so a key's position matters as much as its presence.
TEST(KeySets, QueryOrderAndMembers) {
  using H = MultiInputHelper;
  EXPECT_EQ(H::CONFIRM_KEYS, (KeySet{K::Return, K::KeypadEnter, K::JoystickButton0, K::LineFeed}));
  EXPECT_EQ(H::BACK_KEYS, (KeySet{K::Escape, K::Backspace}));
  EXPECT_EQ(H::CANCEL_KEYS, H::BACK_KEYS);
  EXPECT_EQ(H::PREV_KEYS, (KeySet{K::UpArrow, K::LeftArrow, K::W, K::A, K::PageUp}));
  EXPECT_EQ(H::NEXT_KEYS, (KeySet{K::DownArrow, K::RightArrow, K::S, K::D, K::PageDown}));
  EXPECT_EQ(H::UP_KEYS, (KeySet{K::UpArrow, K::W}));
  EXPECT_EQ(H::DOWN_KEYS, (KeySet{K::DownArrow, K::S}));
  EXPECT_EQ(H::LEFT_KEYS, (KeySet{K::LeftArrow, K::A}));
  EXPECT_EQ(H::RIGHT_KEYS, (KeySet{K::RightArrow, K::D}));
  // The codes of the key table, as remotes send them.
  EXPECT_EQ(static_cast<int>(H::CONFIRM_KEYS[3]), 10);
  // The comparisons above use names on both sides and would still pass if KeyCode were renumbered.
  // These checks tie the names to numbers.
  EXPECT_EQ(static_cast<int>(H::CONFIRM_KEYS[2]), 330);
  EXPECT_EQ(static_cast<int>(H::PREV_KEYS[4]), 280);
}

class KeyQueryTest : public NavFixture {};

// A key counts as an array key when it is in the previous or next set. Any-key adds the confirm
// keys but not the back keys, so Return gives any without array, Escape gives back alone and Space
// gives nothing.
TEST_F(KeyQueryTest, AnyKeyArrayKeyAndBack) {
  struct Case {
    KeyCode key;
    bool any, array, back;
  } cases[] = {
      {K::Escape, false, false, true},    {K::Backspace, false, false, true}, {K::PageUp, true, true, false},
      {K::PageDown, true, true, false},   {K::Return, true, false, false},    {K::LineFeed, true, false, false},
      {K::KeypadEnter, true, false, false}, {K::W, true, true, false},        {K::Space, false, false, false},
  };
  for (auto& c : cases) {
    bool any = false, array = false, back = false, up = false;
    input->Press(c.key);
    // The first step reports the key as down and the second as up. The down queries must therefore
    // be read between the two steps.
    app.Step(dt);
    any = MultiInputHelper::GetAnyKeyDown();
    array = MultiInputHelper::GetArrayKeyDown();
    back = MultiInputHelper::GetBackKeyDown();
    app.Step(dt);
    up = MultiInputHelper::GetKeyUp({c.key});
    EXPECT_EQ(any, c.any) << KeyName(c.key);
    EXPECT_EQ(array, c.array) << KeyName(c.key);
    EXPECT_EQ(back, c.back) << KeyName(c.key);
    EXPECT_TRUE(up) << KeyName(c.key);
    EXPECT_FALSE(MultiInputHelper::GetKeyDown({c.key})) << "down is one frame only";
  }
}

// Builds navigators by tag, all writing to one event log, and turns the hub's stack and the active
// flags into short strings that tests compare.
class StackTest : public NavFixture {
 protected:
  RecordingNavi* Navi(const std::string& tag, Node* on = nullptr) {
    Node* n = on ? on : canvas->AddChild(tag);
    auto* navi = n->AddComponent<RecordingNavi>();
    navi->tag = tag;
    navi->events = &events;
    navis[tag] = navi;
    return navi;
  }
  // Lists the stack from bottom to top, as "name:priority " with a trailing space. The expected
  // strings need that space too.
  std::string Order() const {
    std::string s;
    for (auto& e : mih->_navi_stack) s += e.navi->NaviName() + ":" + std::to_string(e.priority) + " ";
    return s;
  }
  // Joins the tag of each navigator whose flag is set, so two active at once would read "AB" and
  // fail a comparison with "B".
  std::string Active() const {
    std::string s;
    for (auto& [tag, n] : navis)
      if (n->_is_active) s += tag;
    return s;
  }
  std::vector<std::string> events;
  // Plain pointers that do not keep their navigators alive. Take an entry out when its node is
  // destroyed, or Active() will read freed memory.
  std::map<std::string, RecordingNavi*> navis;
};

// An attached entry goes above those of equal or lower priority and below higher ones; the topmost
// is active. Attaching A:1, B:0, C:1, D:0 gives B, then D, then A, then C, with C active.
// Attaching an entry again moves it instead of adding a second one.
TEST_F(StackTest, AttachDetachSequences) {
  struct Step {
    enum { Attach, Detach } op;
    std::string tag;
    // Read for Attach only; Detach steps carry a 0 that is ignored.
    int priority;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string order, active;
  } cases[] = {
      {"two of priority 0: the later is active", {{Step::Attach, "A", 0}, {Step::Attach, "B", 0}}, "A:0 B:0 ", "B"},
      {"detaching it re-activates the first",
       {{Step::Attach, "A", 0}, {Step::Attach, "B", 0}, {Step::Detach, "B", 0}}, "A:0 ", "A"},
      {"a lower priority stays below", {{Step::Attach, "P", 5}, {Step::Attach, "Q", 2}}, "Q:2 P:5 ", "P"},
      {"until the higher one goes",
       {{Step::Attach, "P", 5}, {Step::Attach, "Q", 2}, {Step::Detach, "P", 0}}, "Q:2 ", "Q"},
      {"re-attach moves to the end of its band",
       {{Step::Attach, "A", 0}, {Step::Attach, "B", 0}, {Step::Attach, "C", 3}, {Step::Attach, "A", 0}},
       "B:0 A:0 C:3 ", "C"},
      {"re-attach with another priority", {{Step::Attach, "A", 0}, {Step::Attach, "B", 1}, {Step::Attach, "A", 4}},
       "B:1 A:4 ", "A"},
      {"detaching what is not there", {{Step::Attach, "A", 0}, {Step::Detach, "Z", 0}}, "A:0 ", "A"},
      {"stable among equals",
       {{Step::Attach, "A", 1}, {Step::Attach, "B", 0}, {Step::Attach, "C", 1}, {Step::Attach, "D", 0}},
       "B:0 D:0 A:1 C:1 ", "C"},
  };
  for (auto& c : cases) {
    // The cases share one hub, so the nodes, the tag map and the stack are all emptied before the
    // next sequence.
    for (auto& [tag, n] : navis) app.DestroyImmediate(n->node());
    navis.clear();
    mih->_navi_stack.clear();
    for (auto& s : c.steps) {
      // Made the first time a tag appears, so attaching it again uses the same object. It also
      // gives the case that detaches Z a real navigator that was never attached.
      if (!navis.count(s.tag)) Navi(s.tag);
      if (s.op == Step::Attach) mih->AttachNavi(navis[s.tag], s.priority, -1);
      else mih->DetachNavi(navis[s.tag]);
    }
    EXPECT_EQ(Order(), c.order) << c.what;
    EXPECT_EQ(Active(), c.active) << c.what;
  }
}

// Attaching A logs A+. Adding B logs A- and B+, in stack order. Raising A to priority 2 puts it
// above B, hence B- and A+. Detaching A logs only B+: A has left the stack by then and gets no A-,
// yet its flag still ends up false.
TEST_F(StackTest, EveryEntryHearsEveryChangeAndOnAttachRunsOnce) {
  auto* a = Navi("A");
  auto* b = Navi("B");
  mih->AttachNavi(a, 0, -1);
  mih->AttachNavi(b, 0, -1);
  mih->AttachNavi(a, 2, -1);
  mih->DetachNavi(a);
  EXPECT_EQ(events, (std::vector<std::string>{"A+", "A-", "B+", "B-", "A+", "B+"}));
  EXPECT_EQ(a->attaches, 1);
  EXPECT_FALSE(a->_mih) << "detached";
  EXPECT_FALSE(a->_is_active);
}

// Index -1 appends within the band, 0 puts the entry first and an index past the end appends as
// well. C is attached twice, so the second call moves it from the bottom to the top.
TEST_F(StackTest, InsertAtAnIndex) {
  auto* a = Navi("A");
  auto* b = Navi("B");
  auto* c = Navi("C");
  mih->AttachNavi(a, 0, -1);
  mih->AttachNavi(b, 0, -1);
  mih->AttachNavi(c, 0, 0);  // before A: not the most recent in its band
  EXPECT_EQ(Order(), "C:0 A:0 B:0 ");
  EXPECT_EQ(Active(), "B");
  mih->AttachNavi(c, 0, 7);  // too large: appended
  EXPECT_EQ(Active(), "C");
}

TEST_F(StackTest, DestroyedNavigatorLeavesTheStack) {
  auto* a = Navi("A");
  auto* b = Navi("B");
  mih->AttachNavi(a, 0, -1);
  mih->AttachNavi(b, 0, -1);
  // Dropped before the node is destroyed, so the map holds no dangling pointer.
  navis.erase("B");
  app.DestroyImmediate(b->node());
  // No frame runs here, so this call is what drops the dead entry and activates A again.
  mih->UpdateActiveNavi();
  EXPECT_EQ(Order(), "A:0 ");
  EXPECT_TRUE(a->_is_active);
}

// Only the top entry decides: a visible navigator lower down shows neither the cursor nor enables
// the press. The two expected values agree here because no hide is delayed.
TEST_F(StackTest, CursorAndPressFollowTheTopNavigator) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool cursor_shown, press_enabled;
  } cases[] = {
      {"empty stack", [] {}, false, false},
      {"a visible navigator", [this] { mih->AttachNavi(Navi("A"), 0, -1); }, true, true},
      {"a DummyNavi on top of a visible one",
       [this] {
         mih->AttachNavi(Navi("A"), 0, -1);
         auto* d = canvas->AddChild("D")->AddComponent<DummyNavi>();
         mih->AttachNavi(d, 0, -1);
       },
       false, false},
      {"a visible one below a cursor-less one",
       [this] {
         mih->AttachNavi(Navi("A"), 0, -1);
         auto* b = Navi("B");
         b->HideCursor(0);
         mih->AttachNavi(b, 1, -1);
       },
       false, false},
  };
  for (auto& c : cases) {
    // Clearing the list alone tells the hub nothing. The update brings the cursor and the press
    // back to the empty state before the next arrangement.
    mih->_navi_stack.clear();
    mih->UpdateActiveNavi();
    c.arrange();
    EXPECT_EQ(cursor->activeSelf(), c.cursor_shown) << c.what;
    EXPECT_EQ(mih->_multi_input->_mouse_btn0_enabled, c.press_enabled) << c.what;
  }
}

// ShowCursor() does set the flag, but IsCursorVisible() does not follow it, which is why a
// DummyNavi on top hides the cursor.
TEST_F(StackTest, DummyNaviReportsNoCursorWhateverItsFlag) {
  DummyNavi* d = canvas->AddChild("D")->AddComponent<DummyNavi>();
  d->ShowCursor();
  EXPECT_TRUE(d->_is_visible);
  EXPECT_FALSE(d->IsCursorVisible());
}

// One navigator goes through flag changes before attaching, a hide without delay, a hide that runs
// its course and a hide that is called off. The order matters, as each part starts from the state
// the last one left.
TEST_F(StackTest, ShowAndHideCursorThroughTheHub) {
  auto* a = Navi("A");
  // Detached: only the flag changes; the hub applies it on attach.
  a->HideCursor(0);
  EXPECT_FALSE(a->_is_visible);
  mih->AttachNavi(a, 0, -1);
  EXPECT_FALSE(cursor->activeSelf());
  a->ShowCursor();
  EXPECT_TRUE(cursor->activeSelf()) << "at once";

  a->HideCursor(0);
  EXPECT_FALSE(cursor->activeSelf()) << "a zero delay hides in the same frame";
  a->ShowCursor();

  a->HideCursor(0.4f);
  EXPECT_TRUE(cursor->activeSelf()) << "the hide waits";
  EXPECT_FALSE(mih->_multi_input->_mouse_btn0_enabled) << "but OK stops pressing at once";
  app.StepSeconds(0.45, dt);
  EXPECT_FALSE(cursor->activeSelf());

  // The hide would fall due at 0.4 s, but the cursor is wanted again at 0.2 s. Checking at 0.5 s
  // shows that the pending sync did not hide it.
  a->HideCursor(0.4f);
  app.StepSeconds(0.2, dt);
  a->ShowCursor();
  EXPECT_TRUE(cursor->activeSelf());
  app.StepSeconds(0.3, dt);
  EXPECT_TRUE(cursor->activeSelf()) << "the delayed sync re-reads the flags";
}

// Moving the mouse ends the idle state and hides the cursor although the navigator still wants it.
// A SetPos with true makes the mouse idle again and shows the cursor in the same call, with no
// frame in between.
TEST_F(StackTest, CursorHiddenInMouseModeAndBackOnARemoteMove) {
  mih->AttachNavi(Navi("A"), 0, -1);
  ASSERT_TRUE(cursor->activeSelf());
  input->MoveMouse({900, 900});
  app.Step(dt);
  EXPECT_FALSE(mih->IsMouseIdle());
  EXPECT_FALSE(cursor->activeSelf());
  mih->SetPos(Vec2{300, 300}, true);
  EXPECT_TRUE(mih->IsMouseIdle());
  EXPECT_TRUE(cursor->activeSelf());
}

// The focus-move sound is one tick per move: a cursor player set to loop does not go on ticking.
TEST_F(StackTest, FocusMoveSoundPlaysOncePerMove) {
  test_kit::UseHeadlessEnvironment();
  auto device = test_kit::OpenHeadlessAudio();
  ASSERT_TRUE(device);
  mih->AttachNavi(Navi("A"), 0, -1);
  auto* sound = cursor->AddComponent<AudioSource>();
  // 0.2 s at the default 44100 Hz is 8820 mono frames of silence, enough for a real clip to
  // decode.
  auto clip = AudioClip::Decode(test_kit::Wav(0.2), "tick");
  ASSERT_TRUE(clip) << clip.error();
  sound->clip = clip.value();
  // With looping on, a source started as a normal player would still be playing at the check
  // below.
  sound->loop = true;
  mih->SetPos(Vec2{300, 300}, true);
  mih->SetPos(Vec2{320, 300}, true);
  EXPECT_FALSE(sound->isPlaying());
}

TEST_F(StackTest, CursorNodeFollowsThePointer) {
  mih->AttachNavi(Navi("A"), 0, -1);
  mih->SetPos(Vec2{640, 360}, false);
  EXPECT_NEAR(cursor->WorldPosition().x, 640, 0.01);
  EXPECT_NEAR(cursor->WorldPosition().y, 360, 0.01);
  // Writes the pointer position behind the hub's back, so SetPos cannot have moved the node and
  // only the frame step can.
  mih->_multi_input->_mouse_pos = {100, 900};
  app.Step(dt);
  EXPECT_NEAR(cursor->WorldPosition().x, 100, 0.01) << "moved by the hub's own step";
}

// While enabled, the hub turns off the event system's own navigation events and stands in as the
// module's input. Disabling must undo both, and enabling again must turn the navigation events off
// once more.
TEST_F(StackTest, TakesOverTheEventSystemWhileEnabled) {
  EXPECT_FALSE(event_system->sendNavigationEvents);
  // The cast gives the pointer the interface type that the module holds, so both sides compare as
  // the same type.
  EXPECT_EQ(module->inputOverride.get(), static_cast<PointerSource*>(mih->_multi_input.get()));
  mih->SetEnabled(false);
  EXPECT_TRUE(event_system->sendNavigationEvents);
  EXPECT_EQ(module->inputOverride.get(), nullptr);
  mih->SetEnabled(true);
  EXPECT_FALSE(event_system->sendNavigationEvents);
}

class NoCursorTest : public StackTest {
 protected:
  void SetUp() override {
    // Must be set before the base set-up, which reads it while building the services.
    with_cursor = false;
    StackTest::SetUp();
  }
};

// Goes through attaching, a remote move and a delayed hide with no cursor node. The 0.2 s run past
// the 0.1 s delay, so the late sync is covered too, and the emulated pointer must still keep its
// position.
TEST_F(NoCursorTest, EveryCursorStepIsSkipped) {
  auto* a = Navi("A");
  mih->AttachNavi(a, 0, -1);
  mih->SetPos(Vec2{10, 10}, true);
  a->HideCursor(0.1f);
  app.StepSeconds(0.2, dt);
  EXPECT_EQ(mih->GetPos(), (Vec2{10, 10}));
}

class ScreenPosTest : public NavFixture {};

// Covers three kinds of node: on an overlay canvas, under no canvas and on a world-space canvas.
// The last two go through the camera.
TEST_F(ScreenPosTest, OverlayCanvasIsScreenAndOthersAreProjected) {
  Node* on_overlay = Place(canvas, "item", {300, 200});
  EXPECT_EQ(MultiInputHelper::GetScreenPos(on_overlay).xy(), (Vec2{300, 200}));

  // A camera centred on world (1000, 1000) showing 540 units above and below: world = screen + 40, 460.
  Node* cam = app.sceneRoot()->AddChild("Camera");
  cam->AddComponent<Camera>();
  cam->SetLocalPosition({1000, 1000, 0});
  Node* loose = app.sceneRoot()->AddChild("Loose");
  loose->SetLocalPosition({1000, 1000, 0});
  Vec3 p = MultiInputHelper::GetScreenPos(loose);
  // The camera's centre lands in the middle of the 1920 x 1080 screen: 1000 - 40 = 960 and 1000 -
  // 460 = 540.
  EXPECT_NEAR(p.x, 960, 0.5);
  EXPECT_NEAR(p.y, 540, 0.5);

  Node* world = app.sceneRoot()->AddChild("World");
  world->AddComponent<Canvas>()->renderMode = RenderMode::WorldSpace;
  // With the canvas at the origin, the child's local position is also its world position, so x =
  // 1100 projects to 1100 - 40 = 1060.
  world->SetLocalPosition({0, 0, 0});
  Node* w = world->AddChild("w");
  w->SetLocalPosition({1100, 1000, 0});
  EXPECT_NEAR(MultiInputHelper::GetScreenPos(w).x, 1060, 0.5);
}

}  // namespace
}  // namespace navtest
