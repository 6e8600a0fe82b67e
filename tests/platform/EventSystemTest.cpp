// Pointer events under a moving pointer: what reaches which handler, top-most first.
#include "PresentTestSupport.h"
#include "platform/Button.h"
#include "platform/EventSystem.h"
#include "platform/InputModule.h"
#include "platform/Mask.h"

namespace platform::testing {
namespace {

using Events = std::vector<std::string>;

// Writes every pointer event it gets into one list.
class PointerRecorder : public ComponentOf<PointerRecorder>,
                        public IPointerEnterHandler,
                        public IPointerExitHandler,
                        public IPointerDownHandler,
                        public IPointerUpHandler,
                        public IPointerClickHandler {
 public:
  Events* events = nullptr;
  void OnPointerEnter(const PointerEventData&) override { Say("enter"); }
  void OnPointerExit(const PointerEventData&) override { Say("exit"); }
  void OnPointerDown(const PointerEventData&) override { Say("down"); }
  void OnPointerUp(const PointerEventData&) override { Say("up"); }
  void OnPointerClick(const PointerEventData&) override { Say("click"); }

 private:
  void Say(const char* what) { events->push_back(node()->name() + "." + what); }
};

// A pointer that a test moves by hand, standing in for the emulated remote pointer.
class HandPointer : public ComponentOf<HandPointer>, public PointerSource {
 public:
  Vec2 position;
  bool held = false, down = false, up = false;
  Vec2 mousePosition() const override { return position; }
  bool GetMouseButton(int b) const override { return b == 0 && held; }
  bool GetMouseButtonDown(int b) const override { return b == 0 && down; }
  bool GetMouseButtonUp(int b) const override { return b == 0 && up; }
};

class EventSystemTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Node* es = app.sceneRoot()->AddChild("EventSystem");
    system = es->AddComponent<EventSystem>();
    module = es->AddComponent<InputModule>();
    app.AddInputDevice(mouse);
  }
  PointerRecorder* Handler(Node* n) {
    auto* r = n->AddComponent<PointerRecorder>();
    r->events = &events;
    return r;
  }
  // Moves the real (scripted) mouse and runs the frames the move takes.
  void MoveTo(Vec2 p) {
    mouse->MoveMouse(p);
    app.Step(1.0 / 60);
  }
  void Click(Vec2 p) {
    mouse->Click(p);
    app.StepFrames(2);
  }

  EventSystem* system = nullptr;
  InputModule* module = nullptr;
  std::shared_ptr<ScriptedInput> mouse = std::make_shared<ScriptedInput>();
  Events events;
};

TEST_F(EventSystemTest, EnterExitDownUpClickFollowTheMovingPointer) {
  // Panel holds a handler; its child Icon draws but has none, so Icon's events go up to Panel.
  Node* panel = Solid(canvas, "Panel", {400, 400}, {300, 300}, {0.2f, 0.2f, 0.2f, 1})->node();
  Handler(panel);
  Solid(panel, "Icon", {400, 400}, {100, 100}, {1, 0, 0, 1});
  Node* other = Solid(canvas, "Other", {1000, 400}, {200, 200}, {0, 0, 1, 1})->node();
  Handler(other);

  MoveTo({100, 100});   // nothing
  MoveTo({300, 300});   // Panel
  MoveTo({400, 400});   // Icon inside Panel: Panel stays entered
  Click({400, 400});    // down/up/click go to Panel
  MoveTo({1000, 400});  // Other
  MoveTo({1500, 900});  // nothing
  EXPECT_EQ(events, (Events{"Panel.enter", "Panel.down", "Panel.up", "Panel.click", "Panel.exit",
                            "Other.enter", "Other.exit"}));
}

TEST_F(EventSystemTest, TopMostWinsAndNonTargetsAreSeeThrough) {
  Node* under = Solid(canvas, "Under", {500, 500}, {200, 200}, {1, 0, 0, 1})->node();
  Handler(under);
  Node* over = Solid(canvas, "Over", {500, 500}, {100, 100}, {0, 1, 0, 1})->node();
  Handler(over);
  Click({500, 500});
  over->GetComponent<Image>()->raycastTarget = false;
  Click({500, 500});
  over->SetActive(false);
  over->GetComponent<Image>()->raycastTarget = true;
  Click({500, 500});
  EXPECT_EQ(events, (Events{"Over.enter", "Over.down", "Over.up", "Over.click",
                            "Over.exit", "Under.enter", "Under.down", "Under.up", "Under.click",
                            "Under.down", "Under.up", "Under.click"}));
}

TEST_F(EventSystemTest, ReleasingElsewhereIsNoClick) {
  Node* a = Solid(canvas, "A", {300, 300}, {100, 100}, {1, 0, 0, 1})->node();
  Handler(a);
  Node* b = Solid(canvas, "B", {600, 300}, {100, 100}, {0, 1, 0, 1})->node();
  Handler(b);
  mouse->MoveMouse({300, 300});
  mouse->MouseDown(0);
  mouse->MoveMouse({600, 300});
  mouse->MouseUp(0);
  app.StepFrames(4);
  // Up goes to the node that took the press; click to nobody.
  EXPECT_EQ(events, (Events{"A.enter", "A.down", "A.exit", "B.enter", "A.up"}));
}

TEST_F(EventSystemTest, MasksHideWhatTheyClip) {
  Node* frame = Solid(canvas, "Frame", {500, 500}, {100, 100}, {0, 0, 1, 1})->node();
  frame->AddComponent<Mask>();
  frame->GetComponent<Image>()->raycastTarget = false;
  Node* wide = Solid(frame, "Wide", {500, 500}, {400, 100}, {1, 0, 0, 1})->node();
  Handler(wide);
  MoveTo({520, 500});  // inside the mask
  MoveTo({650, 500});  // on Wide, but clipped away
  EXPECT_EQ(events, (Events{"Wide.enter", "Wide.exit"}));
}

TEST_F(EventSystemTest, AReplacedPointerSourceDrivesTheEvents) {
  Node* target = Solid(canvas, "Target", {800, 800}, {100, 100}, {1, 0, 0, 1})->node();
  Handler(target);
  auto* hand = app.sceneRoot()->AddChild("Hand")->AddComponent<HandPointer>();
  module->inputOverride = hand;
  hand->position = {800, 800};
  mouse->MoveMouse({100, 100});  // the real mouse is elsewhere and does not count
  app.Step(1.0 / 60);
  hand->down = hand->held = true;
  app.Step(1.0 / 60);
  hand->down = false;
  hand->held = false;
  hand->up = true;
  app.Step(1.0 / 60);
  hand->up = false;
  module->inputOverride = nullptr;  // back to the real mouse, which is away from the target
  app.Step(1.0 / 60);
  EXPECT_EQ(events, (Events{"Target.enter", "Target.down", "Target.up", "Target.click", "Target.exit"}));
}

TEST_F(EventSystemTest, ButtonClickAndKeyNavigation) {
  Events clicks;
  Button* left = Solid(canvas, "Left", {400, 300}, {200, 100}, {1, 1, 1, 1})->node()->AddComponent<Button>();
  Button* right = Solid(canvas, "Right", {800, 300}, {200, 100}, {1, 1, 1, 1})->node()->AddComponent<Button>();
  left->onClick.AddListener([&] { clicks.push_back("Left"); });
  right->onClick.AddListener([&] { clicks.push_back("Right"); });
  system->firstSelected = left->node();
  auto keys = std::make_shared<ScriptedInput>();
  app.AddInputDevice(keys);

  Click({800, 300});                    // pointer click
  keys->Press(KeyCode::LeftArrow);      // selection moves left
  keys->Press(KeyCode::Return);         // submits Left
  app.StepFrames(4);
  system->sendNavigationEvents = false;  // the remote's navigation takes over: keys do nothing here
  keys->Press(KeyCode::RightArrow);
  keys->Press(KeyCode::Return);
  app.StepFrames(4);
  right->interactable = false;
  Click({800, 300});
  EXPECT_EQ(clicks, (Events{"Right", "Left"}));
  EXPECT_EQ(right->state(), SelectionState::Disabled);
}

TEST_F(EventSystemTest, ButtonTintsItsGraphicByState) {
  Image* img = Solid(canvas, "B", {400, 300}, {200, 100}, {1, 1, 1, 1});
  Button* b = img->node()->AddComponent<Button>();
  b->colors.highlightedColor = {1, 1, 0, 1};
  b->colors.pressedColor = {0.5f, 0.5f, 0.5f, 1};
  MoveTo({400, 300});
  EXPECT_EQ(img->stateTint, (Color{1, 1, 0, 1}));
  EXPECT_EQ(img->color, (Color{1, 1, 1, 1})) << "the state tint leaves the image's own colour alone";
  mouse->MouseDown(0);
  app.StepFrames(1);
  EXPECT_EQ(img->stateTint, (Color{0.5f, 0.5f, 0.5f, 1}));
  mouse->MouseUp(0);
  MoveTo({1500, 900});
  app.StepFrames(1);
  // The click selected the button; it is normal again once something else is selected.
  EXPECT_EQ(img->stateTint, b->colors.selectedColor);
  system->SetSelectedGameObject(nullptr);
  app.StepFrames(1);
  EXPECT_EQ(img->stateTint, b->colors.normalColor);
}

TEST(EventTest, RemoveAllListenersKeepsSceneBindings) {
  App app;
  Node* n = app.sceneRoot()->AddChild("N");
  auto* target = n->AddComponent<Image>();
  Event<int> e;
  std::vector<std::string> calls;
  e.AddPersistentListener(Ref<Object>(target), [&](Object&, int v) { calls.push_back("bound " + std::to_string(v)); });
  auto id = e.AddListener([&](int v) { calls.push_back("code " + std::to_string(v)); });
  e.AddListener([&](int v) { calls.push_back("code2 " + std::to_string(v)); });
  e.Invoke(1);
  e.RemoveListener(id);
  e.Invoke(2);
  e.RemoveAllListeners();
  e.Invoke(3);
  app.DestroyImmediate(target);
  e.Invoke(4);  // a binding whose target is gone is skipped
  EXPECT_EQ(calls, (std::vector<std::string>{"bound 1", "code 1", "code2 1", "bound 2", "code2 2", "bound 3"}));
  EXPECT_EQ(e.GetPersistentEventCount(), 1u);
}

// A scoped listener goes with its handle (at the end of its scope, on Reset, or replaced by a
// move); a copy of the event keeps its own listeners; a handle outliving its event is harmless.
TEST(EventTest, AScopedListenerIsRemovedWithItsHandle) {
  Event<int> e;
  std::vector<std::string> calls;
  auto say = [&](const char* who) { return [&calls, who](int v) { calls.push_back(who + std::to_string(v)); }; };
  {
    ScopedListener scoped = e.AddScopedListener(say("a"));
    e.Invoke(1);
  }
  e.Invoke(2);
  ScopedListener b = e.AddScopedListener(say("b"));
  ScopedListener moved = std::move(b);
  EXPECT_FALSE(b.connected());
  Event<int> copy = e;
  moved = e.AddScopedListener(say("c"));  // the old listener goes as the handle takes the new one
  e.Invoke(3);
  copy.Invoke(4);
  moved.Reset();
  e.Invoke(5);
  EXPECT_EQ(e.listenerCount(), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "c3", "b4"}));

  ScopedListener outliving;
  {
    Event<int> brief;
    outliving = brief.AddScopedListener(say("d"));
  }
  outliving.Reset();  // the event it belonged to is gone: nothing to remove from
  EXPECT_FALSE(outliving.connected());
}

}  // namespace
}  // namespace platform::testing
