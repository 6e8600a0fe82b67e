// The startup scene on a headless App against a real tavi-service: the built-in scene file is
// opened as tavi opens it, with test clips of known length on the logo, and frame time is
// stepped by hand (dt 0 while only the network should move).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/AppConfig.h"
#include "frame/Loader.h"
#include "kit/CaseName.h"
#include "kit/Headless.h"
#include "kit/Wav.h"
#include "platform/AudioDevice.h"
#include "platform/Renderer.h"
#include "platform/Resources.h"
#include "scenes/Logo.h"
#include "scenes/SceneComponents.h"
#include "scenes/StartupScene.h"
#include "services/DownloadManager.h"
#include "services/ServicesFixture.h"
#include "telemetry/TraceHelper.h"
#include "utilities/ZipFixture.h"

namespace {

using namespace platform;
using service_test::ServiceProcess;

// One frame at 60 frames a second. The timing checks allow a few multiples of it, since a timer
// can only be seen to end on a frame boundary.
constexpr double dt = 1.0 / 60;
const char* kHomePath = "TAVI/v1.0.4/RootScene.scene";
const char* kWordsPath = "TAVI/v1.0.1/words/contents.ab";
const char* kNotice = "有新版本 9.9.9 啦，请更新。";

// What Serve publishes under kHomePath: a zip with a scene, plain text, a zip without a scene, or
// nothing.
enum class HomePackage { Good, NotAZip, NoScene, Missing };

// Runs the startup scene against a service that each test sets up for itself. A test calls Serve
// first, so the client already points at that service when Open builds the scene, and then drives
// the run in one of two ways: StepUntil moves frame time, while PumpUntil or PumpFor with a step
// of 0.0 lets answers arrive with the logo's timer standing still. Results are read from the Logo
// component, the node tree and the captured log.
class StartupTest : public services_test::ServicesFixture {
 protected:
  static void SetUpTestSuite() {
    // The headless environment has to be in place before the audio output is opened.
    test_kit::UseHeadlessEnvironment();
    // The static pointer owns the device from here until TearDownTestSuite. The parameterised
    // suites below inherit this pair of functions and share the pointer, which works because
    // suites run one after another.
    audio_ = test_kit::OpenHeadlessAudio().release();
    ServicesFixture::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    ServicesFixture::TearDownTestSuite();
    delete audio_;
    audio_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(audio_, nullptr) << "the dummy audio output did not open";
    ServicesFixture::SetUp();
    // This state is static and outlives a test, so it is dropped before the loader runs; otherwise
    // one test's downloads or traces could show up in the next.
    DownloadManager::ForgetRunState();
    TraceHelper::ForgetRunState();
    // One test switches the platform, so the shared value is put back here and again in TearDown.
    AppConfig::targetPlatform = TargetPlatform::Pilo;
    SceneComponents::Register();
    Status s = Loader::BeforeSceneLoad(app_.get());
    ASSERT_TRUE(s) << s.error();
    // This single frame puts the app's clock at dt before any scene opens, which is why the logo's
    // end is later expected at dt plus the clip length.
    app_->Step(dt);
  }
  void TearDown() override {
    AppConfig::targetPlatform = TargetPlatform::Pilo;
    ServicesFixture::TearDown();
    DownloadManager::ForgetRunState();
    // The test's own service goes last, so it is still there while the base fixture and the
    // download state are taken down.
    own_service_.reset();
  }

  // A service of its own for this test, publishing the essential packages as asked.
  ServiceProcess& Serve(HomePackage home, std::vector<std::string> args = {}) {
    // A second call would replace the service and leave an earlier returned reference dangling;
    // the reference is good until TearDown.
    own_service_ = std::make_unique<ServiceProcess>(std::move(args));
    switch (home) {
      case HomePackage::Good:
        own_service_->AddAsset(kHomePath, utilities_test::ZipBytes({{"RootScene.scene.json",
            R"({"nodes":[{"name":"Home","components":[{"component":"Text","text":"主页"}]}]})"}}));
        break;
      case HomePackage::NotAZip: own_service_->AddAsset(kHomePath, "this is not a zip file"); break;
      case HomePackage::NoScene:
        own_service_->AddAsset(kHomePath, utilities_test::ZipBytes({{"readme.txt", "no scene here"}}));
        break;
      case HomePackage::Missing: break;
    }
    // The words package is published properly in every case, so a failing start can only come from
    // the home package.
    own_service_->AddAsset(kWordsPath, utilities_test::ZipBytes({{"words/contents/contents.json", "{}"}}));
    own_service_->Start();
    UseService(*own_service_);
    return *own_service_;
  }

  std::shared_ptr<AudioClip> Clip(double seconds) {
    auto clip = AudioClip::Decode(test_kit::Wav(seconds), "test");
    // A non-fatal check, because an ASSERT cannot be used in a function that returns a value. A
    // failed decode gives a null clip.
    EXPECT_TRUE(clip) << clip.error();
    return clip ? clip.value() : nullptr;
  }

  // Opens the built-in startup scene with logo and update clips of the given lengths.
  void Open(double logo_seconds, double gengxin_seconds = 1.5) {
    auto logo_clip = Clip(logo_seconds);
    auto gengxin_clip = Clip(gengxin_seconds);
    // The scene is built by the real StartupScene::Build and then given the test clips, so the
    // logo and the update notice last a known time. The builder returns an error text, empty on
    // success.
    app_->RegisterScene(StartupScene::kName, [logo_clip, gengxin_clip](Node& root) {
      std::string error = StartupScene::Build(root);
      if (!error.empty()) return error;
      Logo* logo = root.Find("Canvas/Logo")->GetComponent<Logo>();
      logo->au->clip = logo_clip;
      logo->_clip_gengxin = gengxin_clip;
      return std::string();
    });
    // The start value tells a callback that never ran ("?") from one that reported success (an
    // empty text).
    std::string opened = "?";
    app_->LoadSceneAsync(StartupScene::kName, [&opened](const std::string& e) { opened = e; });
    // A requested scene opens at the start of a frame; a frame of length 0 opens it without using
    // up any of the logo's time.
    app_->Step(0);
    ASSERT_EQ(opened, "");
    Node* node = app_->FindNode("Canvas/Logo");
    ASSERT_NE(node, nullptr);
    // Held as a Ref because the component goes away with its scene once home opens. Predicates
    // that run up to that point test logo_ before using it.
    logo_ = Ref<Logo>(node->GetComponent<Logo>());
    ASSERT_TRUE(logo_);
    gengxin_clip_ = gengxin_clip;
  }

  // False both for a hidden node and for one that does not exist, and it looks at the node's own
  // flag, not its parents'. Tests that need a node to be gone compare FindNode with nullptr
  // instead.
  bool Active(const std::string& path) const {
    Node* n = app_->FindNode(path);
    return n && n->activeSelf();
  }
  bool AtHome() const { return app_->sceneName() == Logo::kHomeScene; }
  bool ErrorShown() const { return Active("OrrGlobal3/Canvas/views/Error"); }
  // Steps frames of frame time until `done`, at most `limit` frames; returns the frames stepped.
  int StepUntil(const std::function<bool()>& done, int limit = 2000) {
    int frames = 0;
    // The condition is tested before the first step, so 0 comes back if it already holds. Reaching
    // the limit is not reported as a failure: callers check the condition again. The default of
    // 2000 frames is about 33 seconds of frame time, with no real waiting added between frames.
    while (!done() && frames < limit) {
      app_->Step(dt);
      ++frames;
    }
    return frames;
  }
  // The trace events in the order they were recorded.
  std::vector<std::string> Traces() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines()) {
      auto at = l.text.find("Trace: '");
      if (at == std::string::npos) continue;
      // Skips the 8 characters of the marker. For "Trace: 'app_start'" the name starts at 8 and
      // the closing quote is at 17, so 9 characters are taken.
      at += 8;
      out.push_back(l.text.substr(at, l.text.find('\'', at) - at));
    }
    return out;
  }
  int ActiveIllustrations() const {
    Node* g = app_->FindNode("Canvas/Gushi");
    int n = 0;
    // A missing Gushi node counts as no illustrations.
    for (size_t i = 0; g && i < g->childCount(); ++i) n += g->GetChild(i)->activeSelf() ? 1 : 0;
    return n;
  }

  inline static AudioDevice* audio_ = nullptr;
  std::unique_ptr<ServiceProcess> own_service_;
  Ref<Logo> logo_;
  // Kept so that a test can check by pointer that the audio source switched to this very clip.
  std::shared_ptr<AudioClip> gengxin_clip_;
};

TEST_F(StartupTest, DownloadDoneBeforeLogoEndLeavesOneFrameAfterTheTimerWithoutLoadingView) {
  auto& svc = Serve(HomePackage::Good);
  Open(1.0);
  // With a step of 0.0 the download completes while the logo has not advanced at all, which fixes
  // the order of the two events however fast the machine is.
  ASSERT_TRUE(PumpUntil([&] { return logo_->download_finished && CountRequests(svc, "/ott/v2/check_new") > 0; },
                        10, 0.0));
  PumpFor(0.3, 0.0);  // the version answer (none) comes in too
  EXPECT_FALSE(logo_->logo_finished);
  EXPECT_FLOAT_EQ(logo_->_slider->fillAmount, 1.0f);
  EXPECT_FALSE(Active("Canvas/Caption"));

  StepUntil([&] { return logo_->logo_finished; });
  // SetUp's frame plus the one-second clip; the pumping above added no frame time.
  EXPECT_NEAR(app_->time(), dt + 1.0, 2 * dt) << "the logo lasts its clip";
  EXPECT_FALSE(Active("Canvas/BgBlue"));
  EXPECT_FALSE(Active("Canvas/Bar"));
  EXPECT_FALSE(Active("Canvas/Caption"));
  EXPECT_EQ(ActiveIllustrations(), 0);
  EXPECT_EQ(app_->FindNode("Canvas/Anim"), nullptr);
  EXPECT_EQ(app_->FindNode("Canvas/DangBei"), nullptr);
  EXPECT_TRUE(logo_->newversion_finished);

  // The limit of 10 only stops a hang; the real bound is the check for at most 2 frames below.
  int frames = StepUntil([&] { return AtHome(); }, 10);
  EXPECT_TRUE(AtHome());
  EXPECT_LE(frames, 2) << "the watcher leaves on the frame after, the scene opens at the next frame's start";
  EXPECT_NE(app_->FindNode("Home"), nullptr);
  EXPECT_FALSE(ErrorShown());
  // The whole list is compared, so an extra event, such as a failed download, breaks the test too.
  EXPECT_EQ(Traces(), (std::vector<std::string>{"app_start", "logo_anim_finished", "jump_to_rootscene"}));
}

TEST_F(StartupTest, DownloadAfterLogoEndShowsTheLoadingViewUntilCompletion) {
  Serve(HomePackage::Good, {"--latency", "400"});
  Open(0.25);
  // A quarter of a second is about 15 frames, stepped without real waiting, so the delayed answers
  // cannot overtake the logo.
  StepUntil([&] { return logo_->logo_finished; });
  ASSERT_FALSE(logo_->download_finished) << "the slow service should still be answering";
  EXPECT_TRUE(Active("Canvas/BgBlue"));
  EXPECT_TRUE(Active("Canvas/Bar"));
  EXPECT_TRUE(Active("Canvas/Caption"));
  EXPECT_EQ(ActiveIllustrations(), 1);
  EXPECT_FALSE(AtHome());

  bool seen_done = false, caption_hidden = false, bar_full = false;
  ASSERT_TRUE(PumpUntil([&] {
    // The view is sampled only at the first check that sees the download done, because soon
    // afterwards the home scene replaces these nodes and they could no longer be read.
    if (!seen_done && logo_ && logo_->download_finished) {
      seen_done = true;
      caption_hidden = !Active("Canvas/Caption");
      bar_full = logo_->_slider->fillAmount == 1.0f;
    }
    return AtHome();
  }, 20));
  EXPECT_TRUE(seen_done);
  EXPECT_TRUE(caption_hidden);
  EXPECT_TRUE(bar_full);
}

// An answer that came before the logo ended holds the scene for the update clip; a later one
// only fills the text.
struct UpdateNoticeCase {
  const char* name;
  bool answer_before_logo_end;
};
class StartupUpdateNotice
    : public StartupTest, public ::testing::WithParamInterface<UpdateNoticeCase> {};

TEST_P(StartupUpdateNotice, UpdateNotice) {
  const auto& c = GetParam();
  std::vector<std::string> args{"--latest-version", "9.9.9", "--notice-text", kNotice};
  if (!c.answer_before_logo_end) args.insert(args.end(), {"--latency", "400"});
  Serve(HomePackage::Good, args);
  // Here the order comes from the logo's length together with the latency: a long logo and quick
  // answers, or a short logo and slow ones.
  Open(c.answer_before_logo_end ? 1.0 : 0.2, 1.5);
  if (c.answer_before_logo_end) {
    // Both results must be in before frame time moves, otherwise the logo could end without
    // knowing of the new version.
    ASSERT_TRUE(PumpUntil([&] { return logo_->download_finished && logo_->has_new_version; }, 10, 0.0));
    EXPECT_EQ(logo_->genxin_tishi_text->text, kNotice);
    StepUntil([&] { return logo_->logo_finished; });
    double logo_end = app_->time();
    EXPECT_TRUE(Active("Canvas/Gengxin"));
    EXPECT_TRUE(Active("Canvas/BgBlue"));
    EXPECT_TRUE(Active("Canvas/Bar"));
    EXPECT_TRUE(Active("Canvas/Caption"));
    EXPECT_EQ(ActiveIllustrations(), 1);
    EXPECT_FLOAT_EQ(logo_->_slider->fillAmount, 1.0f);
    // With the download already complete, the loading view opens with a full bar and the last
    // caption, and stays up only for the notice.
    EXPECT_EQ(logo_->jiazai_text->text, logo_->_texts.back());
    EXPECT_EQ(logo_->au->clip, gengxin_clip_) << "the update clip replaces the logo clip";
    EXPECT_TRUE(logo_->au->isPlaying());
    EXPECT_FALSE(logo_->newversion_finished);
    double panel_hidden_at = -1;
    StepUntil([&] {
      // Keeps the first moment the panel is hidden, with -1 meaning not yet. Active is also false
      // once the scene is gone, so logo_ is tested to keep the scene change from being taken for
      // the panel closing.
      if (panel_hidden_at < 0 && logo_ && !Active("Canvas/Gengxin")) panel_hidden_at = app_->time();
      return AtHome();
    });
    ASSERT_TRUE(AtHome());
    EXPECT_NEAR(panel_hidden_at - logo_end, 1.5, 2 * dt) << "the notice lasts its clip";
    EXPECT_LE(app_->time() - panel_hidden_at, 3 * dt);
  } else {
    StepUntil([&] { return logo_->logo_finished; });
    ASSERT_FALSE(logo_->has_new_version) << "the slow service should still be answering";
    EXPECT_TRUE(logo_->newversion_finished);
    bool panel_seen = false, notice_seen = false;
    ASSERT_TRUE(PumpUntil([&] {
      if (logo_) {
        // Both flags stay set once seen, so a panel that showed for a single frame would still be
        // caught.
        panel_seen = panel_seen || Active("Canvas/Gengxin");
        notice_seen = notice_seen || (logo_->has_new_version && logo_->genxin_tishi_text->text == kNotice);
      }
      return AtHome();
    }, 20));
    EXPECT_FALSE(panel_seen);
    EXPECT_TRUE(notice_seen) << "the late answer still fills the text (or it came after leaving)";
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, StartupUpdateNotice,
    ::testing::ValuesIn(std::vector<StartupUpdateNotice::ParamType>{
    {"answer before logo end", true}, {"answer after logo end", false}
}), test_kit::CaseName());

// A failed essential download shows the notice for 3 seconds, then ends the run; the home
// scene never opens, whether the logo had ended or not.
struct FailedEssentialDownloadShowsTheErrorThenQuitsCase {
  const char* name;
  bool logo_ends_first;
};
class StartupFailedEssentialDownloadShowsTheErrorThenQuits
    : public StartupTest, public ::testing::WithParamInterface<FailedEssentialDownloadShowsTheErrorThenQuitsCase> {};

TEST_P(StartupFailedEssentialDownloadShowsTheErrorThenQuits, FailedEssentialDownloadShowsTheErrorThenQuits) {
  const auto& c = GetParam();
  Serve(HomePackage::Missing, c.logo_ends_first ? std::vector<std::string>{"--latency", "300"}
                                                : std::vector<std::string>{});
  // The 8-second logo cannot end during the pumping below, which adds no frame time, so the
  // failure surely falls within it.
  Open(c.logo_ends_first ? 0.2 : 8.0);
  if (c.logo_ends_first) {
    StepUntil([&] { return logo_->logo_finished; });
    ASSERT_FALSE(ErrorShown());
  }
  // Frame time stands still until the error shows, so shown_at marks the start of the 3 seconds
  // however long the network took.
  ASSERT_TRUE(PumpUntil([&] { return ErrorShown(); }, 20, 0.0));
  EXPECT_FALSE(app_->quitRequested());
  double shown_at = app_->time();
  // Three seconds are about 180 frames; 400 leaves room for a late quit to be measured by the
  // check below instead of cutting the loop short.
  StepUntil([&] { return app_->quitRequested(); }, 400);
  EXPECT_TRUE(app_->quitRequested());
  EXPECT_NEAR(app_->time() - shown_at, 3.0, 3 * dt);
  // Runs on for up to 30 frames after the quit request to show that home does not open belatedly.
  StepUntil([&] { return AtHome(); }, 30);
  EXPECT_FALSE(AtHome());
  EXPECT_TRUE(LogHas("No Net Quit"));
  auto traces = Traces();
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[0], "app_start");
  EXPECT_NE(std::find(traces.begin(), traces.end(), "download_failed_in_logo"), traces.end());
  EXPECT_EQ(std::find(traces.begin(), traces.end(), "jump_to_rootscene"), traces.end());
}
INSTANTIATE_TEST_SUITE_P(Cases, StartupFailedEssentialDownloadShowsTheErrorThenQuits,
    ::testing::ValuesIn(std::vector<StartupFailedEssentialDownloadShowsTheErrorThenQuits::ParamType>{
    {"failure during the logo", false}, {"failure after the logo", true}
}), test_kit::CaseName());

// A home-scene package that cannot be opened, or holds no home scene, ends the run the same way.
struct HomeSceneThatCannotOpenShowsTheErrorThenQuitsCase {
  const char* name;
  HomePackage package;
};
class StartupHomeSceneThatCannotOpenShowsTheErrorThenQuits
    : public StartupTest, public ::testing::WithParamInterface<HomeSceneThatCannotOpenShowsTheErrorThenQuitsCase> {};

TEST_P(StartupHomeSceneThatCannotOpenShowsTheErrorThenQuits, HomeSceneThatCannotOpenShowsTheErrorThenQuits) {
  const auto& c = GetParam();
  Serve(c.package);
  Open(0.2);
  ASSERT_TRUE(PumpUntil([&] { return ErrorShown(); }, 20));
  double shown_at = app_->time();
  StepUntil([&] { return app_->quitRequested(); }, 400);
  EXPECT_TRUE(app_->quitRequested());
  EXPECT_NEAR(app_->time() - shown_at, 3.0, 3 * dt);
  // Only a home scene that is current and has its Home node counts as opened; the scene name alone
  // does not fail the test.
  EXPECT_FALSE(AtHome() && app_->FindNode("Home"));
  EXPECT_TRUE(LogHas("No Home Scene Quit"));
}
INSTANTIATE_TEST_SUITE_P(Cases, StartupHomeSceneThatCannotOpenShowsTheErrorThenQuits,
    ::testing::ValuesIn(std::vector<StartupHomeSceneThatCannotOpenShowsTheErrorThenQuits::ParamType>{
    {"not a zip", HomePackage::NotAZip}, {"no scene in it", HomePackage::NoScene}
}), test_kit::CaseName());

struct SessionResumeCase {
  const char* name;
  bool logged_in_before;
};
class StartupSessionResume
    : public StartupTest, public ::testing::WithParamInterface<SessionResumeCase> {};

TEST_P(StartupSessionResume, SessionResume) {
  const auto& c = GetParam();
  auto& svc = Serve(HomePackage::Good);
  if (c.logged_in_before) {
    QrLogin(svc);
    CacheHelper::ForgetRunState();  // a new run: only the stored credential remains
    // Drops what the login itself logged, so a "login" trace found later belongs to the startup.
    log_->clear();
  }
  // Counted after the login, so account requests made before the start are not taken for the
  // resumed session's.
  int account_calls = CountRequests(svc, "/ott/v1/get_account_info");
  Open(0.2);
  ASSERT_TRUE(PumpUntil([&] { return AtHome(); }, 20));
  auto traces = Traces();
  bool login_traced = std::find(traces.begin(), traces.end(), "login") != traces.end();
  if (c.logged_in_before) {
    EXPECT_TRUE(login_traced);
    ASSERT_TRUE(PumpUntil([&] { return CountRequests(svc, "/ott/v1/get_account_info") > account_calls; }));
    EXPECT_FALSE(LogHas("session not resumed"));
  } else {
    EXPECT_FALSE(login_traced);
    ASSERT_TRUE(PumpUntil([&] { return LogHas("session not resumed"); }));
    // That a request is not sent can only be shown by waiting, so the pump runs a little longer
    // before the count is compared.
    PumpFor(0.3);
    EXPECT_EQ(CountRequests(svc, "/ott/v1/get_account_info"), account_calls);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, StartupSessionResume,
    ::testing::ValuesIn(std::vector<StartupSessionResume::ParamType>{
    {"stored credential", true}, {"nobody logged in", false}
}), test_kit::CaseName());

struct ChannelLogoOnlyOnDangBeiAndGoneAtLogoEndCase {
  const char* name;
  TargetPlatform platform;
  bool shown;
};
class StartupChannelLogoOnlyOnDangBeiAndGoneAtLogoEnd
    : public StartupTest, public ::testing::WithParamInterface<ChannelLogoOnlyOnDangBeiAndGoneAtLogoEndCase> {};

TEST_P(StartupChannelLogoOnlyOnDangBeiAndGoneAtLogoEnd, ChannelLogoOnlyOnDangBeiAndGoneAtLogoEnd) {
  const auto& c = GetParam();
  Serve(HomePackage::Good);
  // Set after SetUp has chosen Pilo and before Open builds the scene, so the scene is built for
  // the platform under test.
  AppConfig::targetPlatform = c.platform;
  Open(0.3);
  EXPECT_EQ(Active("Canvas/DangBei"), c.shown);
  StepUntil([&] { return logo_->logo_finished; });
  EXPECT_EQ(app_->FindNode("Canvas/DangBei"), nullptr);
}
INSTANTIATE_TEST_SUITE_P(Cases, StartupChannelLogoOnlyOnDangBeiAndGoneAtLogoEnd,
    ::testing::ValuesIn(std::vector<StartupChannelLogoOnlyOnDangBeiAndGoneAtLogoEnd::ParamType>{
    {"DangBei", TargetPlatform::DangBei, true}, {"Pilo", TargetPlatform::Pilo, false}, {"Mi", TargetPlatform::Mi, false}
}), test_kit::CaseName());

TEST_F(StartupTest, ProgressSetsTheBarAndItsCaption) {
  // The slow service and the long logo keep the real download from reporting progress of its own
  // over the values set by hand.
  Serve(HomePackage::Good, {"--latency", "2000"});
  Open(5.0);
  // The expected caption is the whole part of six times the fraction: 99/100 gives 5.94 and so
  // caption 5, and 1/10000 stays at 0. The cases 1/6, 50/100 and 2/3 sit exactly where captions 1,
  // 3 and 4 begin, so they catch rounding that falls just short.
  struct Case {
    int done, total;
    float fill;
    int caption;
  } cases[] = {{0, 100, 0.0f, 0}, {1, 6, 1.0f / 6, 1}, {50, 100, 0.5f, 3}, {2, 3, 2.0f / 3, 4},
               {99, 100, 0.99f, 5}, {1, 10000, 0.0001f, 0}};
  for (const auto& c : cases) {
    logo_->OnProgress(c.done, c.total);
    EXPECT_FLOAT_EQ(logo_->_slider->fillAmount, c.fill) << c.done << "/" << c.total;
    EXPECT_EQ(logo_->jiazai_text->text, logo_->_texts[c.caption]) << c.done << "/" << c.total;
  }
  EXPECT_EQ(logo_->_texts[3], "正在加载音频资源……");
}

// Built-in pictures are decoded on the workers; the logo, on screen from the very first frame, is
// begun when the scene is registered and waited for by that frame, so it never pops in late.
TEST_F(StartupTest, TheLogoIsDrawnInTheFirstFrame) {
  Serve(HomePackage::Good);
  auto renderer = Renderer::CreateHeadless();
  ASSERT_TRUE(renderer) << renderer.error();
  StartupScene::Register(*app_);  // begins the logo's decode, as tavi does before its first frame
  Open(0.3);
  // Rendered straight after Open, with no pumping in between, so a picture still being decoded
  // would be missing here.
  renderer.value()->Render(*app_);
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(renderer.value()->CopyFrame(frame));
  // The logo is 1350 x 630, 40 above the middle, over a white back: count what is not white in it.
  long drawn = 0;
  // The bounds are half the logo's size around the middle of a 1920 x 1080 frame: rows 185 to 814
  // and columns 285 to 1634.
  for (int y = 540 - 40 - 315; y < 540 - 40 + 315; ++y)
    for (int x = 960 - 675; x < 960 + 675; ++x) {
      // Four bytes a pixel, rows from the top of the buffer without padding. The fourth byte is
      // not looked at.
      const std::uint8_t* p = &frame[(static_cast<size_t>(y) * 1920 + x) * 4];
      // A pixel counts once if one of its first three bytes is below 240, so near-white shades
      // still pass as background.
      drawn += (p[0] < 240 || p[1] < 240 || p[2] < 240) ? 1 : 0;
    }
  // The area holds 850,500 pixels, so a little over one percent must be drawn: enough to rule out
  // stray pixels without depending on the exact picture.
  EXPECT_GT(drawn, 10000) << "the logo is missing from the first frame";
}

}  // namespace
