#pragma once
// The card reading screen on a headless App: the study data holder, the input hub and popup
// stack behind a small registry host, the screen built in code with the node layout the screen
// expects, word files (a picture and two WAV recordings of known lengths per word) in a
// built-in resources folder of the test's own, scripted keys and a hand-set audio clock that
// follows the stepped frame time. Logged out, so the store works on its local copies.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/IOrrGlobal3.h"
#include "frame/OrrGlobal3.h"
#include "kit/Headless.h"
#include "kit/RegistryHost.h"
#include "kit/Wav.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/Popup.h"
#include "navigation/PopupManager.h"
#include "platform/Animator.h"
#include "platform/AudioDevice.h"
#include "platform/EventSystem.h"
#include "platform/Image.h"
#include "platform/InputModule.h"
#include "platform/RawImage.h"
#include "study/DK_Controller.h"
#include "study/Data_Controller.h"
#include "study/StudyContent.h"
#include "study/StudyStoreFixture.h"
#include "telemetry/TraceHelper.h"

namespace study_test {

using namespace platform;
using OTTUtils_1_0::MultiInputHelper;
using OTTUtils_1_0::PopupManager;
using RootScene::DK_Controller;

// Silent 16-bit mono WAV at 8 kHz; the mixer knows it by its header whatever the file is called.
inline std::string SilentWav(double seconds) { return test_kit::Wav(seconds, {.rate = 8000}); }

struct Played {
  std::string source;  // "audio" or "yindao"
  std::string clip;    // clip name as the lookup gave it
  double at;           // frame time when it started
};

class ReadingFixture : public StudyStoreFixture {
 protected:
  static constexpr double kDt = 1.0 / 60;
  static constexpr double kEnSeconds = 0.5;
  static constexpr double kZhSeconds = 0.8;
  static constexpr double kTishiSeconds = 1.0;
  static constexpr double kOpenSeconds = 0.6;
  static constexpr double kCloseSeconds = 0.7;
  static constexpr double kGuideSeconds[3] = {0.3, 0.4, 0.5};

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    StudyStoreFixture::SetUp();
    std::string error;
    audio_device_ = test_kit::OpenHeadlessAudio(&error);
    ASSERT_TRUE(audio_device_) << error;
    audio_clock_ = std::make_shared<ManualClock>(0);
    app_->SetAudioClock(audio_clock_);
    TraceHelper::ForgetRunState();
    content_ = std::make_unique<StudyContent>(dir_);
    WriteWords();
    played_.clear();
    input_ = std::make_shared<ScriptedInput>();
    app_->AddInputDevice(input_);
  }
  void TearDown() override {
    app_->sceneRoot()->SetActive(false);
    content_.reset();
    TraceHelper::ForgetRunState();
    StudyStoreFixture::TearDown();
    audio_device_.reset();
  }

  // A catalog of the same 30 words as the study order, now with Chinese meanings, and the
  // three files of every word.
  void WriteWords() {
    std::string catalog = "{";
    std::string words = dir_ + "/resources/words/";
    std::ifstream marker_in(std::string(TAVI_SOURCE_DIR) + "/resources/sprites/marker.png", std::ios::binary);
    std::stringstream marker;
    marker << marker_in.rdbuf();
    for (int i = 0; i < 30; ++i) {
      std::string path = "00" + std::to_string(i % 3) + "/w" + std::to_string(i) + "/";
      catalog += (i ? "," : "");
      catalog += "\"" + std::to_string(100 + i) + "\":{\"en\":\"w " + std::to_string(i) + "\",\"zh\":\"字" +
                 std::to_string(i) + "\",\"group_id\":" + std::to_string(i % 3) + ",\"path\":\"" + path + "\"}";
      std::filesystem::create_directories(words + path);
      std::ofstream(words + path + "pic.png", std::ios::binary) << marker.str();
      std::ofstream(words + path + "aud_en.mp3", std::ios::binary) << SilentWav(kEnSeconds);
      std::ofstream(words + path + "aud_zh.mp3", std::ios::binary) << SilentWav(kZhSeconds);
    }
    content_->Write("contents.json", catalog + "}");
  }

  static std::shared_ptr<AudioClip> Clip(double seconds, const std::string& name) {
    auto clip = AudioClip::Decode(SilentWav(seconds), name);
    EXPECT_TRUE(clip) << clip.error();
    return clip ? clip.value() : nullptr;
  }

  static Node* Child(Node* parent, const std::string& name) {
    Node* n = parent->AddChild(name);
    n->rect().anchorMin = n->rect().anchorMax = {0, 0};
    return n;
  }

  // The services, the holder and the screen (hidden, as the scene holds it).
  void Build() {
    auto services = Node::Create("Services");
    services->AddComponent<OrrGlobal3>();
    auto* host = services->AddChild("Host")->AddComponent<test_kit::RegistryHost>();
    Node* hub = services->AddChild("Hub");
    auto* es = hub->AddComponent<EventSystem>();
    auto* module = hub->AddComponent<InputModule>();
    mih_ = hub->AddComponent<MultiInputHelper>();
    mih_->_event_system = es;
    mih_->_base_input_module = module;
    pm_ = services->AddChild("Popups")->AddComponent<PopupManager>();
    host->mih = mih_;
    host->pm = pm_;
    app_->sceneRoot()->AdoptChild(std::move(services));

    Node* root = app_->sceneRoot()->AddChild("RootScene");
    holder_ = root->AddComponent<RootScene::Data_Controller>();
    Node* subviews = Child(root, "subviews");
    screen_ = Child(subviews, "读卡界面");
    screen_->SetActive(false);
    screen_->AddComponent<RawImage>();
    Child(screen_, "Frame")->AddComponent<Image>();
    Node* left = Child(screen_, "left_kapian");
    Node* right = Child(screen_, "right_kapian");
    for (int s = 0; s < 3; ++s) {
      Node* slot = Child(left, "slot" + std::to_string(s));
      slot->SetLocalPosition({0, 300.0f - 300 * s, 0});
      Child(slot, "pic")->AddComponent<Image>();
      Node* wslot = Child(right, "slot" + std::to_string(s));
      wslot->SetLocalPosition({600, 300.0f - 300 * s, 0});
      Node* en = Child(wslot, "en");
      en->AddComponent<Text>();
      en->AddComponent<Animator>()->triggers.push_back({"tan", {{AnimatorProperty::Scale, {1.1f, 1.1f}, 0.1f, Ease::Linear}}});
      Child(wslot, "zh")->AddComponent<Text>();
      Child(wslot, "rest")->SetLocalPosition({0, 0, 0});
      Child(wslot, "raised")->SetLocalPosition({0, 60, 0});
    }
    Node* mask = Child(screen_, "mask");
    Child(mask, "m0")->AddComponent<Image>();
    Child(mask, "m1")->AddComponent<Image>();
    Node* guide = Child(screen_, "yindao");
    guide->SetActive(false);
    Node* remote = Child(guide, "remote");
    for (int h = 0; h < 4; ++h) Child(remote, "h" + std::to_string(h));
    Node* tishi = Child(subviews, DK_Controller::kTishiNodeName);
    tishi->AddComponent<OTTUtils_1_0::Popup>()->_priority = 10;
    tishi->SetActive(false);

    dk_ = screen_->AddComponent<DK_Controller>();
    dk_->left_kapian = left;
    dk_->right_kapian = right;
    audio_ = screen_->AddComponent<AudioSource>();
    yindao_audio_ = screen_->AddComponent<AudioSource>();
    dk_->_audio = audio_;
    dk_->_audio_yindao = yindao_audio_;
    dk_->study_index_text = Child(screen_, "counter")->AddComponent<Text>();
    dk_->shoudong_zidong_text_show = Child(screen_, "caption")->AddComponent<Text>();
    dk_->mask = mask;
    dk_->yindao_trans = guide;
    dk_->yaokongqi_trans = remote;
    dk_->_clip_tishi_zidong = Clip(kTishiSeconds, "tishi");
    dk_->_clip_open_zidong = Clip(kOpenSeconds, "open");
    dk_->_clip_close_zidong = Clip(kCloseSeconds, "close");
    for (int i = 0; i < 3; ++i) dk_->yindao_clip_list.push_back(Clip(kGuideSeconds[i], "guide" + std::to_string(i)));
    Step();
  }

  // Opens the screen as the home scene does and waits until its cards are set up.
  void Open(DK_Controller::CardType kind = DK_Controller::CardType::today, int group = 0, int at = 0) {
    dk_->cardType = kind;
    dk_->group_id = group;
    dk_->xuhao_index = at;
    PopupManager::ShowPopup(screen_);
    for (int i = 0; i < 300 && !dk_->cardsReady(); ++i) Step();
    ASSERT_TRUE(dk_->cardsReady());
  }
  void Close() {
    PopupManager::HidePopup(screen_, std::nullopt);
    for (int i = 0; i < 30; ++i) Step();
  }

  // One frame; the audio clock keeps pace with frame time. Records every recording started.
  void Step() {
    audio_clock_->Advance(kDt);
    app_->Step(kDt);
    Note("audio", audio_);
    Note("yindao", yindao_audio_);
  }
  void StepSeconds(double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kDt)); i < n; ++i) Step();
  }
  void Press(KeyCode key) {
    input_->Press(key);
    Step();
    Step();
  }

  void Note(const std::string& name, const Ref<AudioSource>& source) {
    if (!source || !source->isPlaying() || source->time() != 0 || !source->clip) return;
    played_.push_back({name, source->clip->name(), app_->time()});
  }
  std::vector<std::string> PlayedClips(const std::string& source = "audio") const {
    std::vector<std::string> out;
    for (auto& p : played_)
      if (p.source == source) out.push_back(p.clip);
    return out;
  }

  Node* WordSlot(int s) const { return dk_->right_kapian->GetChild(s); }
  Node* PicSlot(int s) const { return dk_->left_kapian->GetChild(s); }
  std::string CounterText() const { return dk_->study_index_text->text; }
  int TraceCount(const std::string& tags) const {
    int n = 0;
    for (auto& r : TraceHelper::Queued())
      if (r.tags == tags) ++n;
    return n;
  }

  std::unique_ptr<AudioDevice> audio_device_;
  std::shared_ptr<ManualClock> audio_clock_;
  std::unique_ptr<StudyContent> content_;
  std::shared_ptr<ScriptedInput> input_;
  MultiInputHelper* mih_ = nullptr;
  PopupManager* pm_ = nullptr;
  RootScene::Data_Controller* holder_ = nullptr;
  Node* screen_ = nullptr;
  DK_Controller* dk_ = nullptr;
  Ref<AudioSource> audio_;
  Ref<AudioSource> yindao_audio_;
  std::vector<Played> played_;
};

}  // namespace study_test
