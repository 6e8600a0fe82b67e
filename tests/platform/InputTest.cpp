/*
 * Scripted key presses and mouse clicks are fed through an App's frames and checked against what
 * Input reports in each one. A ScriptedInput is registered with the App and queued with actions,
 * then each App::Step brings the script forward and the static Input queries read the result. Down
 * and up are edges that belong to a single frame, so a check has to come right after its Step. One
 * test drives InputState directly and marks the frames itself with BeginFrame.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/App.h"
#include "platform/Input.h"

namespace platform {
namespace {

// One row per frame: went down, held, released for the watched key.
struct FrameState {
  bool down, held, up;
  // Lets a whole run of frames be compared with one EXPECT_EQ on the vectors.
  bool operator==(const FrameState&) const = default;
};

// Samples after each Step, since the next Step would replace the down and up edges.
std::vector<FrameState> StepAndWatch(App& app, KeyCode key, int frames) {
  std::vector<FrameState> out;
  for (int i = 0; i < frames; ++i) {
    app.Step(1.0 / 60);
    out.push_back({Input::GetKeyDown(key), Input::GetKey(key), Input::GetKeyUp(key)});
  }
  return out;
}

TEST(InputTest, ScriptedPressesAndHolds) {
  App app;
  auto script = std::make_shared<ScriptedInput>();
  app.AddInputDevice(script);
  script->Press(KeyCode::DownArrow);
  script->Hold(KeyCode::DownArrow, 3);
  // Six frames cover the whole script: two for the tap, three held and one for the release.
  auto frames = StepAndWatch(app, KeyCode::DownArrow, 6);
  std::vector<FrameState> expected = {
      {true, true, false},   // tap: down
      {false, false, true},  // tap: up
      {true, true, false},   // the hold, queued after the tap, starts the frame after
      {false, true, false},
      {false, true, false},
      {false, false, true},
  };
  EXPECT_EQ(frames, expected);
}

TEST(InputTest, AHeldKeyGoesDownOnceAndRepeatsAreIgnored) {
  App app;
  InputState& s = app.input();
  app.Step(0.016);
  s.PressKey(KeyCode::Escape);
  EXPECT_TRUE(s.GetKeyDown(KeyCode::Escape));
  // A new frame drops the down edge but keeps the key held, so the second PressKey is no new
  // press.
  s.BeginFrame();
  s.PressKey(KeyCode::Escape);  // key repeat while held
  EXPECT_FALSE(s.GetKeyDown(KeyCode::Escape));
  EXPECT_TRUE(s.GetKey(KeyCode::Escape));
  s.ReleaseKey(KeyCode::Escape);
  EXPECT_TRUE(s.GetKeyUp(KeyCode::Escape));
  s.ReleaseKey(KeyCode::Escape);
  s.BeginFrame();
  EXPECT_FALSE(s.GetKeyUp(KeyCode::Escape));
}

TEST(InputTest, ATapIsDownAndUpInOneFrameAndNotHeld) {
  App app;
  auto script = std::make_shared<ScriptedInput>();
  app.AddInputDevice(script);
  // Unlike Press, which spans two frames, a Tap has both edges in one. Two queued taps take a
  // frame each instead of merging.
  script->Tap(KeyCode::Return);
  script->Tap(KeyCode::Return);
  auto frames = StepAndWatch(app, KeyCode::Return, 3);
  EXPECT_EQ(frames, (std::vector<FrameState>{{true, false, true}, {true, false, true}, {false, false, false}}));
}

// Held for 0.95 s from the press frame: arrows go down again at 0.4, 0.52, 0.64, 0.76 and 0.88 s;
// everything else goes down once. Queries that ignore repeats see the press alone.
TEST(InputTest, HeldArrowsRepeatOtherKeysGoDownOnce) {
  struct Case {
    KeyCode key;
    // The press plus five repeats makes 6. The next repeat would be due at 1.00 s, past the last
    // frame at 0.95 s.
    int downs;
  } cases[] = {{KeyCode::DownArrow, 6},  {KeyCode::UpArrow, 6},     {KeyCode::LeftArrow, 6},
               {KeyCode::RightArrow, 6}, {KeyCode::Return, 1},      {KeyCode::KeypadEnter, 1},
               {KeyCode::Escape, 1},     {KeyCode::Backspace, 1},   {KeyCode::S, 1},
               {KeyCode::PageDown, 1},   {KeyCode::JoystickButton0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(KeyName(c.key));
    App app;
    auto script = std::make_shared<ScriptedInput>();
    app.AddInputDevice(script);
    script->KeyDown(c.key);
    int downs = 0, presses = 0;
    const int frames = 58;  // the press frame and 57 more: 0.95 s
    for (int i = 0; i < frames; ++i) {
      app.Step(1.0 / 60);
      downs += Input::GetKeyDown(c.key);
      presses += Input::GetKeyDown(c.key, KeyRepeats::Ignore);
      EXPECT_TRUE(Input::GetKey(c.key));
    }
    EXPECT_EQ(downs, c.downs);
    EXPECT_EQ(presses, 1);
    script->KeyUp(c.key);
    app.Step(1.0 / 60);
    EXPECT_TRUE(Input::GetKeyUp(c.key));
    EXPECT_FALSE(Input::GetKeyDown(c.key));
    int after = 0;
    // One second is longer than the 0.4 s before a first repeat, so a repeat left running would
    // show up here.
    for (int i = 0; i < 60; ++i) {
      app.Step(1.0 / 60);
      after += Input::GetKeyDown(c.key);
    }
    EXPECT_EQ(after, 0) << "no repeats after the release";
  }
}

TEST(InputTest, ALongFrameGivesOneRepeatNotABurst) {
  App app;
  auto script = std::make_shared<ScriptedInput>();
  app.AddInputDevice(script);
  script->KeyDown(KeyCode::DownArrow);
  app.Step(1.0 / 60);
  ASSERT_TRUE(Input::GetKeyDown(KeyCode::DownArrow));
  std::vector<bool> seen;
  // The 1.0 s step passes several repeat times but gives one down. The next needs another 0.12 s:
  // 0.06 is too short, 0.06 + 0.07 = 0.13 is enough, and the same again.
  for (double step : {1.0, 0.06, 0.07, 0.06, 0.07}) {
    app.Step(step);
    seen.push_back(Input::GetKeyDown(KeyCode::DownArrow));
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false, true}));
}

TEST(InputTest, MouseClickAndPosition) {
  App app;
  auto script = std::make_shared<ScriptedInput>();
  app.AddInputDevice(script);
  script->Click({100, 200});
  app.Step(0.016);
  EXPECT_EQ(Input::mousePosition(), Vec2(100, 200));
  EXPECT_TRUE(Input::GetMouseButtonDown(0));
  EXPECT_TRUE(Input::GetMouseButton(0));
  app.Step(0.016);
  EXPECT_TRUE(Input::GetMouseButtonUp(0));
  EXPECT_FALSE(Input::GetMouseButton(0));
  // The release in the second frame was the click's last action, so the script has run out.
  EXPECT_TRUE(script->Idle());
}

TEST(InputTest, KeyNamesAndCodesMatchTheKeyTable) {
  struct Case {
    const char* name;
    int code;
  };
  // The last row has a number for a name, which is read as the code itself.
  const Case cases[] = {{"Return", 13},       {"KeypadEnter", 271}, {"Up", 273},        {"Down", 274},
                        {"Right", 275},       {"Left", 276},        {"Escape", 27},     {"Backspace", 8},
                        {"W", 119},           {"A", 97},            {"S", 115},         {"D", 100},
                        {"PageUp", 280},      {"PageDown", 281},    {"JoystickButton0", 330},
                        {"10", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = KeyCodeFromName(c.name);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(static_cast<int>(*code), c.code);
  }
  EXPECT_FALSE(KeyCodeFromName("Sideways").has_value());
  // Names need not round-trip: "Down" is accepted above, while the name given back is "DownArrow".
  EXPECT_EQ(KeyName(KeyCode::DownArrow), "DownArrow");
}

}  // namespace
}  // namespace platform
