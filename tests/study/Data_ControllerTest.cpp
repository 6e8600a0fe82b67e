// The study data holder: what it holds once ready, the day check it runs at creation, and a
// load that cannot read its content files. Logged out, with content files in a built-in folder
// of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "study/Data_Controller.h"
#include "study/GetWordManager.h"
#include "study/StudyContent.h"
#include "study/StudyStoreFixture.h"

namespace study_test {
namespace {

using RootScene::Data_Controller;
using RootScene::GetWordManager;

class Data_ControllerTest : public StudyStoreFixture {
 protected:
  void SetUp() override {
    StudyStoreFixture::SetUp();
    content_ = std::make_unique<StudyContent>(dir_);
  }
  void TearDown() override {
    content_.reset();
    StudyStoreFixture::TearDown();
  }
  // The home scene's root node with its holder, stepped until the holder is ready (bounded).
  Data_Controller* CreateHolder() {
    auto* holder = app_->sceneRoot()->AddChild("RootScene")->AddComponent<Data_Controller>();
    for (int i = 0; i < 10 && !holder->isReadOK; ++i) app_->Step(1.0 / 60);
    return holder;
  }

  std::unique_ptr<StudyContent> content_;
};

TEST_F(Data_ControllerTest, FirstUseHoldsDayZero) {
  platform::ScopedLogCapture log;
  Data_Controller* holder = CreateHolder();
  ASSERT_TRUE(holder->isReadOK);
  EXPECT_EQ(Data_Controller::instance.get(), holder);
  EXPECT_EQ(holder->card_id_list, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(holder->word_list_all.size(), 30u);
  EXPECT_EQ(holder->word_list_all.front(), 100);
  EXPECT_EQ(holder->word_list_all.back(), 129);
  EXPECT_EQ(holder->wordAttr_all_list.size(), 30u);
  EXPECT_EQ(holder->wordAttr_all_list.at(107).en, "w7");
  EXPECT_TRUE(holder->load_error.empty());
  EXPECT_EQ(Stored("now_day"), "0");
  EXPECT_EQ(Stored("before_time"), NowText());
  EXPECT_TRUE(log.Contains("word_list_all 30"));
  EXPECT_TRUE(log.Contains("card_id_list 9"));
}

TEST_F(Data_ControllerTest, TheDayCheckDecidesWhichListIsHeld) {
  struct Case {
    const char* name;
    const char* now_day;
    double hours_ago;
    const char* study_index;
    int held_day;
  };
  // Day 5's list has 20 cards; the check compares the study index against that length.
  const Case cases[] = {
      {"day passed, list finished", "5", 25, "20", 6},
      {"day passed, list not finished", "5", 25, "19", 5},
      {"less than a day", "5", 23, "20", 5},
      {"stored day unreadable", "x", 25, "9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SettingsStore::Instance().DeleteAll();
    Store("now_day", c.now_day);
    Store("before_time", HoursAgo(c.hours_ago));
    Store("study_index", c.study_index);
    Data_Controller* holder = CreateHolder();
    ASSERT_TRUE(holder->isReadOK);
    EXPECT_EQ(holder->card_id_list, GetWordManager::NowDayWillStudyWord(c.held_day));
    EXPECT_EQ(Stored("now_day"), std::to_string(c.held_day));
    app_->Destroy(holder->node());
    app_->Step(1.0 / 60);
  }
}

TEST_F(Data_ControllerTest, DaySixListHasTwentyReviewWords) {
  Store("now_day", "5");
  Store("before_time", HoursAgo(25));
  Store("study_index", "20");
  Data_Controller* holder = CreateHolder();
  ASSERT_TRUE(holder->isReadOK);
  ASSERT_EQ(holder->card_id_list.size(), 20u);
  // Day 6 introduces nothing: every word index was introduced before it.
  for (int index : holder->card_id_list) EXPECT_LT(index, GetWordManager::GetNewWordStart(6));
}

TEST_F(Data_ControllerTest, UnreadableContentStopsTheLoadAndSaysWhy) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;  // nullptr: the file is missing
  };
  const Case cases[] = {
      {"study order missing", "list1.json", nullptr},
      {"study order not a list", "list1.json", "{\"a\":1}"},
      {"study order truncated", "list1.json", "[1,2"},
      {"catalog missing", "contents.json", nullptr},
      {"catalog with a bad id", "contents.json", "{\"apple\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content_->Reset();
    if (c.text) content_->Write(c.file, c.text);
    else content_->Remove(c.file);
    platform::SettingsStore::Instance().DeleteAll();
    platform::ScopedLogCapture log;
    Data_Controller* holder = CreateHolder();
    EXPECT_FALSE(holder->isReadOK);
    EXPECT_TRUE(holder->card_id_list.empty());
    EXPECT_FALSE(holder->load_error.empty());
    EXPECT_TRUE(log.Contains("Data_Controller: the study data cannot be loaded"));
    // The store is not touched once the content failed.
    EXPECT_EQ(Stored("now_day"), std::nullopt);
    EXPECT_EQ(Data_Controller::instance.get(), holder);
    app_->Destroy(holder->node());
    app_->Step(1.0 / 60);
  }
}

TEST_F(Data_ControllerTest, InstanceIsTheLastCreatedAndClearsWithIt) {
  Data_Controller* first = CreateHolder();
  Data_Controller* second = CreateHolder();
  EXPECT_NE(first, second);
  EXPECT_EQ(Data_Controller::instance.get(), second);
  app_->Destroy(second->node());
  app_->Step(1.0 / 60);
  EXPECT_EQ(Data_Controller::instance.get(), nullptr);
}

}  // namespace
}  // namespace study_test
