// Keys and mouse as the devices send them, through the whole input path: SDL events on SDL's
// queue, read by SdlInput into the frame's input state, the input hub and its emulated pointer,
// the event system's raycast and a strip of tile buttons under a dynamic navigator. Nothing here
// calls a navigator or a button: only events go in.
#include <SDL.h>

#include "NavigationTestSupport.h"
#include "navigation/DynamicNavi.h"
#include "platform/Button.h"
#include "platform/Image.h"
#include "platform/SdlInput.h"

namespace navtest {
namespace {

void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

SDL_Event Key(Uint32 type, SDL_Keycode sym, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = sym;
  return e;
}

SDL_Event ControllerButton(Uint32 type, Uint8 button) {
  SDL_Event e{};
  e.type = type;
  e.cbutton.type = type;
  e.cbutton.button = button;
  e.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

// Screen points are y up; SDL's window coordinates are y down.
SDL_Event MouseButton(Uint32 type, Vec2 at) {
  SDL_Event e{};
  e.type = type;
  e.button.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = static_cast<int>(at.x);
  e.button.y = static_cast<int>(1080 - at.y);
  return e;
}

SDL_Event MouseMotion(Vec2 at) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<int>(at.x);
  e.motion.y = static_cast<int>(1080 - at.y);
  return e;
}

// One press of a device: what goes on the queue for down and for up.
struct Press {
  const char* what;
  SDL_Event down, up;
};

class RemoteKeysBySdlTest : public NavFixture {
 protected:
  static constexpr int kTiles = 25;

  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    NavFixture::SetUp();
    app.AddInputDevice(std::make_shared<SdlInput>(Vec2{1920, 1080}));
    strip = canvas->AddChild("Units");
    strip->rect().anchorMin = {0, 0};
    strip->rect().anchorMax = {1, 1};
    strip->rect().sizeDelta = {0, 0};
    navi = strip->AddComponent<DynamicNavi>();
    // Twenty-five units in a row, as many as a home scene's unit list holds.
    for (int i = 0; i < kTiles; ++i) {
      Node* tile = Place(strip, "unit" + std::to_string(i), {60.f + 72 * i, 500}, {64, 64});
      Node* button = tile->AddChild("Button");
      button->rect().anchorMin = {0, 0};
      button->rect().anchorMax = {1, 1};
      button->rect().sizeDelta = {0, 0};
      button->AddComponent<Image>();
      button->AddComponent<Button>()->onClick.AddListener([this, i] { clicks.push_back(i); });
      navi->_targets.push_back(tile);
      tiles.push_back(tile);
    }
    navi->Reload();
    mih->AttachNavi(navi, 0, -1);
    navi->SetPos(0);
    app.StepFrames(2, dt);
  }
  void TearDown() override {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }

  // The press and its release arrive together, read in the same frame, as a remote's quick OK
  // and a quick click often are; then frames run until the click has had its chance.
  void SameFrameTap(const Press& p) {
    Push(p.down);
    Push(p.up);
    app.StepFrames(6, dt);
  }

  Vec2 TileAt(int i) const { return MultiInputHelper::GetScreenPos(tiles[i]).xy(); }

  Node* strip = nullptr;
  DynamicNavi* navi = nullptr;
  std::vector<Node*> tiles;
  std::vector<int> clicks;
};

TEST_F(RemoteKeysBySdlTest, EveryQuickOkOpensTheFocusedTile) {
  const Press presses[] = {
      {"Return", Key(SDL_KEYDOWN, SDLK_RETURN), Key(SDL_KEYUP, SDLK_RETURN)},
      {"the D-pad centre", Key(SDL_KEYDOWN, SDLK_SELECT), Key(SDL_KEYUP, SDLK_SELECT)},
      {"keypad Enter", Key(SDL_KEYDOWN, SDLK_KP_ENTER), Key(SDL_KEYUP, SDLK_KP_ENTER)},
      {"a controller's A", ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A),
       ControllerButton(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_A)},
  };
  for (const Press& p : presses) {
    clicks.clear();
    for (int i = 0; i < 10; ++i) SameFrameTap(p);
    EXPECT_EQ(clicks, std::vector<int>(10, 0)) << p.what << ": 10 taps";
  }
}

TEST_F(RemoteKeysBySdlTest, EveryQuickMouseClickOpensTheTileUnderIt) {
  // The mouse left where it was: the click lands on the remote's focus.
  clicks.clear();
  const Press still{"still", MouseButton(SDL_MOUSEBUTTONDOWN, {0, 0}), MouseButton(SDL_MOUSEBUTTONUP, {0, 0})};
  for (int i = 0; i < 10; ++i) SameFrameTap(still);
  EXPECT_EQ(clicks, std::vector<int>(10, 0)) << "a still mouse clicks the focused tile";

  // The mouse moved onto unit 7: mouse mode, the click lands under it.
  const Vec2 at = TileAt(7);
  Push(MouseMotion(at));
  app.StepFrames(2, dt);
  ASSERT_FALSE(mih->IsMouseIdle());
  clicks.clear();
  const Press over{"over unit 7", MouseButton(SDL_MOUSEBUTTONDOWN, at), MouseButton(SDL_MOUSEBUTTONUP, at)};
  for (int i = 0; i < 10; ++i) SameFrameTap(over);
  EXPECT_EQ(clicks, std::vector<int>(10, 7));
}

TEST_F(RemoteKeysBySdlTest, TwoQuickOksInSuccessiveFramesAreTwoClicks) {
  // The second OK arrives while the first is still being reported as a press.
  for (int gap = 1; gap <= 4; ++gap) {
    clicks.clear();
    Push(Key(SDL_KEYDOWN, SDLK_RETURN));
    Push(Key(SDL_KEYUP, SDLK_RETURN));
    app.StepFrames(gap, dt);
    Push(Key(SDL_KEYDOWN, SDLK_RETURN));
    Push(Key(SDL_KEYUP, SDLK_RETURN));
    app.StepFrames(10, dt);
    EXPECT_EQ(clicks, (std::vector<int>{0, 0})) << gap << " frames apart";
  }
}

// A held arrow moves once at once, again 0.4 s later and then every 0.12 s, whether the device
// sends no repeats (a controller's D-pad), its own fast ones or slow ones.
TEST_F(RemoteKeysBySdlTest, AHeldArrowRepeatsTheMove) {
  struct Case {
    const char* what;
    SDL_Event down, up;
    double platform_delay, platform_every;  // the device's own repeats; 0: none
    double hold;                            // seconds
    std::vector<int> foci;                  // after each move
  } cases[] = {
      {"a controller's D-pad, no repeats of its own",
       ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
       ControllerButton(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 0, 0, 0.9,
       {1, 2, 3, 4, 5, 6}},
      {"a keyboard repeating every frame from 0.25 s", Key(SDL_KEYDOWN, SDLK_RIGHT), Key(SDL_KEYUP, SDLK_RIGHT), 0.25,
       1.0 / 60, 0.9, {1, 2, 3, 4, 5, 6}},
      {"X's defaults: 0.66 s, then every 0.04 s", Key(SDL_KEYDOWN, SDLK_RIGHT), Key(SDL_KEYUP, SDLK_RIGHT), 0.66, 0.04,
       0.9, {1, 2, 3, 4, 5, 6}},
      {"reaching the last of 25 units", Key(SDL_KEYDOWN, SDLK_RIGHT), Key(SDL_KEYUP, SDLK_RIGHT), 0, 0, 3.1,
       [] {
         std::vector<int> v;
         for (int i = 1; i < kTiles; ++i) v.push_back(i);
         return v;
       }()},
      {"Left, back from the end", Key(SDL_KEYDOWN, SDLK_LEFT), Key(SDL_KEYUP, SDLK_LEFT), 0, 0, 0.45, {23, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.down.type == SDL_KEYDOWN && c.down.key.keysym.sym == SDLK_LEFT) navi->SetPos(kTiles - 1);
    else navi->SetPos(0);
    app.StepFrames(2, dt);
    clicks.clear();
    Push(c.down);
    const double start = app.time() + dt;  // the frame that reads the press
    int focus = navi->_cur_index;
    std::vector<int> foci;
    std::vector<double> at;
    double next_platform = c.platform_delay;
    for (;;) {
      const double t = app.time() + dt - start;  // the coming frame's time since the press
      if (t > c.hold + 1e-9) break;
      if (c.platform_every > 0)
        for (; next_platform <= t + 1e-9; next_platform += c.platform_every) Push(Key(SDL_KEYDOWN, SDLK_RIGHT, true));
      app.Step(dt);
      if (navi->_cur_index != focus) {
        focus = navi->_cur_index;
        foci.push_back(focus);
        at.push_back(app.time() - start);
      }
    }
    Push(c.up);
    app.StepFrames(30, dt);
    EXPECT_EQ(navi->_cur_index, focus) << "nothing moves after the release";
    EXPECT_EQ(foci, c.foci);
    // Due: the press, then 0.4 s, then every 0.12 s. A device's own repeats may land a frame or
    // two early (they arrive between frames); made repeats land on the first frame due.
    for (size_t k = 0; k < at.size(); ++k) {
      const double due = k == 0 ? 0 : 0.4 + 0.12 * static_cast<double>(k - 1);
      EXPECT_GE(at[k], due - 0.035) << "move " << k;
      EXPECT_LT(at[k], due + dt + 1e-6) << "move " << k;
    }
    EXPECT_TRUE(clicks.empty()) << "arrows never press";
  }
}

// Back held down, with the keyboard's own repeats or a controller's silence, goes down once and
// comes up once in the hub's queries, which the force-quit watch (down) and the popup stack (up)
// read. OK held is one press too.
TEST_F(RemoteKeysBySdlTest, BackHeldCountsOnce) {
  struct Case {
    const char* what;
    SDL_Event down, repeat, up;
    bool repeats;
  } cases[] = {
      {"Escape with repeats", Key(SDL_KEYDOWN, SDLK_ESCAPE), Key(SDL_KEYDOWN, SDLK_ESCAPE, true),
       Key(SDL_KEYUP, SDLK_ESCAPE), true},
      {"the remote's BACK with repeats", Key(SDL_KEYDOWN, SDLK_AC_BACK), Key(SDL_KEYDOWN, SDLK_AC_BACK, true),
       Key(SDL_KEYUP, SDLK_AC_BACK), true},
      {"a controller's B", ControllerButton(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B), {},
       ControllerButton(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_B), false},
      {"OK with repeats", Key(SDL_KEYDOWN, SDLK_RETURN), Key(SDL_KEYDOWN, SDLK_RETURN, true),
       Key(SDL_KEYUP, SDLK_RETURN), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int back_downs = 0, back_ups = 0, ok_downs = 0;
    auto hook = app.AddFrameHook(FramePhase::Update, [&] {
      back_downs += MultiInputHelper::GetBackKeyDown();
      back_ups += MultiInputHelper::GetKeyUp(MultiInputHelper::BACK_KEYS);
      ok_downs += MultiInputHelper::GetKeyDown(MultiInputHelper::CONFIRM_KEYS);
    });
    clicks.clear();
    Push(c.down);
    for (int frame = 0; frame < 150; ++frame) {  // 2.5 s
      if (c.repeats && frame >= 30 && frame % 2 == 0) Push(c.repeat);
      app.Step(dt);
    }
    Push(c.up);
    app.StepFrames(10, dt);
    app.RemoveFrameHook(hook);
    const bool is_ok = c.down.type == SDL_KEYDOWN && c.down.key.keysym.sym == SDLK_RETURN;
    EXPECT_EQ(back_downs, is_ok ? 0 : 1);
    EXPECT_EQ(back_ups, is_ok ? 0 : 1);
    EXPECT_EQ(ok_downs, is_ok ? 1 : 0);
    EXPECT_EQ(clicks.size(), is_ok ? 1u : 0u) << "a held OK is one click";
  }
}

}  // namespace
}  // namespace navtest
