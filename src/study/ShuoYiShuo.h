#pragma once
// ShuoYiShuo ("say it"): speaking practice on the reading screen. The remote's voice key (M on a
// keyboard) listens for the current card's English word and answers at once: right — a star on
// the card and a cheer; not right — the word's English recording again, three tries, then the
// next card; nothing heard — a gentle hint. Recognition runs on the device; the microphone is
// open only while listening and no audio is kept or sent, only each attempt's result is traced.
//
// A child who never presses the voice key sees only the microphone mark on cards whose word
// can be said; automatic play waits while the screen listens. No microphone, or no recogniser,
// is a short notice on the screen, never a failure.

#include <future>
#include <memory>
#include <set>
#include <string>

#include "platform/AudioClip.h"
#include "platform/Component.h"
#include "platform/Image.h"
#include "platform/Node.h"
#include "platform/Routine.h"
#include "platform/Text.h"

namespace platform {
class SpeechRecognizer;
class VoiceCapture;
}  // namespace platform

namespace RootScene {

class DK_Controller;

class ShuoYiShuo : public platform::ComponentOf<ShuoYiShuo> {
 public:
  static constexpr int kTries = 3;
  static constexpr float kNoticeSeconds = 3;
  static constexpr const char* kTraceEvent = "speak_word";
  static constexpr const char* kNoMicrophone = "没有找到麦克风，不能说一说";
  static constexpr const char* kNoRecogniser = "说一说暂时不能用";
  // What the notice says after an answer; the clips say it too, the words help a child who
  // cannot hear the TV well.
  static constexpr const char* kTryAgain = "再听一遍，再说一次吧";
  static constexpr const char* kMovingOn = "没关系，我们看下一张卡片吧";
  static constexpr const char* kNothingHeard = "我没有听清楚，再说一次吧";

  platform::Ref<DK_Controller> dk;
  platform::Ref<platform::Node> mark;    // the microphone mark, on cards whose word can be said
  platform::Ref<platform::Node> listening_mark;  // shown while listening: "I'm listening" and the meter
  platform::Ref<platform::Image> meter;          // the level meter's bar (its fill follows the level)
  platform::Ref<platform::Node> star;    // on the card once its word was said right
  platform::Ref<platform::Text> notice;  // the short notice
  std::shared_ptr<platform::AudioClip> _clip_shuo_tishi;  // what to do, the first time
  std::shared_ptr<platform::AudioClip> _clip_shuo_dui;    // the cheer
  std::shared_ptr<platform::AudioClip> _clip_shuo_meiting;  // nothing heard

  ShuoYiShuo();
  ~ShuoYiShuo() override;
  std::string TypeName() const override { return "ShuoYiShuo"; }
  bool listening() const { return capture_ != nullptr; }
  // Whether the recogniser has been made (it is, once a child first asks to speak).
  bool recognizerMade() const { return recognizer_ != nullptr; }
  // Tries of the current card's word that were not right.
  int tries() const { return tries_; }
  // The spoken prompt plays again at the next voice key (for tests, as at a new run).
  static void ForgetRunState() { s_prompt_played = false; }

  BOOST_DESCRIBE_CLASS(ShuoYiShuo, (),
                       (dk, mark, listening_mark, meter, star, notice, _clip_shuo_tishi, _clip_shuo_dui, _clip_shuo_meiting), (), ())

 protected:
  void Update() override;
  void OnDisable() override;

 private:
  struct Attempt;
  // The recogniser (the acoustic model, over a megabyte) is made when a child first asks to
  // speak; which words get the microphone mark is known before, from the dictionary alone.
  bool RecognizerReady();
  bool SayableKnown();
  // The English words of the study data's cards; false while it is not read yet.
  bool CardPhrases(std::vector<std::string>& phrases) const;
  bool CanSayCurrent();
  // may_wait: the recogniser, if still being made, is waited for rather than listened for later.
  void StartListening(bool may_wait);
  void StopListening();
  void Answer();
  void ShowNotice(const std::string& text);
  platform::Routine DelayListen(float wait);
  platform::Routine DelayNextCard(float wait);
  platform::Routine DelayHideNotice();

  std::shared_future<std::shared_ptr<platform::SpeechRecognizer>> building_;
  std::shared_ptr<platform::SpeechRecognizer> recognizer_;
  std::shared_future<std::shared_ptr<const std::set<std::string>>> finding_sayable_;
  std::shared_ptr<const std::set<std::string>> sayable_;
  bool waiting_recogniser_ = false;  // asked to speak; listening starts once the recogniser is made
  bool recognizer_failed_ = false;
  std::shared_ptr<Attempt> attempt_;
  std::unique_ptr<platform::VoiceCapture> capture_;
  int card_ = -1;  // the card the tries count for
  int tries_ = 0;
  bool prompting_ = false;
  RoutineId notice_routine_ = 0;
  RoutineId listen_routine_ = 0;
  static inline bool s_prompt_played = false;  // the spoken prompt, once a run
};

}  // namespace RootScene
