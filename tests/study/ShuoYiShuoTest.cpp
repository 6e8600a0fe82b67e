// Speaking practice on the reading screen, headless: the microphone mark only on cards whose word
// the dictionary has, the prompt the first time, listening that holds automatic play and ends in
// "nothing heard" on the dummy driver's silent microphone (a hint, a notice, a trace), and a card
// change that stops listening. The recogniser is the real one over the installed model; the
// microphone keeps real time, so the listening waits below do too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "study/ReadingFixture.h"
#include "study/ShuoYiShuo.h"

namespace study_test {
namespace {

using RootScene::ShuoYiShuo;

class ShuoYiShuoTest : public ReadingFixture {
 protected:
  void SetUp() override {
    ReadingFixture::SetUp();
    ShuoYiShuo::ForgetRunState();
    // Today's first cards are 100, 101, 102: two words the dictionary has, then one it lacks.
    std::string catalog = "{";
    const char* en[] = {"cat", "dog", "mooncake"};
    for (int i = 0; i < 30; ++i) {
      std::string word = i < 3 ? en[i] : "w " + std::to_string(i);
      catalog += (i ? "," : "") + std::string("\"") + std::to_string(100 + i) + "\":{\"en\":\"" + word +
                 "\",\"zh\":\"字\",\"group_id\":" + std::to_string(i % 3) + ",\"path\":\"00" + std::to_string(i % 3) +
                 "/w" + std::to_string(i) + "/\"}";
    }
    content_->Write("contents.json", catalog + "}");
    Store("first_day", "1");
    Build();
    shuo_ = screen_->AddComponent<ShuoYiShuo>();
    shuo_->dk = dk_;
    Node* mark = Child(screen_, "mic");
    mark->SetActive(false);
    shuo_->mark = mark;
    Node* listening = Child(screen_, "listening");
    listening->SetActive(false);
    shuo_->listening_mark = listening;
    shuo_->meter = Child(listening, "meter")->AddComponent<Image>();
    Node* star = Child(screen_, "star");
    star->SetActive(false);
    shuo_->star = star;
    Node* notice = Child(screen_, "notice");
    notice->SetActive(false);
    shuo_->notice = notice->AddComponent<Text>();
    shuo_->_clip_shuo_tishi = Clip(kPromptSeconds, "shuo_tishi");
    shuo_->_clip_shuo_dui = Clip(0.4, "shuo_dui");
    shuo_->_clip_shuo_meiting = Clip(0.4, "shuo_meiting");
    Open();
    // Which words can be said is found in the background once the catalog is read.
    for (int i = 0; i < 500 && !shuo_->mark->activeSelf(); ++i) StepReal();
    ASSERT_TRUE(shuo_->mark->activeSelf()) << "no recogniser";
  }

  // A frame, and a little real time for the microphone and the recogniser's worker.
  void StepReal() {
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool ListenUntilAnswered() {
    for (int i = 0; i < 800 && shuo_->listening(); ++i) StepReal();
    return !shuo_->listening();
  }
  std::vector<std::string> SpeakTraces() const {
    std::vector<std::string> out;
    for (auto& r : TraceHelper::Queued())
      if (r.tags == ShuoYiShuo::kTraceEvent) out.push_back(r.msg);
    return out;
  }

  static constexpr double kPromptSeconds = 0.5;
  ShuoYiShuo* shuo_ = nullptr;
};

TEST_F(ShuoYiShuoTest, PromptThenListeningThatEndsInNothingHeard) {
  // The mark comes from the dictionary alone: the recogniser's model is loaded only once a child
  // asks to speak, not for every opening of the reading screen.
  for (int i = 0; i < 20; ++i) StepReal();
  EXPECT_FALSE(shuo_->recognizerMade());
  // The first time the prompt plays, and the screen listens only after it.
  Press(KeyCode::M);
  EXPECT_FALSE(shuo_->listening());
  EXPECT_TRUE(dk_->speechPaused());
  EXPECT_EQ(PlayedClips().back(), "shuo_tishi");
  StepSeconds(kPromptSeconds + 0.1);
  ASSERT_TRUE(shuo_->listening());
  EXPECT_TRUE(shuo_->recognizerMade());
  EXPECT_TRUE(shuo_->listening_mark->activeSelf());

  // Silence: after the wait limit, nothing heard — the hint, its notice and the trace.
  ASSERT_TRUE(ListenUntilAnswered());
  StepReal();
  EXPECT_FALSE(dk_->speechPaused());
  EXPECT_FALSE(shuo_->listening_mark->activeSelf());
  EXPECT_EQ(PlayedClips().back(), "shuo_meiting");
  EXPECT_EQ(shuo_->notice->text, ShuoYiShuo::kNothingHeard);
  EXPECT_FALSE(shuo_->star->activeSelf());
  EXPECT_EQ(SpeakTraces(), (std::vector<std::string>{R"({"word_id":100,"result":"nothing heard","tries":0})"}));

  // The prompt was once: the next voice key listens at once. Down stops it: the tries were
  // for the old card, and nothing is traced for an attempt cut short.
  Press(KeyCode::M);
  ASSERT_TRUE(shuo_->listening());
  Press(KeyCode::DownArrow);
  EXPECT_FALSE(shuo_->listening());
  EXPECT_FALSE(dk_->speechPaused());
  EXPECT_EQ(SpeakTraces().size(), 1u);

  // On a word the dictionary lacks there is no mark and the key does nothing.
  Press(KeyCode::DownArrow);
  StepSeconds(0.3);
  EXPECT_EQ(dk_->CurrentCardId(), 102);
  EXPECT_FALSE(shuo_->mark->activeSelf());
  Press(KeyCode::M);
  EXPECT_FALSE(shuo_->listening());
  EXPECT_FALSE(dk_->speechPaused());

  // Back on a word it can say, but with the first-run guide speaking: the key waits for it.
  Press(KeyCode::UpArrow);
  StepSeconds(0.3);
  ASSERT_TRUE(shuo_->mark->activeSelf());
  dk_->yindao_trans->SetActive(true);
  Press(KeyCode::M);
  EXPECT_FALSE(shuo_->listening());
  EXPECT_FALSE(dk_->speechPaused());
}

TEST_F(ShuoYiShuoTest, AutomaticPlayWaitsWhileListening) {
  Press(KeyCode::RightArrow);
  StepSeconds(kOpenSeconds + 0.1);  // the switch-on clip; then the page turns at once
  ASSERT_EQ(dk_->CurrentCardId(), 101);
  Press(KeyCode::M);
  StepSeconds(kPromptSeconds + 0.1);
  ASSERT_TRUE(shuo_->listening());
  // Far longer than a page turn's time (2 × (0.8 + 0.5) + 2 s), in frames: the card stays.
  StepSeconds(8);
  EXPECT_TRUE(shuo_->listening()) << "the microphone keeps real time";
  EXPECT_EQ(dk_->CurrentCardId(), 101);
  ASSERT_TRUE(ListenUntilAnswered());
  // Afterwards automatic play goes on, leaving the answer time to be heard.
  StepSeconds(1);
  EXPECT_EQ(dk_->CurrentCardId(), 101);
  StepSeconds(6);
  EXPECT_EQ(dk_->CurrentCardId(), 102);
}

}  // namespace
}  // namespace study_test
