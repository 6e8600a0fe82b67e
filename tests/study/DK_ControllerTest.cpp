// The card reading screen on a stepped headless App: turning cards with the keys and the slide,
// the Chinese meaning on OK, the seen list and what closing saves, automatic play timing, the
// idle hints and the first-run guide, and what a stop of the run saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "kit/CaseName.h"
#include "study/KeyValuePeer.h"
#include "study/ReadingFixture.h"
#include "study/SeenList.h"
#include "platform/Settings.h"
#include "services/CacheHelper.h"
#include "study/GetDayIndexManager.h"

namespace study_test {
namespace {

using RootScene::SeenList;
using Kind = DK_Controller::CardType;

TEST(SeenListText, FormatsAndParses) {
  struct Case {
    std::string text;
    std::vector<int> ids;
  };
  for (const Case& c : {Case{"[3]", {3}}, Case{"[12,5,40]", {12, 5, 40}}, Case{"", {}}, Case{"[", {}},
                        Case{"[[7,8]", {7, 8}}, Case{"[1,x,2]", {1, 2}}}) {
    EXPECT_EQ(SeenList::Parse(c.text), c.ids) << c.text;
  }
  struct Out {
    std::vector<int> ids;
    std::string text;
  };
  for (const Out& c : {Out{{}, "["}, Out{{3}, "[3]"}, Out{{12, 5, 40}, "[12,5,40]"}})
    EXPECT_EQ(SeenList::Format(c.ids), c.text);
  EXPECT_EQ(SeenList::CountCommon({1, 2, 2, 9}, {2, 3, 1}), 2);
}

class DK_ControllerTest : public ReadingFixture {
 protected:
  void SetUp() override {
    ReadingFixture::SetUp();
    Store("first_day", "1");  // no guide unless a test asks for it
  }
};

// Day 0's list is word indices 0..8, the study order's ids 100..108.
struct KeysTurnCardsAndCountCase {
  std::string name;
  std::vector<KeyCode> keys;
  int position;
  std::string counter;
};
class DK_ControllerKeysTurnCardsAndCount
    : public DK_ControllerTest, public ::testing::WithParamInterface<KeysTurnCardsAndCountCase> {};

TEST_P(DK_ControllerKeysTurnCardsAndCount, KeysTurnCardsAndCount) {
  const auto& c = GetParam();
  Build();
  Open();
  for (KeyCode k : c.keys) {
    Press(k);
    StepSeconds(0.3);
  }
  EXPECT_EQ(dk_->xuhao_index, c.position);
  EXPECT_EQ(CounterText(), c.counter);
  // Pictures: previous, current, next; words the other way round.
  const int n = 9, p = c.position, q = (p + n - 1) % n, r = (p + 1) % n;
  EXPECT_EQ(PicSlot(0)->GetChild(0)->GetComponent<Image>()->sprite, dk_->card_sprite_list[q]);
  EXPECT_EQ(PicSlot(1)->GetChild(0)->GetComponent<Image>()->sprite, dk_->card_sprite_list[p]);
  EXPECT_EQ(PicSlot(2)->GetChild(0)->GetComponent<Image>()->sprite, dk_->card_sprite_list[r]);
  const std::string nb = "\xC2\xA0";
  EXPECT_EQ(WordSlot(0)->GetChild(0)->GetComponent<Text>()->text, "w" + nb + std::to_string(r));
  EXPECT_EQ(WordSlot(1)->GetChild(0)->GetComponent<Text>()->text, "w" + nb + std::to_string(p));
  EXPECT_EQ(WordSlot(2)->GetChild(0)->GetComponent<Text>()->text, "w" + nb + std::to_string(q));
  EXPECT_EQ(WordSlot(1)->GetChild(1)->GetComponent<Text>()->text, "字" + std::to_string(p));
}
INSTANTIATE_TEST_SUITE_P(Cases, DK_ControllerKeysTurnCardsAndCount,
    ::testing::ValuesIn(std::vector<DK_ControllerKeysTurnCardsAndCount::ParamType>{
      {"opened", {}, 0, "1/9"},
      {"down five times", {KeyCode::DownArrow, KeyCode::DownArrow, KeyCode::DownArrow, KeyCode::DownArrow, KeyCode::DownArrow}, 5, "6/9"},
      {"up wraps to the last", {KeyCode::UpArrow}, 8, "2/9"},
      {"back to a seen card", {KeyCode::DownArrow, KeyCode::UpArrow}, 0, "2/9"},
      {"left does nothing", {KeyCode::LeftArrow}, 0, "1/9"},
}), test_kit::CaseName());

TEST_F(DK_ControllerTest, AFreshDayStartsItsSeenListWithTheFirstCardWhereverItOpens) {
  Build();
  Open(Kind::today, 0, 3);
  EXPECT_EQ(dk_->xuhao_index, 3);
  EXPECT_EQ(dk_->card_old_list, std::vector<int>{100});
  EXPECT_EQ(CounterText(), "1/9");
  Press(KeyCode::DownArrow);
  StepSeconds(0.3);
  EXPECT_EQ(dk_->card_old_list, (std::vector<int>{100, 104}));
  EXPECT_EQ(CounterText(), "2/9");
}

TEST_F(DK_ControllerTest, DownSlidesThenPlaysTheEnglish) {
  Build();
  Open();
  played_.clear();
  input_->Press(KeyCode::DownArrow);
  Step();
  // At once: pictures from below, words from above, the next card already filled in.
  // One frame of the 0.2 s quadratic ease-in has run.
  const float eased = 1 - static_cast<float>((kDt / 0.2) * (kDt / 0.2));
  EXPECT_NEAR(dk_->left_kapian->localPosition().y, -800 * eased, 0.01) << "picture column starts below";
  EXPECT_NEAR(dk_->right_kapian->localPosition().y, 800 * eased, 0.01) << "word column starts above";
  const double pressed = app_->time();
  StepSeconds(0.3);
  EXPECT_NEAR(dk_->left_kapian->localPosition().y, 0, 0.01);
  EXPECT_NEAR(dk_->right_kapian->localPosition().y, 0, 0.01);
  ASSERT_EQ(played_.size(), 1u);
  EXPECT_EQ(played_[0].clip, "words/001/w1/aud_en");
  EXPECT_NEAR(played_[0].at - pressed, 0.2, 2 * kDt);
  // Up from the second card slides the other way.
  input_->Press(KeyCode::UpArrow);
  Step();
  EXPECT_NEAR(dk_->left_kapian->localPosition().y, 800 * eased, 0.01);
  EXPECT_NEAR(dk_->right_kapian->localPosition().y, -800 * eased, 0.01);
}

// A card's sounds are not all held (their PCM is bounded): turning to the next card must not
// decode its sound in that frame, so the sounds next to speak are asked for ahead.
TEST_F(DK_ControllerTest, TheSoundsNextToSpeakAreDecodedAhead) {
  const std::size_t saved = AudioClip::residentBudget();
  AudioClip::SetResidentBudget(0);  // nothing kept from the first decodes
  Build();
  Open();
  const std::size_t one = static_cast<std::size_t>(kZhSeconds * audio_device_->rate()) * audio_device_->bytesPerFrame();
  // Room for the five sounds next to speak and the two mode prompts, which are kept.
  const std::size_t prompts =
      static_cast<std::size_t>((kOpenSeconds + kCloseSeconds) * audio_device_->rate()) * audio_device_->bytesPerFrame();
  AudioClip::SetResidentBudget(8 * one + prompts);
  input_->Press(KeyCode::DownArrow);
  StepSeconds(0.3);  // card 1 speaks its English
  ASSERT_EQ(dk_->xuhao_index, 1);
  struct Want {
    int card;
    const char* which;
  };
  for (Want w : {Want{1, "zh"}, Want{2, "en"}, Want{2, "zh"}, Want{0, "en"}, Want{0, "zh"}}) {
    const auto& list = std::string(w.which) == "en" ? dk_->card_english_clip_list : dk_->card_chinese_clip_list;
    const auto& clip = list[static_cast<size_t>(w.card)];
    ASSERT_TRUE(clip);
    clip->length();  // takes the background decode, waiting for it if need be
    EXPECT_NE(clip->residentChunk(), nullptr) << "card " << w.card << " " << w.which << " was not decoded ahead";
  }
  for (const auto* prompt : {&dk_->_clip_open_zidong, &dk_->_clip_close_zidong}) {
    (*prompt)->length();
    EXPECT_NE((*prompt)->residentChunk(), nullptr) << "a mode prompt Right plays was not decoded ahead";
  }
  EXPECT_EQ(dk_->card_english_clip_list[5]->residentChunk(), nullptr) << "a card further on was decoded too";
  AudioClip::SetResidentBudget(saved);
}

TEST_F(DK_ControllerTest, OkFadesInTheChineseAndPlaysIt) {
  Build();
  Open();
  Node* en = WordSlot(1)->GetChild(0);
  Node* zh = WordSlot(1)->GetChild(1);
  EXPECT_FALSE(zh->activeSelf()) << "the Chinese is hidden at rest";
  EXPECT_NEAR(en->WorldPosition().y, WordSlot(1)->GetChild(2)->WorldPosition().y, 0.01);
  played_.clear();
  input_->Press(KeyCode::Return);
  StepSeconds(0.1);
  EXPECT_TRUE(zh->activeSelf());
  EXPECT_NEAR(en->WorldPosition().y, WordSlot(1)->GetChild(3)->WorldPosition().y, 0.01) << "English raised";
  EXPECT_LT(zh->GetComponent<Text>()->color.a, 0.9f) << "still fading in";
  EXPECT_EQ(en->GetComponent<Animator>()->lastTrigger(), "tan");
  StepSeconds(0.2);
  EXPECT_NEAR(zh->GetComponent<Text>()->color.a, 1, 0.001);
  EXPECT_EQ(PlayedClips(), (std::vector<std::string>{"words/000/w0/aud_zh"}));
  // The next card puts the word column back to rest.
  Press(KeyCode::DownArrow);
  StepSeconds(0.3);
  EXPECT_FALSE(zh->activeSelf());
}

// Keys as a remote sends them: OK and Down pressed and let go within one frame; Down held, which
// repeats; Right held, which switches the mode once however long it is held.
TEST_F(DK_ControllerTest, QuickTapsCountAndAHeldDownKeepsTurning) {
  Build();
  Open();
  Node* zh = WordSlot(1)->GetChild(1);
  input_->Tap(KeyCode::Return);
  StepSeconds(0.1);
  EXPECT_TRUE(zh->activeSelf()) << "a quick OK shows the Chinese";
  input_->Tap(KeyCode::DownArrow);
  StepSeconds(0.3);
  EXPECT_EQ(dk_->xuhao_index, 1);
  // 0.7 s: a turn at once, then at 0.4, 0.52 and 0.64 s.
  input_->KeyDown(KeyCode::DownArrow);
  StepSeconds(0.7);
  input_->KeyUp(KeyCode::DownArrow);
  StepSeconds(0.3);
  EXPECT_EQ(dk_->xuhao_index, 5);
  EXPECT_EQ(CounterText(), "6/9");
  input_->KeyDown(KeyCode::RightArrow);
  StepSeconds(1.5);
  input_->KeyUp(KeyCode::RightArrow);
  StepSeconds(0.1);
  EXPECT_EQ(dk_->switchPower, DK_Controller::SwitchPower::zidong);
  EXPECT_EQ(TraceCount("start_autoplay"), 1);
  EXPECT_EQ(TraceCount("stop_autoplay"), 0);
}

struct ClosingSavesTheSeenListCase {
  std::string name;
  Kind kind;
  int group;
  std::string stored;
  int downs;
  std::string counter;
  std::optional<std::string> saved_list;
  std::optional<std::string> saved_index;
};
class DK_ControllerClosingSavesTheSeenList
    : public DK_ControllerTest, public ::testing::WithParamInterface<ClosingSavesTheSeenListCase> {};

TEST_P(DK_ControllerClosingSavesTheSeenList, ClosingSavesTheSeenList) {
  const auto& c = GetParam();
  if (!c.stored.empty()) Store("card_old_list", c.stored);
  Build();
  Open(c.kind, c.group);
  for (int i = 0; i < c.downs; ++i) {
    Press(KeyCode::DownArrow);
    StepSeconds(0.3);
  }
  if (!c.counter.empty()) { EXPECT_EQ(CounterText(), c.counter); }
  Close();
  EXPECT_EQ(Stored("card_old_list"), c.saved_list);
  EXPECT_EQ(Stored("study_index"), c.saved_index);
  EXPECT_FALSE(dk_->left_kapian->activeSelf());
  EXPECT_FALSE(dk_->right_kapian->activeSelf());
}
INSTANTIATE_TEST_SUITE_P(Cases, DK_ControllerClosingSavesTheSeenList,
    ::testing::ValuesIn(std::vector<DK_ControllerClosingSavesTheSeenList::ParamType>{
      {"today, fresh", Kind::today, 0, "", 2, "3/9", "[100,101,102]", "3"},
      {"today, ids of another day do not count", Kind::today, 0, "[5,100]", 1, "2/9", "[5,100,101]", "2"},
      {"theme replaces the stored list", Kind::zhuti, 1, "[100]", 1, "", "[100,101,104]", std::nullopt},
}), test_kit::CaseName());

TEST_F(DK_ControllerTest, AllSeenAfterADayAdvancesTheDayOnClosing) {
  Store("now_day", "0");
  Build();
  Open();
  for (int i = 0; i < 8; ++i) {
    Press(KeyCode::DownArrow);
    StepSeconds(0.25);
  }
  EXPECT_EQ(CounterText(), "9/9");
  // The day check of closing finds 24 hours passed since the one of start-up.
  clock_->Advance(std::chrono::hours(25));
  Close();
  EXPECT_EQ(Stored("study_index"), "9");
  EXPECT_EQ(Stored("now_day"), "1");
  EXPECT_EQ(Stored("card_old_list"), "[100,101,102,103,104,105,106,107,108]");
  // How far the day got, for the parent's report.
  std::vector<std::string> progress;
  for (auto& r : TraceHelper::Queued())
    if (r.tags == "study_progress") progress.push_back(r.msg);
  // The day whose list it was, and the cards this showing put on screen.
  EXPECT_EQ(progress, std::vector<std::string>{R"({"seen":9,"total":9,"day":0,"shown":"[100,101,102,103,104,105,106,107,108]"})"});
}

TEST_F(DK_ControllerTest, RightStartsAutomaticPlayWithItsTiming) {
  Build();
  Open();
  played_.clear();
  input_->Press(KeyCode::RightArrow);
  Step();
  const double pressed = app_->time();
  StepSeconds(kOpenSeconds + 0.1);
  EXPECT_EQ(dk_->shoudong_zidong_text_show->text, "自动播放");
  EXPECT_EQ(dk_->xuhao_index, 1) << "the page turns as soon as the clip has ended";
  StepSeconds(2 * (kEnSeconds + kZhSeconds) + 2 + 0.3);
  EXPECT_EQ(dk_->xuhao_index, 2);
  // open clip, then card 1: en, zh, en, zh; then card 2's en.
  const std::vector<std::string> want = {"open", "words/001/w1/aud_en", "words/001/w1/aud_zh",
                                         "words/001/w1/aud_en", "words/001/w1/aud_zh",
                                         "words/002/w2/aud_en"};
  ASSERT_EQ(PlayedClips(), want);
  // Frame-granular waits: each may end up to a frame late; the Chinese sequence waits two frames.
  // The decoded lengths, which resampling may shift by a few milliseconds.
  const double en = dk_->card_english_clip_list[1]->length(), zh = dk_->card_chinese_clip_list[1]->length();
  const double turn = pressed + dk_->_clip_open_zidong->length();
  const std::vector<double> at = {pressed, turn + 0.2, turn + 0.2 + en + 2 * kDt, turn + 0.2 + en + 0.1 + zh + 1.5,
                                  turn + 0.2 + 2 * en + 0.1 + zh + 1.5, turn + 2 * (en + zh) + 2 + 0.2};
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(played_[i].at, at[i], 2.5 * kDt) << want[i] << " " << played_[i].at - pressed;
  EXPECT_EQ(TraceCount("start_autoplay"), 1);

  // OK pauses the countdown, OK again resumes it.
  Press(KeyCode::Return);
  EXPECT_TRUE(dk_->is_stop);
  StepSeconds(10);
  EXPECT_EQ(dk_->xuhao_index, 2);
  Press(KeyCode::Return);
  StepSeconds(2 * (kEnSeconds + kZhSeconds) + 2 + 0.1);
  EXPECT_EQ(dk_->xuhao_index, 3);

  // Right again: the switch-off clip, then manual.
  played_.clear();
  Press(KeyCode::RightArrow);
  StepSeconds(kCloseSeconds + 0.1);
  EXPECT_EQ(PlayedClips(), (std::vector<std::string>{"close"}));
  EXPECT_EQ(dk_->shoudong_zidong_text_show->text, "手动播放");
  EXPECT_EQ(TraceCount("stop_autoplay"), 1);
  StepSeconds(10);
  EXPECT_EQ(dk_->xuhao_index, 3) << "no turns in manual mode";
}

TEST_F(DK_ControllerTest, APauseOutlivesAModeSwitchAndAReopening) {
  Build();
  Open();
  Press(KeyCode::RightArrow);
  StepSeconds(kOpenSeconds + 0.1);
  ASSERT_EQ(dk_->xuhao_index, 1);
  Press(KeyCode::Return);
  ASSERT_TRUE(dk_->is_stop);
  // Off and on again: the switch-on asks for a page turn at once, but the pause holds it.
  Press(KeyCode::RightArrow);
  StepSeconds(kCloseSeconds + 0.1);
  Press(KeyCode::RightArrow);
  StepSeconds(kOpenSeconds + 5);
  EXPECT_EQ(dk_->switchPower, DK_Controller::SwitchPower::zidong);
  EXPECT_EQ(dk_->xuhao_index, 1) << "still paused after switching";
  // Closed and opened again at the first card (closing returns to manual mode): still paused.
  Close();
  Open();
  Press(KeyCode::RightArrow);
  StepSeconds(kOpenSeconds + 5);
  EXPECT_TRUE(dk_->is_stop);
  EXPECT_EQ(dk_->xuhao_index, 0) << "still paused after reopening";
  Press(KeyCode::Return);
  StepSeconds(0.1);
  EXPECT_FALSE(dk_->is_stop);
  EXPECT_EQ(dk_->xuhao_index, 1) << "resumed: the page turns at once";
}

TEST_F(DK_ControllerTest, RightDuringAPageTurnStopsItsSoundsAtOnce) {
  Build();
  Open();
  Press(KeyCode::RightArrow);
  StepSeconds(kOpenSeconds + 0.3);  // the first turn's English recording is playing
  ASSERT_EQ(dk_->xuhao_index, 1);
  ASSERT_TRUE(audio_->isPlaying());
  ASSERT_EQ(audio_->clip->name(), "words/001/w1/aud_en");
  played_.clear();
  input_->Press(KeyCode::RightArrow);
  Step();
  EXPECT_EQ(audio_->clip->name(), "close") << "the recording stops for the switch-off clip at once";
  StepSeconds(kCloseSeconds + 0.1);
  EXPECT_EQ(dk_->shoudong_zidong_text_show->text, "手动播放");
  StepSeconds(5);
  EXPECT_EQ(PlayedClips(), (std::vector<std::string>{"close"})) << "the rest of the page turn never plays";
  EXPECT_FALSE(dk_->right_kapian->GetChild(1)->GetChild(1)->activeSelf()) << "no Chinese comes up";
  EXPECT_EQ(dk_->xuhao_index, 1);
}

TEST_F(DK_ControllerTest, OpenedOnALaterDayChecksTheDayAndWritesItBack) {
  // The start-up check takes day 2 to day 3 (its 15 cards all seen, 25 hours ago).
  Store("now_day", "2");
  Store("before_time", HoursAgo(25));
  Store("study_index", "15");
  Build();
  StepSeconds(0.1);
  ASSERT_EQ(Stored("now_day"), "3");
  // A day later, with day 3's 16 cards seen, the screen's own opening check moves on to day 4
  // while the cards stay the ones the holder read.
  Store("study_index", "16");
  clock_->Advance(std::chrono::hours(25));
  Open();
  StepSeconds(0.1);
  EXPECT_EQ(dk_->card_id_list.size(), 16u);
  EXPECT_EQ(CounterText(), "1/16");
  EXPECT_EQ(Stored("now_day"), "4");
  EXPECT_EQ(Stored("before_time"), NowText());
}

TEST_F(DK_ControllerTest, IdleHintsThenAutomaticPlay) {
  Build();
  Open();
  Node* tishi = screen_->parent()->Find(DK_Controller::kTishiNodeName);
  played_.clear();
  struct Step_ {
    double after;  // seconds from the previous step
    bool popup;
    int prompts;
    bool automatic;
  };
  const std::vector<Step_> steps = {
      {59.8, false, 0, false},
      {0.3, true, 1, false},
      {kTishiSeconds, false, 1, false},
      {29.8, false, 1, false},
      {0.3, true, 2, false},
      {kTishiSeconds + 29.7, false, 2, false},
      {0.3, false, 2, true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    StepSeconds(steps[i].after);
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(tishi->activeSelf(), steps[i].popup);
    auto clips = PlayedClips();
    EXPECT_EQ(std::count(clips.begin(), clips.end(), "tishi"), steps[i].prompts);
    EXPECT_EQ(dk_->switchPower == DK_Controller::SwitchPower::zidong, steps[i].automatic);
  }
  EXPECT_EQ(TraceCount("start_autoplay"), 1);
  bool idle = false;
  for (auto& r : TraceHelper::Queued())
    if (r.tags == "start_autoplay") idle = r.msg.find("idle") != std::string::npos || r.att.find("idle") != std::string::npos;
  EXPECT_TRUE(idle) << "recorded as started by itself";
  StepSeconds(0.2);
  EXPECT_EQ(dk_->xuhao_index, 1) << "the page turns at once";
}

TEST_F(DK_ControllerTest, KeyDuringAPromptClosesItAndRestartsTheCount) {
  Build();
  Open();
  Node* tishi = screen_->parent()->Find(DK_Controller::kTishiNodeName);
  StepSeconds(60.2);
  ASSERT_TRUE(tishi->activeSelf());
  Press(KeyCode::LeftArrow);
  EXPECT_FALSE(tishi->activeSelf());
  EXPECT_TRUE(screen_->activeSelf()) << "the reading screen stays open";
  StepSeconds(59);
  EXPECT_FALSE(tishi->activeSelf()) << "the count started again from 60 s";
  EXPECT_FALSE(dk_->issecond);
  StepSeconds(1.2);
  EXPECT_TRUE(tishi->activeSelf());
}

struct FirstRunGuidePlaysOnceCase {
  std::string name;
  std::string first_day;
  bool interrupt;
  std::vector<std::string> guide_clips;
  std::vector<std::string> audio_clips;
};
class DK_ControllerFirstRunGuidePlaysOnce
    : public DK_ControllerTest, public ::testing::WithParamInterface<FirstRunGuidePlaysOnceCase> {};

TEST_P(DK_ControllerFirstRunGuidePlaysOnce, FirstRunGuidePlaysOnce) {
  const auto& c = GetParam();
  Store("first_day", c.first_day);
  Build();
  Open();
  if (c.interrupt) {
    StepSeconds(0.1);
    EXPECT_TRUE(dk_->yindao_trans->activeSelf());
    Press(KeyCode::LeftArrow);
    EXPECT_FALSE(dk_->yindao_trans->activeSelf());
    EXPECT_FALSE(yindao_audio_->isPlaying());
  }
  StepSeconds(2);
  EXPECT_EQ(PlayedClips("yindao"), c.guide_clips);
  EXPECT_EQ(PlayedClips("audio"), c.audio_clips);
  EXPECT_FALSE(dk_->yindao_trans->activeSelf());
  EXPECT_EQ(Stored("first_day"), "1");
}
INSTANTIATE_TEST_SUITE_P(Cases, DK_ControllerFirstRunGuidePlaysOnce,
    ::testing::ValuesIn(std::vector<DK_ControllerFirstRunGuidePlaysOnce::ParamType>{
      {"first opening", "", false, {"guide0", "guide1", "guide2"}, {"words/000/w0/aud_en"}},
      {"guide seen before", "1", false, {}, {"words/000/w0/aud_en"}},
      {"key during the guide", "", true, {"guide0"}, {}},
}), test_kit::CaseName());

// The screen logged in, against a key-value peer whose answers take real time.
class DK_LoggedInTest : public ReadingFixture {
 protected:
  void SetUp() override {
    ReadingFixture::SetUp();
    peer_ = std::make_unique<KeyValuePeer>();
  }
  void TearDown() override {
    peer_.reset();
    ReadingFixture::TearDown();
  }
  bool StepUntil(const std::function<bool()>& done, double real_seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool Wrote(const std::string& key) {
    for (const auto& [k, v] : peer_->Writes())
      if (k == key) return true;
    return false;
  }
  std::unique_ptr<KeyValuePeer> peer_;
};

TEST_F(DK_LoggedInTest, AFirstDayAnswerThatFindsTheScreenHiddenKeepsTheGuideForTheNextShowing) {
  peer_->Hold("first_day");
  Build();
  PopupManager::ShowPopup(screen_);
  ASSERT_TRUE(StepUntil([&] { return dk_->cardsReady(); }));
  Close();
  peer_->Release();
  ASSERT_TRUE(StepUntil([&] {
    auto a = peer_->Answered();
    return std::find(a.begin(), a.end(), "first_day") != a.end();
  }));
  StepSeconds(0.2);
  EXPECT_FALSE(Wrote("first_day")) << "the guide has not been played yet";

  played_.clear();
  PopupManager::ShowPopup(screen_);
  ASSERT_TRUE(StepUntil([&] { return dk_->cardsReady(); }));
  StepSeconds(kGuideSeconds[0] + kGuideSeconds[1] + kGuideSeconds[2] + 0.3);
  EXPECT_EQ(PlayedClips("yindao"), (std::vector<std::string>{"guide0", "guide1", "guide2"}));
  EXPECT_EQ(PlayedClips("audio"), std::vector<std::string>{"words/000/w0/aud_en"}) << "after the guide, once";
  EXPECT_TRUE(StepUntil([&] { return Wrote("first_day"); }));
}

// The run is stopped (a stop signal) while today's cards are read: the screen saves what closing
// would, and the seen list goes out at once, not after the day check, whose reads may not be
// answered before the run ends. The hiding at teardown saves nothing again.
TEST_F(DK_LoggedInTest, AStopWhileReadingSavesAtOnceWhatClosingWould) {
  Build();
  PopupManager::ShowPopup(screen_);
  ASSERT_TRUE(StepUntil([&] { return dk_->cardsReady(); }));
  for (int i = 0; i < 2; ++i) {
    Press(KeyCode::DownArrow);
    StepSeconds(0.3);
  }
  ASSERT_EQ(CounterText(), "3/9");
  const auto before = peer_->Writes().size();
  peer_->Hold("before_time");  // the day check's first read
  app_->RequestStop();
  ASSERT_TRUE(StepUntil([&] { return Wrote("card_old_list") && Wrote("study_index"); }));
  StepSeconds(0.2);
  auto writes = peer_->Writes();
  writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
  std::sort(writes.begin(), writes.end());
  EXPECT_EQ(writes, (std::vector<std::pair<std::string, std::string>>{{"card_old_list", "[100,101,102]"},
                                                                      {"study_index", "3"}}));
  // The day check starts once the study index's answer is taken, which may be a few frames after
  // the peer has the write; then it waits for its held read.
  EXPECT_TRUE(StepUntil([] { return RootScene::GetDayIndexManager::Busy(); })) << "the day check waits for its read";

  Close();
  peer_->Release();
  ASSERT_TRUE(StepUntil([&] { return Wrote("now_day"); })) << "the day check ends once answered";
  int seen_list_writes = 0;
  for (const auto& [key, value] : peer_->Writes()) seen_list_writes += key == "card_old_list";
  EXPECT_EQ(seen_list_writes, 1);
}

// A learner with a stored login whose TV cannot reach the service: the opening day check reads
// the local copy, and that day is not written back, since the service may hold a newer one.
TEST_F(DK_ControllerTest, OpeningCheckThatFellBackToTheLocalCopyWritesNoDay) {
  struct Restore {
    platform::Settings settings = platform::Settings::Current();
    ~Restore() { platform::Settings::SetCurrent(settings); }
  } restore;
  platform::Settings offline = restore.settings;
  offline.service_host = "127.0.0.1:1";  // nothing answers there
  offline.data_dir = dir_;
  platform::Settings::SetCurrent(offline);
  Store("now_day", "3");
  Store("before_time", NowText());
  CacheHelper::SaveCredential(7, std::string("token"), std::string("session"));
  Build();
  PopupManager::ShowPopup(screen_);
  platform::ScopedLogCapture log;
  // Each read is asked again for about 10 s of frame time before it falls back.
  for (int i = 0; i < 12000 && !dk_->cardsReady(); ++i) {
    Step();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(dk_->cardsReady());
  for (int i = 0; i < 60; ++i) {
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(log.Contains("now_day could not be read"));
  EXPECT_EQ(CounterText(), "1/16") << "day 3 still shows its cards";
  EXPECT_EQ(CacheHelper::pendingWrites().Get(7, "now_day"), std::nullopt) << "no day waits to go out";
  EXPECT_EQ(Stored("now_day"), "3");
  // Logged out, nothing new goes out; what is under way ends before the App does.
  CacheHelper::s_session_token.reset();
  for (int i = 0; i < 150; ++i) {
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace
}  // namespace study_test
