#pragma once
// A headless App, a fresh settings store in a temporary folder (nobody logged in, so the
// key-value store works on its local copies) and a hand-set local clock. Tests read and write
// the stored study values directly through their local copies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/App.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "services/CacheHelper.h"
#include "study/GetDayIndexManager.h"

namespace study_test {

// 2024-03-10 12:00:00, a Sunday noon far from any month or year boundary.
inline std::chrono::local_seconds Noon() { return *platform::LocalTime::Make(2024, 3, 10, 12, 0, 0); }

inline std::string TimeText(std::chrono::local_seconds t) {
  return platform::LocalTime::Format(t, RootScene::GetDayIndexManager::kTimeFormat);
}

class StudyStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-study-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    app_ = std::make_unique<platform::App>();
    platform::SettingsStore::SetInstance(std::make_unique<platform::SettingsStore>(dir_ + "/settings.db"));
    CacheHelper::ForgetRunState();
    RootScene::GetDayIndexManager::ForgetRunState();
    clock_ = std::make_shared<platform::ManualLocalClock>(Noon());
    platform::LocalTime::SetClock(clock_);
  }
  void TearDown() override {
    platform::LocalTime::SetClock(nullptr);
    RootScene::GetDayIndexManager::ForgetRunState();
    CacheHelper::ForgetRunState();
    platform::SettingsStore::SetInstance(nullptr);
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The local copy of a store key; nothing when it was never written.
  static std::optional<std::string> Stored(const std::string& key) {
    return platform::SettingsStore::Instance().GetString(CacheHelper::kKeyDataPrefix + key);
  }
  static void Store(const std::string& key, const std::string& value) {
    platform::SettingsStore::Instance().SetString(CacheHelper::kKeyDataPrefix + key, value);
  }
  std::string NowText() const { return TimeText(clock_->Now()); }
  std::string HoursAgo(double hours) const {
    return TimeText(clock_->Now() - std::chrono::seconds(static_cast<long long>(hours * 3600)));
  }

  std::string dir_;
  std::unique_ptr<platform::App> app_;
  std::shared_ptr<platform::ManualLocalClock> clock_;
};

}  // namespace study_test
