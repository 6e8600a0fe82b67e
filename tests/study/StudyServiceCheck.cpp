// The study day and the study data holder against the reference service, logged in: the values
// live on the service, overlapping day checks advance the day once, and a service that stops
// answering still lets the holder become ready from the local copies.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/LocalTime.h"
#include "services/ServicesFixture.h"
#include "study/Data_Controller.h"
#include "study/GetDayIndexManager.h"
#include "study/GetWordManager.h"
#include "study/StudyContent.h"
#include "study/StudyStoreFixture.h"

namespace study_test {
namespace {

using RootScene::Data_Controller;
using RootScene::GetDayIndexManager;
using RootScene::GetWordManager;

class StudyServiceCheck : public services_test::ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    GetDayIndexManager::ForgetRunState();
    local_clock_ = std::make_shared<platform::ManualLocalClock>(Noon());
    platform::LocalTime::SetClock(local_clock_);
    content_ = std::make_unique<StudyContent>(data_dir_);
  }
  void TearDown() override {
    content_.reset();
    platform::LocalTime::SetClock(nullptr);
    GetDayIndexManager::ForgetRunState();
    ServicesFixture::TearDown();
  }
  std::string HoursAgo(int hours) const { return TimeText(local_clock_->Now() - std::chrono::hours(hours)); }

  // Saves through the store and waits for the service to take the value.
  void Save(const std::string& key, const std::string& value) {
    auto out = Run(CacheHelper::SaveData(key, value));
    ASSERT_TRUE(out->completed) << key << ": " << out->error.value_or("");
  }
  // The service's own value, past the cache and the local copies.
  std::string OnService(const std::string& key) {
    auto out = Run(CacheHelper::LoadData(key, 2));
    EXPECT_TRUE(out->completed) << key << ": " << out->error.value_or("");
    return out->values.empty() ? "<none>" : out->values[0];
  }
  // Later reads must ask the service again: no cached values, no local copies.
  void ForgetClientCopies() {
    CacheHelper::s_key_data_cache.clear();
    for (const char* key : {"now_day", "before_time", "study_index"})
      platform::SettingsStore::Instance().DeleteKey(std::string(CacheHelper::kKeyDataPrefix) + key);
  }

  std::shared_ptr<platform::ManualLocalClock> local_clock_;
  std::unique_ptr<StudyContent> content_;
};

TEST_F(StudyServiceCheck, OverlappingChecksAdvanceTheDayOnce) {
  QrLogin(service());
  // A second check started while the first one is anywhere in its reads and writes: every
  // frame offset from the same frame up to after the first one has answered.
  for (int offset = 0; offset <= 24; offset += 2) {
    SCOPED_TRACE("second check " + std::to_string(offset) + " frames later");
    Save("now_day", "5");
    Save("before_time", HoursAgo(25));
    Save("study_index", "20");
    ForgetClientCopies();
    std::vector<int> answers;
    GetDayIndexManager::DayPassYesOrNo(20, [&](int day) { answers.push_back(day); });
    for (int i = 0; i < offset; ++i) {
      app_->Step(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    GetDayIndexManager::DayPassYesOrNo(20, [&](int day) { answers.push_back(day); });
    PumpUntil([&] { return answers.size() == 2; });
    EXPECT_EQ(answers, (std::vector<int>{6, 6}));
    PumpFor(0.2);
    EXPECT_EQ(OnService("now_day"), "6");
    EXPECT_EQ(OnService("study_index"), "20");
  }
  EXPECT_EQ(OnService("before_time"), TimeText(local_clock_->Now()));
}

TEST_F(StudyServiceCheck, HolderTakesTheLearnersDayFromTheService) {
  QrLogin(service());
  Save("now_day", "5");
  Save("before_time", HoursAgo(25));
  Save("study_index", "20");
  ForgetClientCopies();

  auto* holder = app_->sceneRoot()->AddChild("RootScene")->AddComponent<Data_Controller>();
  EXPECT_FALSE(holder->isReadOK);  // the service has not answered yet
  PumpUntil([&] { return holder->isReadOK; });
  EXPECT_EQ(holder->card_id_list, GetWordManager::NowDayWillStudyWord(6));
  EXPECT_EQ(holder->card_id_list.size(), 20u);
  PumpFor(0.3);
  EXPECT_EQ(OnService("now_day"), "6");
}

TEST_F(StudyServiceCheck, StoppedServiceFallsBackToLocalCopiesAndTheHolderStillBecomesReady) {
  // A service of this test's own, so that stopping it leaves the others alone.
  service_test::ServiceProcess own;
  own.Start();
  UseService(own);
  QrLogin(own);
  Save("now_day", "5");
  Save("before_time", HoursAgo(25));
  Save("study_index", "20");
  CacheHelper::s_key_data_cache.clear();  // the local copies stay
  own.Stop();

  std::optional<int> answered;
  GetDayIndexManager::DayPassYesOrNo(20, [&](int day) { answered = day; });
  PumpUntil([&] { return answered.has_value(); }, 30.0);
  // The copies say a day has passed and the list is done, but the day is not advanced from a
  // copy that may be older than the service's value, and the copy is not written back.
  EXPECT_EQ(answered, 5);
  EXPECT_TRUE(LogHas("now_day could not be read"));
  EXPECT_TRUE(LogHas("the day is not advanced while the store cannot be read"));

  auto* holder = app_->sceneRoot()->AddChild("RootScene")->AddComponent<Data_Controller>();
  PumpUntil([&] { return holder->isReadOK; }, 30.0);
  EXPECT_EQ(holder->card_id_list, GetWordManager::NowDayWillStudyWord(5));

  // Back online, the service still holds the learner's day.
  own.Start();
  UseService(own);  // a new start takes a new port
  EXPECT_EQ(OnService("now_day"), "5");
}

}  // namespace
}  // namespace study_test
