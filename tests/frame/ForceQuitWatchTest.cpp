// The force-quit watch on the real "OrrGlobal3" template: scripted Back presses against the
// 3-second windows, the trace and flush on firing, and the exit a second after the window ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "frame/Loader.h"
#include "kit/OfflineSettings.h"
#include "kit/Headless.h"
#include "frame/OrrGlobal3_OTT.h"
#include "platform/App.h"
#include "platform/Clock.h"
#include "platform/Input.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "telemetry/TraceHelper.h"

namespace {

using namespace platform;

constexpr double dt = 1.0 / 60;

struct Script {
  const char* name;
  std::vector<double> presses;         // Escape presses, seconds after the watch started
  std::optional<std::pair<double, double>> held;  // Backspace held from .first to .second
  std::optional<double> exit_at;       // when the App quits; none: it keeps running
};

class ForceQuitWatchTest : public ::testing::TestWithParam<Script> {
 protected:
  void SetUp() override {
    test_kit::UseHeadlessEnvironment();
    offline_ = std::make_unique<test_kit::OfflineSettings>("tavi-force-quit");
    TraceHelper::ForgetRunState();
    clock_ = std::make_shared<ManualClock>(100.0);
    app_.SetAudioClock(clock_);
    input_ = std::make_shared<ScriptedInput>();
    app_.AddInputDevice(input_);
  }
  void TearDown() override {
    TraceHelper::ForgetRunState();
    offline_.reset();
  }

  std::unique_ptr<test_kit::OfflineSettings> offline_;
  App app_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<ScriptedInput> input_;
};

TEST_P(ForceQuitWatchTest, BackPressesInOneWindow) {
  const Script& script = GetParam();
  ScopedLogCapture log;
  ASSERT_TRUE(Loader::BeforeSceneLoad(&app_));
  app_.Step(dt);  // the host starts, and with it the watch
  const double t0 = app_.time();
  // As if an upload had started a moment ago: the "force_quit" trace alone cannot start the
  // next one, only the watch's flush can (and then marks the start at the clock's time).
  TraceHelper::s_tb_last_send_time = clock_->Now() - 1;

  std::vector<double> presses = script.presses;
  std::sort(presses.begin(), presses.end());
  size_t next = 0;
  bool holding = false, released = false;
  std::optional<double> quit_at, flushed_at;
  const double end = script.exit_at ? *script.exit_at + 1 : 9.0;
  while (app_.time() - t0 < end && !quit_at) {
    double t = app_.time() - t0;
    if (next < presses.size() && t >= presses[next]) {
      input_->Press(KeyCode::Escape);
      ++next;
    }
    if (script.held && !holding && t >= script.held->first) {
      input_->KeyDown(KeyCode::Backspace);
      holding = true;
    }
    if (script.held && holding && !released && t >= script.held->second) {
      input_->KeyUp(KeyCode::Backspace);
      released = true;
    }
    app_.Step(dt);
    if (!flushed_at && TraceHelper::s_tb_last_send_time == clock_->Now())
      flushed_at = app_.time() - t0;
    if (app_.quitRequested()) quit_at = app_.time() - t0;
  }

  auto queued = TraceHelper::Queued();
  long force_quits = std::count_if(queued.begin(), queued.end(), [](const auto& r) { return r.tags == "force_quit"; });
  if (!script.exit_at) {
    EXPECT_FALSE(quit_at) << script.name << ": quit at " << *quit_at;
    EXPECT_EQ(force_quits, 0) << script.name;
    EXPECT_FALSE(log.Contains("ForceQuit")) << script.name;
    return;
  }
  ASSERT_TRUE(quit_at) << script.name << ": never quit";
  EXPECT_NEAR(*quit_at, *script.exit_at, 3 * dt) << script.name;
  EXPECT_EQ(force_quits, 1) << script.name;
  ASSERT_TRUE(flushed_at) << script.name << ": the traces were not flushed";
  EXPECT_NEAR(*flushed_at, *script.exit_at - OrrGlobal3_OTT::kForceQuitDelay, 3 * dt) << script.name;
  const auto lines = log.lines();
  bool warned = std::any_of(lines.begin(), lines.end(),
                            [](const LogLine& l) { return l.level == LogLevel::Warning && l.text == "ForceQuit"; });
  EXPECT_TRUE(warned) << script.name;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ForceQuitWatchTest,
    ::testing::Values(
        Script{"five within two seconds", {0.2, 0.6, 1.0, 1.4, 1.8}, std::nullopt, 4.0},
        Script{"five in the second window", {3.2, 3.6, 4.0, 4.4, 4.8}, std::nullopt, 7.0},
        Script{"six in one window", {0.3, 0.6, 0.9, 1.2, 1.5, 1.8}, std::nullopt, 4.0},
        Script{"four and four", {0.5, 1.0, 1.5, 2.0, 3.5, 4.0, 4.5, 5.0}, std::nullopt, std::nullopt},
        Script{"three before a boundary, two after", {2.2, 2.5, 2.8, 3.2, 3.5}, std::nullopt, std::nullopt},
        Script{"a held key counts once", {0.5, 1.0, 1.5}, std::pair{0.1, 2.6}, std::nullopt},
        Script{"a held key and four presses", {0.5, 1.0, 1.5, 2.0}, std::pair{0.1, 2.6}, 4.0}),
    [](const ::testing::TestParamInfo<Script>& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
