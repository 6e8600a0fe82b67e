// The tour expectations on what the child sees: which control has the focus (the pointer's),
// whether a node is drawn in full and uncovered, a graphic's colour, and the app ending by
// itself at the end of a tour.
#include "PresentTestSupport.h"
#include "platform/Button.h"
#include "platform/EventSystem.h"
#include "platform/InputModule.h"
#include "platform/Mask.h"
#include "platform/RawImage.h"
#include "platform/Texture.h"
#include "platform/TourPlayer.h"

namespace platform::testing {
namespace {

// Checks the tour commands that judge what is on screen, first as parsed text and then played
// against a small scene. The fixture builds one canvas whose nodes are each placed to be shown,
// clipped, covered or off screen, and its Play parses a script and runs it headless on the shared
// app. Passing and failing scripts are told apart by the returned Status and by fragments of its
// error. Two tests skip the script and ask EventSystem directly why a node is not visible.
// Expected answers depend on the fixture's positions and sibling order, so moving a node there
// changes several tests.
TEST(TourExpectationsScriptTest, PathsKeepTheirSpacesAndExitComesLast) {
  auto s = TourScript::Parse(
      "expect-focus Canvas/Scroll View/A\n"
      "expect-visible Canvas/Scroll View/B  # note\n"
      "expect-color Canvas/Scroll View/C 255 235 4\n"
      "expect-exit 2.5\n");
  ASSERT_TRUE(s) << s.error();
  const auto& c = s.value().commands();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].kind, TourCommand::Kind::ExpectFocus);
  EXPECT_EQ(c[0].path, "Canvas/Scroll View/A");
  EXPECT_EQ(c[1].kind, TourCommand::Kind::ExpectVisible);
  EXPECT_EQ(c[1].path, "Canvas/Scroll View/B");
  EXPECT_EQ(c[2].path, "Canvas/Scroll View/C");
  // The line's three numbers are bytes: 235 becomes 235/255, and alpha, which the line does not
  // give, is 1.
  EXPECT_EQ(c[2].color, (Color{1, 235 / 255.0f, 4 / 255.0f, 1}));
  EXPECT_DOUBLE_EQ(c[3].seconds, 2.5);

  struct Case { const char* text; const char* fragment; };
  for (Case bad : {Case{"expect-focus\n", "t:1: expect-focus needs"}, Case{"expect-visible\n", "t:1: expect-visible needs"},
                   Case{"expect-color A 1 2\n", "t:1: expect-color needs"}, Case{"expect-color A 1 2 300\n", "t:1: expect-color needs"},
                   Case{"expect-exit\n", "t:1: expect-exit needs"},
                   Case{"expect-exit 1\nwait 1\n", "t:1: expect-exit must be the tour's last command"}}) {
    auto r = TourScript::Parse(bad.text, "t");
    ASSERT_FALSE(r) << bad.text;
    EXPECT_NE(r.error().find(bad.fragment), std::string::npos) << r.error();
  }
}

class TourExpectationsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Node* es = app.sceneRoot()->AddChild("EventSystem");
    es->AddComponent<EventSystem>();
    es->AddComponent<InputModule>();
    Solid(canvas, "A", {500, 500}, {200, 100}, {1, 1, 1, 1})->node()->AddComponent<Button>();
    // Green 0.5 is 127.5 in bytes, which the passing script's 255 128 0 has to match.
    Image* quit = Solid(canvas, "Quit", {900, 500}, {200, 100}, {1, 0.5f, 0, 1});
    quit->node()->AddComponent<Button>()->onClick.AddListener([this] { app.Quit(); });
    Node* clip = Solid(canvas, "Clip", {500, 200}, {300, 100}, {0, 0, 1, 1})->node();
    clip->AddComponent<Mask>();
    Solid(clip, "Inside", {500, 200}, {100, 60}, {0, 1, 0, 1});
    // Spans y 200 to 300 while the mask ends at y 250, so its upper half is cut off. Positions are
    // the canvas's even under Clip.
    Solid(clip, "Half", {600, 250}, {100, 100}, {0, 1, 0, 1});
    Solid(clip, "Gone", {900, 200}, {100, 60}, {0, 1, 0, 1});
    Solid(canvas, "Under", {1200, 500}, {100, 100}, {0, 1, 0, 1});
    // Added after Under and larger on all sides, so it is drawn over it; an alpha of 0.6 still
    // counts as covering.
    Solid(canvas, "Cover", {1200, 500}, {200, 200}, {0, 0, 0, 0.6f});
    Solid(canvas, "Seen", {1500, 500}, {100, 100}, {0, 1, 0, 1});
    // Lies over Seen just as Cover lies over Under, but with alpha 0 it hides nothing.
    Solid(canvas, "Glass", {1500, 500}, {200, 200}, {0, 0, 0, 0});
    // Its right edge is at 1950, past the screen's, so part of it is cut off without a mask.
    Solid(canvas, "Off", {1900, 500}, {100, 100}, {0, 1, 0, 1});
  }
  // A parse error comes back as a failed Status, like a failed expectation. No screenshot function
  // is passed, so scripts here should not take one. App and scene carry over between calls in one
  // test.
  Status Play(const std::string& text) {
    auto script = TourScript::Parse(text, "test.tour");
    if (!script) return Status::Fail(script.error());
    TourPlayer player(app, std::move(script.value()), nullptr, ::testing::TempDir());
    return player.RunHeadless(30);
  }
};

TEST_F(TourExpectationsTest, PassWhereTheChildSeesIt) {
  // The wait runs frames after the mouse moves, so the focus can follow the pointer before it is
  // checked.
  Status s = Play(
      "mouse 500 500\nwait 0.1\nexpect-focus Canvas/A\n"
      "expect-visible Canvas/A\nexpect-visible Canvas/Clip/Inside\nexpect-visible Canvas/Seen\n"
      "expect-color Canvas/Quit 255 128 0\n");
  EXPECT_TRUE(s) << s.error();
}

TEST_F(TourExpectationsTest, FailuresSayWhatIsWrong) {
  struct Case { const char* script; const char* fragment; };
  for (Case c : {Case{"mouse 900 500\nwait 0.1\nexpect-focus Canvas/A\n", "expect-focus Canvas/A: the focus is on "},
                 Case{"mouse 10 10\nwait 0.1\nexpect-focus Canvas/A\n", "the focus is on nothing"},
                 Case{"expect-visible Canvas/Clip/Half\n", "expect-visible Canvas/Clip/Half: cut off"},
                 Case{"expect-visible Canvas/Under\n", "covered by "},
                 Case{"expect-visible Canvas/Off\n", "cut off"},
                 Case{"expect-visible Canvas/Nothing\n", "no such node"},
                 Case{"expect-color Canvas/A 255 235 4\n", "expect-color Canvas/A: found 255 255 255"},
                 Case{"wait 0.1\nexpect-exit 0.5\n", "test.tour:2: expect-exit: the app is still running"}}) {
    Status s = Play(c.script);
    ASSERT_FALSE(s) << c.script;
    EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
  }
  // Done after the loop, whose covered case needs Under active. Cover still lies over it, yet the
  // answer must now be that it is hidden.
  canvas->Find("Under")->SetActive(false);
  Status hidden = Play("expect-visible Canvas/Under\n");
  EXPECT_NE(hidden.error().find("hidden"), std::string::npos) << hidden.error();
}

TEST_F(TourExpectationsTest, ClippedPartsAreNotJudgedWhenClippingIsAllowed) {
  // A panel whose content scrolls inside a mask is shown though some of it is clipped; one
  // clipped away entirely, or covered, is not.
  struct Case {
    const char* path;
    const char* whole;    // fragment of the answer when clipping is not allowed; "" for shown
    const char* clipped;  // the same with clipping allowed
  };
  // Off passes once clipping is allowed because its left part is still on screen, while Gone lies
  // wholly outside the mask.
  for (Case c : {Case{"Canvas/Clip/Inside", "", ""}, Case{"Canvas/Clip/Half", "cut off", ""},
                 Case{"Canvas/Off", "cut off", ""}, Case{"Canvas/Clip/Gone", "cut off", "nothing of it is drawn"},
                 Case{"Canvas/Under", "covered by", "covered by"}}) {
    Node* n = app.FindNode(c.path);
    ASSERT_NE(n, nullptr) << c.path;
    for (auto [clipping, fragment] : {std::pair{EventSystem::Clipping::NotAllowed, c.whole},
                                      std::pair{EventSystem::Clipping::Allowed, c.clipped}}) {
      std::string why = EventSystem::WhyNotVisible(*n, clipping);
      // The empty fragment needs its own comparison, since finding "" succeeds in any string.
      if (!*fragment) EXPECT_EQ(why, "") << c.path;
      else EXPECT_NE(why.find(fragment), std::string::npos) << c.path << ": " << why;
    }
  }
}

// A raw image puts nothing on screen until its picture has come (the login panel's code comes
// with the service's answer): till then it is not seen, and covers nothing.
TEST_F(TourExpectationsTest, ARawImageIsSeenOnceItsPictureHasCome) {
  auto* code = Place(canvas, "Code", {300, 800}, {200, 200})->AddComponent<RawImage>();
  // Placed last on the canvas and over Seen, so only its missing texture keeps it from covering
  // that node.
  auto* veil = Place(canvas, "Veil", {1500, 500}, {300, 300})->AddComponent<RawImage>();
  Node* seen = app.FindNode("Canvas/Seen");
  EXPECT_NE(EventSystem::WhyNotVisible(*code->node()).find("nothing of it is drawn"), std::string::npos);
  EXPECT_EQ(EventSystem::WhyNotVisible(*seen), "");
  EXPECT_EQ(EventSystem::WhatIsDrawnOver(*seen), "");
  // One texture serves both images, and no frame is run before the checks below, so the answers
  // must change at once.
  code->texture = veil->texture = Texture::Solid(4, 4, 0xffffffff, "code");
  EXPECT_EQ(EventSystem::WhyNotVisible(*code->node()), "");
  EXPECT_NE(EventSystem::WhyNotVisible(*seen).find("covered by /Canvas/Veil"), std::string::npos);
  EXPECT_NE(EventSystem::WhatIsDrawnOver(*seen), "");
}

TEST_F(TourExpectationsTest, ExitPassesWhenTheAppEndsByItself) {
  Status s = Play("click 900 500\nexpect-exit 1\n");
  EXPECT_TRUE(s) << s.error();
  EXPECT_TRUE(app.quitRequested());
  // Ending before 0.5 s shows that the tour stops when Quit's listener ends the app, without using
  // up the 1 s allowed.
  EXPECT_LT(app.time(), 0.5);
}

}  // namespace
}  // namespace platform::testing
