// The emulated pointer: the button state machine and its gate, and remote/mouse mode.
#include "navigation/MultiInput.h"

#include "NavigationTestSupport.h"
#include "navigation/DummyNavi.h"

namespace navtest {
namespace {

using K = KeyCode;

class PointerTest : public NavFixture {
 protected:
  // The listeners only count. Tests compare the counters to show that a release or a mode change
  // is announced once and not on every frame.
  void SetUp() override {
    NavFixture::SetUp();
    mi = mih->_multi_input.get();
    mi->OnMouseBtn0Up.AddListener([this] { ++releases; });
    mi->OnMouseIdle.AddListener([this] { ++mode_changes; });
  }
  // The gate opens only with a cursor-showing navigator on top of the stack, so tests that expect
  // a press to register call this first.
  void AttachVisible() {
    auto* n = canvas->AddChild("N")->AddComponent<RecordingNavi>();
    n->tag = "N";
    mih->AttachNavi(n, 0, -1);
  }
  // The button state seen after each of `frames` frames.
  std::vector<int> States(int frames) {
    std::vector<int> seen;
    for (int i = 0; i < frames; ++i) {
      app.Step(dt);
      seen.push_back(mi->_mouse_btn0_state);
    }
    return seen;
  }
  MultiInput* mi = nullptr;
  int releases = 0;
  int mode_changes = 0;
};

// State 2 is the frame of the press, 3 is held, 1 is the frame of the release and 0 is at rest. A
// press of a single frame still passes through 3 before 1, and OK held for four frames gives 2, 3,
// 3, 3, 1, 0.
TEST_F(PointerTest, ButtonSequences) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> press;
    std::vector<int> states;
    int releases;
  } cases[] = {
      {"OK for one frame", [this] { AttachVisible(); }, [this] { input->Press(K::Return); }, {2, 3, 1, 0, 0}, 1},
      {"OK held four frames", [this] { AttachVisible(); }, [this] { input->Hold(K::KeypadEnter, 4); },
       {2, 3, 3, 3, 1, 0}, 1},
      {"key code 10", [this] { AttachVisible(); }, [this] { input->Press(K::LineFeed); }, {2, 3, 1, 0}, 1},
      {"the real button", [this] { AttachVisible(); }, [this] { input->Click({0, 0}); }, {2, 3, 1, 0}, 1},
      {"empty stack: OK", [] {}, [this] { input->Press(K::Return); }, {0, 0, 0, 0}, 0},
      {"empty stack: the real button", [] {}, [this] { input->Click({0, 0}); }, {0, 0, 0, 0}, 0},
      {"DummyNavi on top",
       [this] {
         AttachVisible();
         mih->AttachNavi(canvas->AddChild("D")->AddComponent<DummyNavi>(), 0, -1);
       },
       [this] { input->Press(K::Return); }, {0, 0, 0, 0}, 0},
      {"Back is not OK", [this] { AttachVisible(); }, [this] { input->Press(K::Escape); }, {0, 0, 0}, 0},
  };
  for (auto& c : cases) {
    // The loop runs over a copy, because DetachNavi removes entries from the stack being walked.
    for (auto& e : std::vector(mih->_navi_stack)) mih->DetachNavi(e.navi);
    c.arrange();
    releases = 0;
    c.press();
    EXPECT_EQ(States(static_cast<int>(c.states.size())), c.states) << c.what;
    EXPECT_EQ(releases, c.releases) << c.what;
  }
}

// Shows how the states reach the input module for one press: 2 reads as held and down, 3 as held,
// 1 as up only, and 0 as nothing.
TEST_F(PointerTest, WhatTheInputModuleReads) {
  AttachVisible();
  input->Press(K::Return);
  struct Seen {
    bool held, down, up;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (int i = 0; i < 4; ++i) {
    app.Step(dt);
    seen.push_back({mi->GetMouseButton(0), mi->GetMouseButtonDown(0), mi->GetMouseButtonUp(0)});
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{true, true, false}, {true, false, false}, {false, false, true},
                                     {false, false, false}}));
  EXPECT_TRUE(mi->mousePresent());
  input->MouseDown(1);
  app.Step(dt);
  EXPECT_TRUE(mi->GetMouseButton(1)) << "other buttons are the real mouse's";
}

// The gate counts only when a press begins. The first frame gives 2, and after the gate closes the
// remaining frames still run 3, 3, 1, 0, so the control underneath gets its release.
TEST_F(PointerTest, SwitchingTheGateOffDoesNotCancelAPress) {
  AttachVisible();
  input->Hold(K::Return, 3);
  app.Step(dt);
  mi->_mouse_btn0_enabled = false;
  EXPECT_EQ(States(4), (std::vector<int>{3, 3, 1, 0}));
}

// Mouse mode needs a distance of more than 20, measured in a straight line. The move (12, 16) is
// exactly 20, since 144 + 256 = 400, and stays in remote mode.
TEST_F(PointerTest, TwentyPixelRule) {
  struct Case {
    std::vector<Vec2> moves;  // one a frame, from (0, 0)
    bool idle;
  } cases[] = {
      {{{20, 0}}, true},
      {{{20.5f, 0}}, false},
      {{{12, 16}}, true},             // exactly 20 along a diagonal
      {{{10, 0}, {20, 0}, {19, 0}}, true},
      {{{10, 0}, {20, 0}, {20.4f, 0}}, false},
      {{{10, 0}, {15, 0}, {21, 0}}, false},  // drift accumulates from where remote mode began
  };
  for (auto& c : cases) {
    // A case may end in mouse mode, so the mode and the reference point are put back by hand. The
    // step with the mouse at the origin makes the following moves start from there.
    mi->_mouse_idle = true;
    mi->_mouse_last = {0, 0};
    input->MoveMouse({0, 0});
    app.Step(dt);
    for (Vec2 m : c.moves) {
      input->MoveMouse(m);
      app.Step(dt);
    }
    EXPECT_EQ(mi->_mouse_idle, c.idle) << c.moves.back().x << "," << c.moves.back().y;
  }
}

TEST_F(PointerTest, ModeChanges) {
  AttachVisible();
  input->MoveMouse({500, 500});
  app.Step(dt);
  ASSERT_FALSE(mi->_mouse_idle);
  EXPECT_EQ(mi->mousePosition(), (Vec2{500, 500})) << "mouse mode follows the mouse";
  EXPECT_EQ(mode_changes, 1);

  // A re-placement without a key: this frame only.
  mih->SetPos(Vec2{100, 100}, false);
  EXPECT_EQ(mi->mousePosition(), (Vec2{100, 100}));
  EXPECT_FALSE(mi->_mouse_idle);
  // The mouse has not moved, but in mouse mode each step takes the pointer back to it, so a
  // placement without a key lasts only until the next frame.
  app.Step(dt);
  EXPECT_EQ(mi->mousePosition(), (Vec2{500, 500}));

  // A key move: back to remote mode, one notification, cursor back.
  mih->SetPos(Vec2{200, 200}, true);
  EXPECT_TRUE(mi->_mouse_idle);
  EXPECT_EQ(mode_changes, 2);
  EXPECT_TRUE(cursor->activeSelf());
  mih->SetPos(Vec2{210, 200}, true);
  EXPECT_EQ(mode_changes, 2) << "already remote";
  // The real mouse still rests at (500, 500), far from the pointer at (210, 200). The 20 pixels
  // are counted from the mouse's own earlier position, so this gap does not bring mouse mode back.
  app.Step(dt);
  EXPECT_EQ(mi->mousePosition(), (Vec2{210, 200})) << "a still mouse does not take over again";
}

}  // namespace
}  // namespace navtest
