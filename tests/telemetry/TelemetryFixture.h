#pragma once
// A headless App with a hand-set audio clock below 3 seconds (so no upload is due), a temporary
// data directory for the settings store and the desktop bridge file, and a log capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "services/CacheHelper.h"
#include "telemetry/Navigator.h"
#include "telemetry/TraceHelper.h"

namespace telemetry_test {

class TelemetryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-telemetry-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    saved_ = platform::Settings::Current();
    platform::Settings s;
    s.service_host = "127.0.0.1:9";  // never reached: the clock stays below the first upload
    s.data_dir = dir_;
    platform::Settings::SetCurrent(s);
    platform::SettingsStore::SetInstance(std::make_unique<platform::SettingsStore>(dir_ + "/settings.db"));
    CacheHelper::ForgetRunState();
    TraceHelper::ForgetRunState();
    Navigator::Location.clear();
    app_ = std::make_unique<platform::App>();
    clock_ = std::make_shared<platform::ManualClock>(1.0);
    app_->SetAudioClock(clock_);
    log_ = std::make_unique<platform::ScopedLogCapture>();
  }
  void TearDown() override {
    log_.reset();
    TraceHelper::ForgetRunState();
    CacheHelper::ForgetRunState();
    Navigator::Location.clear();
    app_.reset();
    platform::SettingsStore::SetInstance(nullptr);
    platform::Settings::SetCurrent(saved_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string BridgePath() const { return dir_ + "/android-bridge.jsonl"; }
  std::vector<std::string> BridgeLines() const {
    std::ifstream in(BridgePath());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The method names of the bridge calls so far, in order.
  std::vector<std::string> BridgeMethods() const {
    std::vector<std::string> out;
    for (const auto& l : BridgeLines()) {
      auto at = l.find("\"method\":\"") + 10;
      out.push_back(l.substr(at, l.find('"', at) - at));
    }
    return out;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines())
      if (l.level == platform::LogLevel::Warning) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> QueuedTags() const {
    std::vector<std::string> out;
    for (const auto& r : TraceHelper::Queued()) out.push_back(r.tags);
    return out;
  }

  std::string dir_;
  platform::Settings saved_;
  std::unique_ptr<platform::App> app_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::unique_ptr<platform::ScopedLogCapture> log_;
};

}  // namespace telemetry_test
