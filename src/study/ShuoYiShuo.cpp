#include "study/ShuoYiShuo.h"

#include <mutex>
#include <vector>

#include "navigation/MultiInputHelper.h"
#include "platform/App.h"
#include "platform/AudioSource.h"
#include "platform/Log.h"
#include "platform/VoiceCapture.h"
#include "platform/speech/SpeechRecognizer.h"
#include "study/DK_Controller.h"
#include "study/Data_Controller.h"
#include "telemetry/TraceHelper.h"

namespace RootScene {

using OTTUtils_1_0::MultiInputHelper;
using platform::Log;
using platform::Routine;
using platform::SpeechRecognizer;
using platform::SpeechVerdict;
using platform::WaitSeconds;

// One listening: the recogniser is fed on the capture's worker; the main thread reads what was
// heard only after the worker has ended.
struct ShuoYiShuo::Attempt {
  std::shared_ptr<SpeechRecognizer> recognizer;
  std::mutex lock;
  bool done = false;
  SpeechRecognizer::Hearing heard;
};

namespace {

float LengthOf(const std::shared_ptr<platform::AudioClip>& clip) { return clip ? clip->length() : 0.0f; }

void Play(DK_Controller* dk, const std::shared_ptr<platform::AudioClip>& clip) {
  platform::AudioSource* audio = dk ? dk->_audio.get() : nullptr;
  if (!audio || !clip) return;
  Log::Info("ShuoYiShuo: playing " + clip->name());
  audio->Stop();
  audio->clip = clip;
  audio->Play();
}

}  // namespace

ShuoYiShuo::ShuoYiShuo() = default;
// The capture's worker feeds the recogniser until it is joined here.
ShuoYiShuo::~ShuoYiShuo() { capture_.reset(); }

bool ShuoYiShuo::CardPhrases(std::vector<std::string>& phrases) const {
  Data_Controller* holder = Data_Controller::OnRootOf(node());
  if (!holder) holder = Data_Controller::instance.get();
  if (!holder || !holder->isReadOK) return false;
  for (const auto& [id, word] : holder->wordAttr_all_list) phrases.push_back(word.en);
  return true;
}

bool ShuoYiShuo::RecognizerReady() {
  if (recognizer_) return true;
  if (recognizer_failed_) return false;
  if (!building_.valid()) {
    std::vector<std::string> phrases;
    if (!CardPhrases(phrases)) return false;
    // Loading the model takes a tenth of a second or so: not in a frame.
    building_ = std::async(std::launch::async, [phrases = std::move(phrases)]() -> std::shared_ptr<SpeechRecognizer> {
                  auto made = SpeechRecognizer::Create(phrases);
                  if (!made) {
                    Log::Warning("ShuoYiShuo: no recogniser: " + made.error());
                    return nullptr;
                  }
                  for (const auto& [phrase, missing] : (*made)->unsayable())
                    Log::Info("ShuoYiShuo: '" + phrase + "' cannot be said (not in the dictionary)");
                  return std::shared_ptr<SpeechRecognizer>(std::move(*made));
                }).share();
  }
  if (building_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (auto* a = app()) a->WantFrameAt(a->time() + 0.05);
    return false;
  }
  recognizer_ = building_.get();
  recognizer_failed_ = !recognizer_;
  return recognizer_ != nullptr;
}

bool ShuoYiShuo::SayableKnown() {
  if (sayable_) return true;
  if (recognizer_failed_) return false;
  if (!finding_sayable_.valid()) {
    std::vector<std::string> phrases;
    if (!CardPhrases(phrases)) return false;
    // The dictionary is read line by line, some 134 000 of them: not in a frame.
    finding_sayable_ =
        std::async(std::launch::async, [phrases = std::move(phrases)]() -> std::shared_ptr<const std::set<std::string>> {
          auto keys = SpeechRecognizer::SayableKeys(phrases);
          if (!keys) {
            Log::Warning("ShuoYiShuo: no recogniser: " + keys.error());
            return nullptr;
          }
          return std::make_shared<const std::set<std::string>>(std::move(*keys));
        }).share();
  }
  if (finding_sayable_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (auto* a = app()) a->WantFrameAt(a->time() + 0.05);
    return false;
  }
  sayable_ = finding_sayable_.get();
  if (!sayable_) recognizer_failed_ = true;
  return sayable_ != nullptr;
}

bool ShuoYiShuo::CanSayCurrent() {
  DK_Controller* d = dk.get();
  if (!d || !d->cardsReady() || !SayableKnown()) return false;
  const int at = d->xuhao_index;
  if (at < 0 || at >= static_cast<int>(d->card_english_name_list.size())) return false;
  return sayable_->count(SpeechRecognizer::Key(d->card_english_name_list[static_cast<size_t>(at)])) != 0;
}

void ShuoYiShuo::Update() {
  DK_Controller* d = dk.get();
  if (!d) return;
  const int current = d->cardsReady() ? d->CurrentCardId() : -1;
  if (current != card_) {
    // Another card: its tries start again, and listening for the old one stops.
    if (listening() || prompting_ || waiting_recogniser_) StopListening();
    card_ = current;
    tries_ = 0;
    if (platform::Node* s = star.get()) s->SetActive(false);
  }
  const bool sayable = CanSayCurrent();
  if (platform::Node* m = mark.get(); m && m->activeSelf() != sayable) m->SetActive(sayable);

  if (listening()) {
    if (auto* bar = meter.get()) bar->fillAmount = capture_->level();
    if (auto* a = app()) a->WantFrame();
    if (capture_->finished()) Answer();
    return;
  }
  if (waiting_recogniser_) {
    if (RecognizerReady() || recognizer_failed_) {
      waiting_recogniser_ = false;
      StartListening(false);
    }
    return;
  }
  if (prompting_ || !MultiInputHelper::GetKeyDown(MultiInputHelper::VOICE_KEYS, platform::KeyRepeats::Ignore)) return;
  if (!d->cardsReady()) return;
  // The first-run guide is speaking: the microphone would hear it.
  if (platform::Node* guide = d->yindao_trans.get(); guide && guide->activeSelf()) return;
  if (recognizer_failed_) {
    ShowNotice(kNoRecogniser);
    return;
  }
  if (!sayable) return;  // a word the dictionary lacks: no mark, and the key does nothing
  // Its tries are used up and the card is moving on: listening again would stop the move (an
  // answer stops the pending routine) and count a fourth try.
  if (tries_ >= kTries) return;
  d->InitTiShi();         // a child speaking is not idle
  d->PauseForSpeech(true);
  RecognizerReady();  // starts making it, beside the prompt
  if (!s_prompt_played && _clip_shuo_tishi) {
    // The first time, the spoken prompt says what to do; the microphone opens after it, so it
    // does not hear the TV. Without a microphone the prompt would ask for something the TV
    // cannot hear: the device is opened and closed at once to know, and only the notice shows.
    if (auto probe = platform::VoiceCapture::Start([](const int16_t*, size_t) { return true; }); !probe) {
      Log::Warning("ShuoYiShuo: " + probe.error());
      d->PauseForSpeech(false);
      ShowNotice(kNoMicrophone);
      return;
    }
    s_prompt_played = true;
    prompting_ = true;
    Play(d, _clip_shuo_tishi);
    listen_routine_ = StartRoutine(DelayListen(LengthOf(_clip_shuo_tishi)));
    return;
  }
  StartListening(false);
}

Routine ShuoYiShuo::DelayListen(float wait) {
  co_await WaitSeconds(wait);
  listen_routine_ = 0;
  prompting_ = false;
  StartListening(true);
}

void ShuoYiShuo::StartListening(bool may_wait) {
  DK_Controller* d = dk.get();
  if (!d) return;
  // After the prompt the recogniser has had the prompt's length to be made; what is left of
  // that is waited for here.
  if (may_wait && building_.valid() && !recognizer_) building_.wait();
  if (!RecognizerReady()) {
    if (recognizer_failed_) {
      d->PauseForSpeech(false);
      ShowNotice(kNoRecogniser);
      return;
    }
    // Still being made (a tenth of a second or so): Update starts listening once it is.
    waiting_recogniser_ = true;
    return;
  }
  if (auto* audio = d->_audio.get()) audio->Stop();  // the microphone should hear the child, not the TV
  attempt_ = std::make_shared<Attempt>();
  attempt_->recognizer = recognizer_;
  recognizer_->Begin();
  auto attempt = attempt_;
  auto started = platform::VoiceCapture::Start([attempt](const int16_t* pcm, size_t count) {
    if (!attempt->recognizer->Feed(pcm, count)) return false;
    auto heard = attempt->recognizer->End();
    std::lock_guard<std::mutex> hold(attempt->lock);
    attempt->heard = std::move(heard);
    attempt->done = true;
    return true;
  });
  if (!started) {
    Log::Warning("ShuoYiShuo: " + started.error());
    recognizer_->End();
    attempt_.reset();
    d->PauseForSpeech(false);
    ShowNotice(kNoMicrophone);
    return;
  }
  capture_ = std::move(*started);
  Log::Info("ShuoYiShuo: listening for word " + std::to_string(card_));
  if (auto* bar = meter.get()) bar->fillAmount = 0;
  if (platform::Node* m = listening_mark.get()) m->SetActive(true);
}

void ShuoYiShuo::StopListening() {
  if (listen_routine_) StopRoutine(listen_routine_);
  listen_routine_ = 0;
  prompting_ = false;
  waiting_recogniser_ = false;
  const bool was_listening = listening();
  capture_.reset();  // joins the worker and closes the device
  if (attempt_) {
    bool done;
    {
      std::lock_guard<std::mutex> hold(attempt_->lock);
      done = attempt_->done;
    }
    if (!done && recognizer_) recognizer_->End();
    attempt_.reset();
  }
  if (platform::Node* m = listening_mark.get()) m->SetActive(false);
  if (DK_Controller* d = dk.get()) d->PauseForSpeech(false);
  if (was_listening) Log::Info("ShuoYiShuo: listening stopped, the microphone closed");
}

void ShuoYiShuo::Answer() {
  SpeechRecognizer::Hearing heard;
  bool done = false;
  {
    std::lock_guard<std::mutex> hold(attempt_->lock);
    done = attempt_->done;
    heard = attempt_->heard;
  }
  attempt_->done = true;  // read: StopListening need not end the utterance again
  StopListening();
  DK_Controller* d = dk.get();
  if (!d) return;
  const int at = d->xuhao_index;
  if (at < 0 || at >= static_cast<int>(d->card_english_name_list.size())) return;
  const std::string word = d->card_english_name_list[static_cast<size_t>(at)];
  const SpeechVerdict verdict = done ? SpeechRecognizer::Judge(heard, word) : SpeechVerdict::nothing_heard;
  if (verdict == SpeechVerdict::not_right) ++tries_;
  Log::Info("ShuoYiShuo: word " + std::to_string(card_) + " '" + word + "': " + platform::SpeechVerdictText(verdict) +
            (heard.phrase.empty() ? "" : " (heard '" + heard.phrase + "')"));
  TraceHelper::Trace(kTraceEvent, TraceParams{{"word_id", card_},
                                              {"result", std::string(platform::SpeechVerdictText(verdict))},
                                              {"tries", verdict == SpeechVerdict::right ? tries_ + 1 : tries_}});
  switch (verdict) {
    case SpeechVerdict::right:
      if (platform::Node* s = star.get()) s->SetActive(true);
      Play(d, _clip_shuo_dui);
      tries_ = 0;
      break;
    case SpeechVerdict::not_right:
      Log::Info("ShuoYiShuo: playing the word again (try " + std::to_string(tries_) + " of " + std::to_string(kTries) + ")");
      d->InitEnglishAudioClip();
      ShowNotice(tries_ >= kTries ? kMovingOn : kTryAgain);
      if (tries_ >= kTries) {
        // Three tries: the card moves on once its word has been heard again.
        listen_routine_ = StartRoutine(DelayNextCard(d->card_english_clip_list.size() > static_cast<size_t>(at)
                                                         ? LengthOf(d->card_english_clip_list[static_cast<size_t>(at)])
                                                         : 0.0f));
      }
      break;
    case SpeechVerdict::nothing_heard:
      Play(d, _clip_shuo_meiting);
      ShowNotice(kNothingHeard);
      break;
  }
}

Routine ShuoYiShuo::DelayNextCard(float wait) {
  co_await WaitSeconds(wait + 0.3f);
  listen_routine_ = 0;
  if (DK_Controller* d = dk.get()) d->UpDownBtnClick(+1);
}

void ShuoYiShuo::ShowNotice(const std::string& text) {
  platform::Text* label = notice.get();
  if (!label) return;
  label->text = text;
  label->node()->SetActive(true);
  if (notice_routine_) StopRoutine(notice_routine_);
  notice_routine_ = StartRoutine(DelayHideNotice());
}

Routine ShuoYiShuo::DelayHideNotice() {
  co_await WaitSeconds(kNoticeSeconds);
  notice_routine_ = 0;
  if (platform::Text* label = notice.get()) label->node()->SetActive(false);
}

void ShuoYiShuo::OnDisable() {
  // Hiding stops this component's routines; the microphone closes with the screen.
  listen_routine_ = notice_routine_ = 0;
  StopListening();
  card_ = -1;
  tries_ = 0;
  if (platform::Node* s = star.get()) s->SetActive(false);
  if (platform::Text* label = notice.get()) label->node()->SetActive(false);
}

}  // namespace RootScene
