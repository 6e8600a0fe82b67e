// Tours: the script language, and a played tour's waits, input and expectations.
#include "PresentTestSupport.h"
#include "platform/Button.h"
#include "platform/EventSystem.h"
#include "platform/InputModule.h"
#include "platform/Package.h"
#include "platform/Text.h"
#include "platform/TourPlayer.h"

#include <chrono>
#include <limits>
#include <thread>

namespace platform::testing {
namespace {

TEST(TourScriptTest, ParsesEveryCommand) {
  auto s = TourScript::Parse(
      "# a comment\n"
      "\n"
      "wait 0.5   # trailing comment\n"
      "press Down\n"
      "hold Return 0.25\n"
      "mouse 10 20.5\n"
      "click 300 400\n"
      "screenshot out/a.png\n"
      "expect-active Canvas/Title\n"
      "expect-text Canvas/Title 你好 # world\n"
      "quit\n"
      "tap Return\n");
  ASSERT_TRUE(s) << s.error();
  const auto& c = s.value().commands();
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[0].kind, TourCommand::Kind::Wait);
  EXPECT_DOUBLE_EQ(c[0].seconds, 0.5);
  EXPECT_EQ(c[0].line, 3);
  EXPECT_EQ(c[1].key, KeyCode::DownArrow);
  EXPECT_EQ(c[2].key, KeyCode::Return);
  EXPECT_DOUBLE_EQ(c[2].seconds, 0.25);
  EXPECT_EQ(c[3].position, (Vec2{10, 20.5f}));
  EXPECT_EQ(c[4].kind, TourCommand::Kind::Click);
  EXPECT_EQ(c[5].path, "out/a.png");
  EXPECT_EQ(c[6].path, "Canvas/Title");
  EXPECT_EQ(c[7].text, "你好 # world");
  EXPECT_EQ(c[8].kind, TourCommand::Kind::Quit);
  EXPECT_EQ(c[9].kind, TourCommand::Kind::Tap);
  EXPECT_EQ(c[9].key, KeyCode::Return);
}

TEST(TourScriptTest, BadLinesNameTheirNumber) {
  struct Case { const char* text; const char* fragment; };
  for (Case c : {Case{"wait\n", "t:1: wait needs"}, Case{"\npress Sideways\n", "t:2: press needs"},
                 Case{"hold Down\n", "t:1: hold needs"}, Case{"click 1\n", "t:1: click needs"},
                 Case{"jump 3\n", "t:1: unknown command \"jump\""}, Case{"wait -1\n", "t:1: wait"},
                 Case{"quit now\n", "t:1: quit takes"}, Case{"wait nan\n", "t:1: wait needs"},
                 Case{"\n\nwait inf\n", "t:3: wait needs"}, Case{"hold Down nan\n", "t:1: hold needs"},
                 Case{"mouse 1 -nan\n", "t:1: mouse needs"}, Case{"press\n", "t:1: press needs"},
                 Case{"tap Sideways\n", "t:1: tap needs"},
                 Case{"monkey 5\n", "t:1: monkey needs"}, Case{"monkey 0 1\n", "t:1: monkey needs"},
                 Case{"monkey 5 x\n", "t:1: monkey needs"}, Case{"monkey 5 -1\n", "t:1: monkey needs"},
                 Case{"monkey 5 1.5\n", "t:1: monkey needs"}}) {
    auto s = TourScript::Parse(c.text, "t");
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
  }
}

// Asks the App to quit after a number of frames, as the error notice's end would.
class QuitAfterFrames : public ComponentOf<QuitAfterFrames> {
 public:
  // Set this right after AddComponent, before the first Update. Left at 0, the countdown goes to
  // -1 and past the test for zero, so no quit follows.
  int frames = 0;
  std::string TypeName() const override { return "QuitAfterFrames"; }

 protected:
  void Update() override {
    // Decrements first, so a count of 30 quits in the 30th Update, half a second into a tour at 60
    // frames a second.
    if (--frames == 0) app()->Quit(App::QuitReason::Error);
  }
};

class TourPlayerTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Node* es = app.sceneRoot()->AddChild("EventSystem");
    es->AddComponent<EventSystem>();
    es->AddComponent<InputModule>();
    Image* img = Solid(canvas, "Go", {500, 500}, {200, 100}, {1, 1, 1, 1});
    auto* button = img->node()->AddComponent<Button>();
    label = Place(canvas, "Label", {500, 300}, {400, 80})->AddComponent<Text>();
    label->text = "before";
    // Writes the frame number into the label, which lets a tour check the exact frame on which the
    // click arrived.
    button->onClick.AddListener([this] { label->text = "after " + std::to_string(app.frameCount()); });
  }
  // `limit`: seconds of tour time at most, as frames; headless frames of a still screen are cheap.
  Status Play(const std::string& text, double limit = 30) {
    auto script = TourScript::Parse(text, "test.tour");
    if (!script) return Status::Fail(script.error());
    // Relative screenshot paths land in the temp directory, where the tests load them back.
    TourPlayer player(app, std::move(script.value()), [this](const std::string& p) { return renderer->Screenshot(p); },
                      ::testing::TempDir());
    // The renderer is attached just for the run. The result is kept in a local so that Detach
    // happens whether the tour passes or fails.
    renderer->Attach(app);
    Status s = player.RunHeadless(limit);
    renderer->Detach();
    return s;
  }
  Text* label = nullptr;
};

TEST_F(TourPlayerTest, WaitsAreFrameTimeAndClicksReachButtons) {
  // 1 s at 60 frames a second, then the click lands and is released on the next frames.
  Status s = Play("wait 1\nclick 500 500\nexpect-text Canvas/Label after 62\nscreenshot tour.png\n");
  EXPECT_TRUE(s) << s.error();
  EXPECT_DOUBLE_EQ(app.frameCount(), 62);
  EXPECT_TRUE(Texture::Load(::testing::TempDir() + "/tour.png"));
}

TEST_F(TourPlayerTest, TapIsDownAndUpInOneFramePressIsUpTheFrameAfter) {
  // Per frame of the key: went down, held, released.
  std::string seen;
  auto hook = app.AddFrameHook(FramePhase::Update, [&] {
    if (Input::GetKeyDown(KeyCode::Return) || Input::GetKeyUp(KeyCode::Return))
      seen += std::string(Input::GetKeyDown(KeyCode::Return) ? "d" : "-") + (Input::GetKey(KeyCode::Return) ? "h" : "-") +
              (Input::GetKeyUp(KeyCode::Return) ? "u" : "-") + " ";
  });
  Status s = Play("tap Return\nwait 0.1\npress Return\nwait 0.1\n");
  app.RemoveFrameHook(hook);
  EXPECT_TRUE(s) << s.error();
  EXPECT_EQ(seen, "d-u dh- --u ");
}

TEST_F(TourPlayerTest, AScreenshotWaitsForPicturesStillDecoding) {
  // Loaded in the background just before the tour's first line, which is the screenshot: no
  // frame has handed the pixels over yet.
  auto package = Package::Open(std::string(TAVI_SOURCE_DIR) + "/tests/platform/fixtures/good.zip");
  ASSERT_TRUE(package) << package.error();
  auto sprite = package.value()->LoadSprite("words/cat/pic.png");
  ASSERT_TRUE(sprite) << sprite.error();
  // A precondition of the test: had the picture been decoded by now, the screenshot would have
  // nothing to wait for.
  ASSERT_TRUE(sprite.value()->texture()->pending());
  Solid(canvas, "Picture", {100, 100}, {64, 64}, {1, 1, 1, 1})->sprite = sprite.value();
  Status s = Play("screenshot picture.png\n");
  ASSERT_TRUE(s) << s.error();
  auto shot = Texture::Load(::testing::TempDir() + "/picture.png");
  ASSERT_TRUE(shot) << shot.error();
  // Texel (2, 2) of the picture centred at (100, 100): screen (70, 129) with y up.
  Color want = sprite.value()->texture()->GetPixel(2, 2);
  // GetPixel counts rows from the top, so screen y 129 becomes row 1080 - 1 - 129 = 950.
  Color got = shot.value()->GetPixel(70, 1080 - 1 - 129);
  EXPECT_TRUE(Near(got, want)) << "screenshot " << Show(got) << ", picture " << Show(want);
}

TEST_F(TourPlayerTest, FailedExpectationsNameTheLine) {
  struct Case { const char* script; const char* fragment; };
  // The three failures are kept apart: a text that differs, a path that finds no node, and a node
  // that exists but carries no Text.
  for (Case c : {Case{"expect-text Canvas/Label after\n", "test.tour:1: expect-text Canvas/Label: expected \"after\", found \"before\""},
                 Case{"wait 0.1\nexpect-active Canvas/Nothing\n", "test.tour:2: expect-active Canvas/Nothing: no such node"},
                 Case{"expect-text Canvas/Go x\n", "test.tour:1: expect-text Canvas/Go: the node has no text"}}) {
    Status s = Play(c.script);
    ASSERT_FALSE(s) << c.script;
    EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
  }
  // Hidden after the loop, whose first case reads this label. A node that exists but is inactive
  // must be reported as hidden, not as missing.
  canvas->Find("Label")->SetActive(false);
  Status hidden = Play("expect-active Canvas/Label\n");
  EXPECT_NE(hidden.error().find("hidden"), std::string::npos) << hidden.error();
}

// Plays `monkey` for its seconds of frames, then succeeds or fails as told.
class FramesAgent : public TourAgent {
 public:
  FramesAgent(App& app, double seconds, std::string failure) : app_(app), until_(app.time() + seconds), failure_(std::move(failure)) {}
  bool BeforeFrame() override { return app_.time() + 0.5 / 60 < until_; }
  std::string failure() const override { return failure_; }

 private:
  App& app_;
  double until_;
  std::string failure_;
};

TEST_F(TourPlayerTest, MonkeyIsPlayedByTheProgramsAgentAndTheTourGoesOnAfterIt) {
  struct Case {
    bool has_agent;
    const char* agent_failure;
    const char* fragment;  // "" for a tour that passes
  };
  for (Case c : {Case{true, "", ""}, Case{true, "monkey: 2 failure(s)", "test.tour:1: monkey: 2 failure(s)"},
                 Case{false, "", "test.tour:1: monkey: this program has no monkey"}}) {
    auto script = TourScript::Parse("monkey 0.5 42\nexpect-text Canvas/Label before\nquit\n", "test.tour");
    ASSERT_TRUE(script) << script.error();
    TourPlayer player(app, std::move(script.value()), nullptr, ::testing::TempDir());
    unsigned long long seed = 0;
    double started = -1;
    if (c.has_agent)
      player.SetAgentFactory([&](App& a, const TourCommand& command) -> std::unique_ptr<TourAgent> {
        seed = command.seed;
        started = a.time();
        return std::make_unique<FramesAgent>(a, command.seconds, c.agent_failure);
      });
    const double t0 = app.time();
    Status s = player.RunHeadless(5);
    if (*c.fragment) {
      ASSERT_FALSE(s) << c.fragment;
      EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
      continue;
    }
    EXPECT_TRUE(s) << s.error();
    EXPECT_EQ(seed, 42u);
    // The lines after it wait for it: half a second of frames from when it began.
    EXPECT_NEAR(app.time() - started, 0.5, 1.5 / 60);
    EXPECT_LT(started - t0, 1.5 / 60);
  }
}

TEST_F(TourPlayerTest, ExpectClearFailsOnAnythingDrawnOverThePath) {
  // The label (400 x 80 at (500, 300)) and the button are apart; a pointer-transparent arrow
  // on a later canvas, as the cursor is, counts as covering.
  Node* top = app.sceneRoot()->AddChild("Top");
  top->rect().anchorMin = {0, 0};
  top->rect().anchorMax = {1, 1};
  top->rect().sizeDelta = {0, 0};
  top->AddComponent<Canvas>()->sortingOrder = 10;
  Image* arrow = top->AddChild("Arrow")->AddComponent<Image>();
  arrow->node()->rect().anchorMin = arrow->node()->rect().anchorMax = {0, 0};
  arrow->node()->rect().sizeDelta = {100, 100};
  arrow->raycastTarget = false;
  struct Case {
    Vec2 arrow_at;
    float alpha;
    const char* fragment;  // "" for a pass
  };
  for (Case c : {Case{{900, 900}, 1, ""}, Case{{750, 300}, 1, ""} /* touches the label's edge only */,
                 Case{{740, 300}, 1, "covered by /Top/Arrow"}, Case{{500, 300}, 0, ""} /* invisible */,
                 Case{{500, 300}, 1, "covered by /Top/Arrow"}}) {
    arrow->node()->rect().anchoredPosition = c.arrow_at;
    arrow->color.a = c.alpha;
    Status s = Play("expect-clear Canvas/Label\n");
    if (*c.fragment == 0) {
      EXPECT_TRUE(s) << c.arrow_at.x << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.arrow_at.x;
      EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
    }
  }
  // What lies under the path, drawn before it, is no cover.
  arrow->color.a = 0;
  Solid(canvas, "Under", {500, 300}, {600, 200}, {0, 0, 1, 1})->node()->SetSiblingIndex(0);
  EXPECT_TRUE(Play("expect-clear Canvas/Label\n"));
  canvas->Find("Label")->SetActive(false);
  Status hidden = Play("expect-clear Canvas/Label\n");
  EXPECT_NE(hidden.error().find("hidden"), std::string::npos) << hidden.error();
}

TEST_F(TourPlayerTest, WaitForRunsFramesUntilTheNodeShowsWithinRealTime) {
  // The last word is the time and the rest is the path, so "Row 1 2.5" splits into "Row 1" and 2.5
  // seconds. The time is required and must be above zero.
  auto parsed = TourScript::Parse("wait-for Canvas/Scroll View/Row 1 2.5\n", "t");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed.value().commands()[0].path, "Canvas/Scroll View/Row 1");
  EXPECT_DOUBLE_EQ(parsed.value().commands()[0].seconds, 2.5);
  for (const char* bad : {"wait-for Canvas/Label\n", "wait-for Canvas/Label 0\n", "wait-for Canvas/Label -1\n"})
    EXPECT_FALSE(TourScript::Parse(bad, "t")) << bad;

  // Shown from another thread some real time later, as a network answer would be.
  Node* late = Place(canvas, "Late", {100, 100}, {10, 10});
  late->SetActive(false);
  std::thread answer([this, late] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Posted to the app, so that the node is switched on from the app's own loop while it runs
    // frames, not from this thread.
    app.Post([late] { late->SetActive(true); });
  });
  // wait-for counts real seconds, but headless frames pass far faster than real time. The usual
  // limit of 30 tour seconds, 1800 frames, could run out before the answer comes, hence the huge
  // one.
  Status s = Play("wait-for Canvas/Late 10\nexpect-active Canvas/Late\n", 1e6);
  // Joined before anything can leave the test, because destroying a thread that is still joinable
  // ends the program.
  answer.join();
  EXPECT_TRUE(s) << s.error();

  canvas->Find("Label")->SetActive(false);
  auto start = std::chrono::steady_clock::now();
  Status never = Play("wait 0.1\nwait-for Canvas/Label 0.3\n", 1e6);
  // Proves that the 0.3 is measured on a real clock; 18 headless frames alone could be over much
  // sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_FALSE(never);
  EXPECT_NE(never.error().find("test.tour:2: wait-for Canvas/Label: still hidden"), std::string::npos) << never.error();
}

// wait-visible, wait-focus and wait-until: frames run until what the next lines expect has come about (a
// panel slid in, the focus moved on), and a tour whose condition never holds fails saying why.
TEST_F(TourPlayerTest, WaitVisibleFocusAndUntilRunFramesUntilTheyHold) {
  for (const char* verb : {"wait-visible", "wait-focus"}) {
    auto parsed = TourScript::Parse(std::string(verb) + " Canvas/Scroll View/Row 1 2\n", "t");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().commands()[0].path, "Canvas/Scroll View/Row 1");
    EXPECT_FALSE(TourScript::Parse(std::string(verb) + " Canvas/Label\n", "t")) << verb;
  }
  // wait-until reads its expectation as a line of its own, text and all.
  auto until = TourScript::Parse("\nwait-until 2.5 expect-text Canvas/Label 1/9 # kept\n", "t");
  ASSERT_TRUE(until) << until.error();
  const TourCommand& u = until.value().commands()[0];
  EXPECT_EQ(u.kind, TourCommand::Kind::WaitUntil);
  EXPECT_EQ(u.until, TourCommand::Kind::ExpectText);
  EXPECT_EQ(u.text, "1/9 # kept");
  EXPECT_EQ(u.line, 2);
  EXPECT_DOUBLE_EQ(u.seconds, 2.5);
  for (const char* bad : {"wait-until expect-active Canvas/Label\n", "wait-until 0 expect-active Canvas/Label\n",
                          "wait-until 2 press Down\n", "wait-until 2 expect-exit 3\n", "wait-until 2\n"})
    EXPECT_FALSE(TourScript::Parse(bad, "t")) << bad;
  // The button starts off screen, away from the pointer, and slides to it after 20 frames; the
  // label then says so and another node goes.
  Node* go = canvas->Find("Go");
  go->rect().anchoredPosition = {-400, 900};
  Node* shown = Place(canvas, "Shown", {100, 100}, {10, 10});
  long long arrived = -1, move_at = 0;
  auto hook = app.AddFrameHook(FramePhase::Update, [&] {
    if (app.frameCount() >= move_at && arrived < 0) {
      go->rect().anchoredPosition = {900, 900};
      label->text = "after";
      shown->SetActive(false);
      arrived = app.frameCount();
    }
  });
  struct Case {
    const char* script;
    const char* fragment;  // "" for a tour that passes
  };
  for (Case c : {Case{"mouse 900 900\nwait-visible Canvas/Go 10\nexpect-visible Canvas/Go\n", ""},
                 Case{"mouse 900 900\nwait-focus Canvas/Go 10\nexpect-focus Canvas/Go\n", ""},
                 Case{"wait-visible Canvas/Go 0.3\n", "test.tour:1: wait-visible Canvas/Go: cut off: "},
                 Case{"mouse 100 100\nwait-focus Canvas/Go 0.3\n", "test.tour:2: wait-focus Canvas/Go: the focus is on nothing after 0 s"},
                 Case{"wait-visible Canvas/None 0.3\n", "test.tour:1: wait-visible Canvas/None: still no such node"},
                 Case{"mouse 900 900\nwait-until 10 expect-text Canvas/Label after\n", ""},
                 Case{"mouse 900 900\nwait-until 10 expect-hidden Canvas/Shown\n", ""},
                 Case{"wait-until 0.3 expect-hidden Canvas/Shown\n", "test.tour:1: wait-until expect-hidden Canvas/Shown: the node is shown"},
                 Case{"wait-until 0.3 expect-text Canvas/Label after\n",
                      "test.tour:1: wait-until expect-text Canvas/Label: expected \"after\", found \"before\" after 0 s"}}) {
    go->rect().anchoredPosition = {-400, 900};
    label->text = "before";
    shown->SetActive(true);
    arrived = -1;
    const long long start = app.frameCount();
    // The failing cases have it stay where it is.
    move_at = *c.fragment ? std::numeric_limits<long long>::max() : start + 20;
    Status s = Play(c.script, 1e6);
    if (*c.fragment) {
      ASSERT_FALSE(s) << c.script;
      EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
      continue;
    }
    EXPECT_TRUE(s) << c.script << s.error();
    // Not a frame of waiting more than the slide needed: its frame and the one that looks.
    ASSERT_GE(arrived, 0) << c.script;
    EXPECT_LE(app.frameCount() - arrived, 2) << c.script;
    EXPECT_GT(arrived, start) << c.script;
  }
  app.RemoveFrameHook(hook);
}

TEST_F(TourPlayerTest, AnAppThatQuitsBeforeTheLastLineFailsTheTour) {
  label->node()->AddComponent<QuitAfterFrames>()->frames = 30;
  Status s = Play("wait 0.2\nexpect-text Canvas/Label before\nwait 5\nexpect-text Canvas/Label never\n");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("test.tour: the app ended at line 3, before the tour's last line"), std::string::npos)
      << s.error();
}

TEST_F(TourPlayerTest, AnAppThatQuitsDuringTheLastLineEndsTheTourWell) {
  // A tour that ends by confirming the quit question: its last line is under way when the App goes.
  label->node()->AddComponent<QuitAfterFrames>()->frames = 30;
  // The same quit at frame 30, but now the wait it cuts short is the last line. Nothing is left
  // unplayed, so the tour passes although the 5 seconds never complete.
  Status s = Play("wait 0.2\nexpect-text Canvas/Label before\nwait 5\n");
  EXPECT_TRUE(s) << s.error();
}

}  // namespace
}  // namespace platform::testing
