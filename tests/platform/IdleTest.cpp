// An idle screen costs nothing: what asks for the next frame and when (App::nextFrameDue), a
// still frame that is not presented, and the frame loop that sleeps until something is due and
// wakes at once for input or a posted task.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/Display.h"
#include "platform/FrameLoop.h"
#include "platform/Image.h"
#include "platform/Input.h"
#include "platform/Renderer.h"
#include "platform/Tween.h"
#include "platform/rx/FrameStreams.h"
#include "kit/Headless.h"

namespace platform {
namespace {

constexpr double kTick = 1.0 / 60;
const double kNever = std::numeric_limits<double>::infinity();

class Waits : public ComponentOf<Waits> {
 public:
  std::string TypeName() const override { return "Waits"; }
  double fired_at = -1;
  Routine Seconds(double s) {
    co_await WaitSeconds(s);
    fired_at = App::Current()->time();
  }
  Routine Frames(int n) { co_await WaitFrames(n); }
  Routine Until(const bool* flag) {
    co_await WaitUntil([flag] { return *flag; });
  }
};

Image* Square(Node* canvas, Color color) {
  Node* n = canvas->AddChild("Square");
  n->rect().anchorMin = n->rect().anchorMax = {0, 0};
  n->rect().sizeDelta = {200, 200};
  n->rect().anchoredPosition = {300, 300};
  auto* image = n->AddComponent<Image>();
  image->color = color;
  return image;
}

Node* AddCanvas(App& app) {
  Node* canvas = app.sceneRoot()->AddChild("Canvas");
  canvas->rect().anchorMin = {0, 0};
  canvas->rect().anchorMax = {1, 1};
  canvas->rect().sizeDelta = {0, 0};
  canvas->AddComponent<Canvas>();
  return canvas;
}

// After one frame begun at App time 1, what each kind of pending work asks of the next frame,
// as seconds from the App's time (0: at once).
TEST(NextFrameDueTest, EachKindOfPendingWorkSaysWhenItIsDue) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>(App&, Waits&)> arrange;  // keeps subscriptions alive
    double due_in;
    bool between_frames = false;  // arranged after the frame, not before it
    bool from_last_frame = false;  // due that long after the last frame, not after the arranging
  };
  static bool never = false;
  const Case cases[] = {
      {"nothing", [](App&, Waits&) { return nullptr; }, kNever},
      {"a routine waiting seconds",
       [](App&, Waits& w) {
         w.StartRoutine(w.Seconds(0.5));
         return nullptr;
       },
       0.5},
      {"a routine waiting frames",
       [](App&, Waits& w) {
         w.StartRoutine(w.Frames(3));
         return nullptr;
       },
       0},
      {"a routine waiting on a condition",
       [](App&, Waits& w) {
         w.StartRoutine(w.Until(&never));
         return nullptr;
       },
       App::kIdlePollSeconds, false, true},
      {"a timer",
       [](App&, Waits&) {
         return std::make_shared<rx::Subscription>(rx::Timer(0.7).Subscribe([](const rx::Unit&) {}));
       },
       0.7},
      {"an interval",
       [](App&, Waits&) {
         return std::make_shared<rx::Subscription>(rx::Interval(0.25).Subscribe([](const rx::Unit&) {}));
       },
       0.25},
      {"frames counted down",
       [](App&, Waits&) { return std::make_shared<rx::Subscription>(rx::AfterFrames(5, [] {})); }, 0},
      {"a tween", [](App&, Waits& w) { return std::shared_ptr<void>(Tweens::Move(w.node(), {100, 0, 0}, 2)); }, 0},
      {"a held key",
       [](App& app, Waits&) {
         auto keys = std::make_shared<ScriptedInput>();
         keys->Hold(KeyCode::DownArrow, 30);
         app.AddInputDevice(keys);
         return std::shared_ptr<void>(keys);
       },
       0},
      {"a posted task",
       [](App& app, Waits&) {
         std::thread([&app] { app.Post([] {}); }).join();
         return nullptr;
       },
       0, true},
      {"a scene to open",
       [](App& app, Waits&) {
         app.RegisterScene("Next", [](Node&) { return std::string(); });
         app.LoadSceneAsync("Next");
         return nullptr;
       },
       0, true},
  };
  for (const Case& c : cases) {
    App app;
    auto* waits = app.sceneRoot()->AddChild("n")->AddComponent<Waits>();
    app.Step(1.0);
    std::shared_ptr<void> keep;
    if (!c.between_frames) keep = c.arrange(app, *waits);
    app.Step(kTick);
    double arranged_at = app.time() - kTick;
    if (c.between_frames) keep = c.arrange(app, *waits);
    double due_in = app.nextFrameDue() - app.time();
    if (std::isinf(c.due_in)) {
      EXPECT_TRUE(std::isinf(due_in)) << c.what << ": due in " << due_in;
    } else if (c.due_in == 0) {
      EXPECT_LE(due_in, 0) << c.what;
    } else {
      EXPECT_NEAR(app.nextFrameDue() - (c.from_last_frame ? app.time() : arranged_at), c.due_in, 1e-9) << c.what;
    }
  }
}

// A renderer for a real window (SDL's dummy video driver): it counts what it presents.
class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_kit::UseHeadlessEnvironment();
    auto d = Display::Open(DisplayMode::Window, "present test");
    ASSERT_TRUE(d) << d.error();
    display = std::move(d.value());
    canvas = AddCanvas(app);
    square = Square(canvas, {1, 0, 0, 1});
  }
  void TearDown() override { display.reset(); }
  void Frame() {
    app.Step(kTick);
    display->renderer().Render(app);
  }
  App app;
  std::unique_ptr<Display> display;
  Node* canvas = nullptr;
  Image* square = nullptr;
};

TEST_F(PresentTest, AStillFramePresentsNothingAndTheWindowAskingForItsPictureGetsItAgain) {
  Renderer& r = display->renderer();
  Frame();
  EXPECT_EQ(r.presentCount(), 1);
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(r.presentCount(), 1) << "still frames presented";
  EXPECT_TRUE(std::isinf(app.nextFrameDue())) << "a still frame asked for another";
  // What the screen shows is still read from the last frame drawn.
  Color c = r.ReadPixel(300, 300);
  EXPECT_NEAR(c.r, 1, 0.02);
  EXPECT_NEAR(c.g, 0, 0.02);

  square->color = {0, 0, 1, 1};
  Frame();
  EXPECT_EQ(r.presentCount(), 2);
  EXPECT_LE(app.nextFrameDue(), app.time()) << "a frame that drew should ask for the next at once";
  EXPECT_NEAR(r.ReadPixel(300, 300).b, 1, 0.02);
  Frame();
  EXPECT_EQ(r.presentCount(), 2);

  // Uncovered, resized, restored: the window's picture is gone and is presented again, once.
  for (Uint8 kind : {SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_RESTORED}) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = kind;
    e.window.windowID = SDL_GetWindowID(display->window());
    SDL_PushEvent(&e);
    long long before = r.presentCount();
    Frame();
    EXPECT_EQ(r.presentCount(), before + 1) << "window event " << int(kind);
    Frame();
    EXPECT_EQ(r.presentCount(), before + 1) << "window event " << int(kind);
  }
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// The frame loop on a still screen. Ticks: the App's time moves in whole ticks, so when a frame
// ran can be told exactly.
class LoopTest : public ::testing::Test {
 protected:
  void Open(DisplayMode mode) {
    test_kit::UseHeadlessEnvironment();
    auto d = Display::Open(mode, "loop test");
    ASSERT_TRUE(d) << d.error();
    display = std::move(d.value());
    display->renderer().Attach(app);
    if (display->input()) app.AddInputDevice(display->input());
    AddCanvas(app);
    Square(app.sceneRoot()->GetChild(0), {0, 1, 0, 1});
  }
  void TearDown() override {
    if (display) display->renderer().Detach();
    display.reset();
  }
  // Runs frames until the next would wait for something to be due (the screen has settled).
  void Settle(FrameLoop& loop) {
    for (int i = 0; i < 20 && (loop.frames() == 0 || app.nextFrameDue() <= app.time()); ++i) loop.RunFrame();
    ASSERT_GT(app.nextFrameDue(), app.time()) << "the still screen kept asking for frames";
  }
  App app;
  std::unique_ptr<Display> display;
};

TEST_F(LoopTest, ATaskPostedFromAnotherThreadWakesASleepingLoopAtOnce) {
  Open(DisplayMode::Headless);
  // Asleep, the loop would only look again after 30 s.
  FrameLoop loop(app, *display, {FrameLoop::Steps::Ticks, 30});
  Settle(loop);
  std::atomic<bool> ran{false};
  long long posted_frame = app.frameCount();
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.Post([&] { ran = true; });
  });
  loop.RunFrame();
  poster.join();
  EXPECT_EQ(loop.lastWake(), FrameLoop::Wake::Woken);
  EXPECT_TRUE(ran) << "the task did not run in the first frame after its post";
  EXPECT_EQ(app.frameCount(), posted_frame + 1);
  // It stepped the ticks the real clock had passed, not the 30 s it might have slept.
  EXPECT_LT(app.time(), 5.0);
}

TEST_F(LoopTest, AKeyPressedDuringASleepIsHandledInTheNextFrame) {
  Open(DisplayMode::Window);
  FrameLoop loop(app, *display, {FrameLoop::Steps::RealTime, 30});
  Settle(loop);
  long long asleep_frame = app.frameCount();
  std::thread presser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDLK_RETURN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    SDL_PushEvent(&e);
  });
  loop.RunFrame();
  presser.join();
  EXPECT_EQ(loop.lastWake(), FrameLoop::Wake::Woken);
  EXPECT_EQ(app.frameCount(), asleep_frame + 1);
  EXPECT_TRUE(app.input().GetKeyDown(KeyCode::Return)) << "the key was not seen in the frame after the wake";
  // Held, it keeps the frames coming (key repeat is read frame by frame).
  loop.RunFrame();
  EXPECT_NE(loop.lastWake(), FrameLoop::Wake::Due);
  EXPECT_NE(loop.lastWake(), FrameLoop::Wake::Woken);
}

TEST_F(LoopTest, RoutinesAndTimersFireOnTimeWhileTheLoopSleeps) {
  Open(DisplayMode::Headless);
  FrameLoop loop(app, *display, {FrameLoop::Steps::Ticks, App::kIdlePollSeconds});
  Settle(loop);
  auto* waits = app.sceneRoot()->AddChild("w")->AddComponent<Waits>();
  const double start = app.time();
  waits->StartRoutine(waits->Seconds(0.33));
  double timer_at = -1;
  auto timer = rx::Timer(0.45).Subscribe([&](const rx::Unit&) { timer_at = app.time(); });
  const long long frames_before = loop.frames();
  while ((waits->fired_at < 0 || timer_at < 0) && loop.frames() - frames_before < 200) loop.RunFrame();
  ASSERT_GE(waits->fired_at, 0) << "the routine never resumed";
  ASSERT_GE(timer_at, 0) << "the timer never fired";
  // In the first frame at or after its time, not at the next idle look.
  EXPECT_GE(waits->fired_at + 1e-7, start + 0.33);
  EXPECT_LT(waits->fired_at, start + 0.33 + kTick + 1e-6);
  EXPECT_GE(timer_at + 1e-7, start + 0.45);
  EXPECT_LT(timer_at, start + 0.45 + kTick + 1e-6);
  // And the loop slept between: far fewer frames than 60 a second would be.
  EXPECT_LT(loop.frames() - frames_before, 12);
}

}  // namespace
}  // namespace platform
