// The monkey against the real "OrrGlobal3" template and its force-quit watch: however many Back
// storms and runs of 8 Backs its seed makes, no 3 seconds hold 5 Back presses, so the watch
// never ends the application under it.
#include <gtest/gtest.h>

#include "app/Monkey.h"
#include "frame/Loader.h"
#include "kit/OfflineSettings.h"
#include "kit/Headless.h"
#include "platform/App.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "telemetry/TraceHelper.h"

namespace {

using namespace platform;

constexpr double dt = 1.0 / 60;

// Notes the frames in which a Back key went down, after every other device has been polled.
class BackPresses : public InputDevice {
 public:
  std::vector<double> times;
  void Poll(InputState& state, const App& app) override {
    if (state.GetKeyDown(KeyCode::Escape) || state.GetKeyDown(KeyCode::Backspace)) times.push_back(app.time());
  }
};

class MonkeyTest : public ::testing::TestWithParam<unsigned long long> {
 protected:
  void SetUp() override {
    test_kit::UseHeadlessEnvironment();
    offline_ = std::make_unique<test_kit::OfflineSettings>("tavi-monkey");
    TraceHelper::ForgetRunState();
    app_.SetAudioClock(std::make_shared<ManualClock>(100.0));
  }
  void TearDown() override {
    TraceHelper::ForgetRunState();
    offline_.reset();
  }

  std::unique_ptr<test_kit::OfflineSettings> offline_;
  App app_;
};

TEST_P(MonkeyTest, BackIsPacedUnderTheForceQuitWatch) {
  ScopedLogCapture log;
  ASSERT_TRUE(Loader::BeforeSceneLoad(&app_));
  app_.Step(dt);  // the host starts, and with it the watch
  auto presses = std::make_shared<BackPresses>();
  {
    Monkey monkey(app_, 120, GetParam());
    app_.AddInputDevice(presses);
    // With no home scene every run of Backs ends unanswered; the monkey goes on regardless.
    for (int frame = 0; frame < 200 * 60 && monkey.BeforeFrame() && !app_.quitRequested(); ++frame) app_.Step(dt);
  }
  EXPECT_FALSE(app_.quitRequested()) << "the force-quit watch ended the app";
  EXPECT_FALSE(log.Contains("ForceQuit"));
  // Runs of 8 and storms, not a trickle: at least a Back every 3 s on the whole.
  EXPECT_GE(presses->times.size(), 40u);
  size_t most = 0;
  for (size_t i = 0; i < presses->times.size(); ++i) {
    size_t j = i;
    while (j < presses->times.size() && presses->times[j] - presses->times[i] < 3.0) ++j;
    most = std::max(most, j - i);
  }
  EXPECT_LE(most, 4u) << "Back presses within 3 s";
  EXPECT_TRUE(log.Contains("monkey: keys ")) << "no summary";
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonkeyTest, ::testing::Values(1ull, 2ull, 3ull));

}  // namespace
