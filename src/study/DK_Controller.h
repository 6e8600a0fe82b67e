#pragma once
// DK_Controller: the card reading screen. It shows one card of a list at a time (picture,
// English word, and on OK the Chinese meaning, each with its recording), remembers the cards the
// learner has seen and counts today's, and on closing saves that progress and runs the day
// check. It also turns the cards by itself in automatic mode, prompts a learner who leaves the
// remote alone, and plays a spoken guide the first time anyone opens it.
//
// The screen is a panel of the popup stack: it works when shown (OnEnable) and when hidden
// (OnDisable). Node references, sprites and clips are scene data.
#include <boost/describe.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioClip.h"
#include "platform/AudioSource.h"
#include "platform/Component.h"
#include "platform/Node.h"
#include "platform/Sprite.h"
#include "platform/Text.h"
#include "platform/Texture.h"
#include "study/WordAttr.h"

namespace RootScene {

class DK_Controller : public platform::ComponentOf<DK_Controller> {
 public:
  enum class CardType { today = 0, zhuti = 1 };
  enum class SwitchPower { zidong = 0, shoudong = 1 };
  BOOST_DESCRIBE_NESTED_ENUM(CardType, today, zhuti)
  BOOST_DESCRIBE_NESTED_ENUM(SwitchPower, zidong, shoudong)

  static constexpr const char* kTishiNodeName = "提示自动播放";
  static constexpr const char* kSelectionNodeName = "选卡界面";
  static constexpr const char* kCaptionAuto = "自动播放";
  static constexpr const char* kCaptionManual = "手动播放";
  static constexpr float kSlideOffset = 800;
  static constexpr float kSlideSeconds = 0.2f;
  static constexpr float kFirstTishiSeconds = 60;
  static constexpr float kSecondTishiSeconds = 30;
  static constexpr float kThirdTishiSeconds = 30;
  // How many frames the guide waits for a prompt's background decode before decoding it at once.
  static constexpr int kPromptDecodeFrames = 30;

  // --- the cards ---
  CardType cardType = CardType::today;
  int group_id = 0;
  int xuhao_index = 0;
  std::vector<int> card_id_list;
  std::vector<int> card_old_list;
  std::vector<WordAttr> wordAttr_list;
  std::vector<std::shared_ptr<platform::Sprite>> card_sprite_list;
  std::vector<std::string> card_english_name_list;
  std::vector<std::string> card_chinese_name_list;
  std::vector<std::shared_ptr<platform::AudioClip>> card_english_clip_list;
  std::vector<std::shared_ptr<platform::AudioClip>> card_chinese_clip_list;
  platform::Ref<platform::Node> left_kapian;
  platform::Ref<platform::Node> right_kapian;
  platform::Ref<platform::AudioSource> _audio;
  platform::Ref<platform::Text> study_index_text;
  std::shared_ptr<platform::Texture> _today_tex;
  std::shared_ptr<platform::Texture> _zhuti_tex;
  std::shared_ptr<platform::Sprite> _today_sprite;
  std::shared_ptr<platform::Sprite> _zhuti_sprite;
  platform::Ref<platform::Node> loadingPanel;
  platform::Ref<platform::Node> mask;

  // --- automatic play, hints and the guide ---
  SwitchPower switchPower = SwitchPower::shoudong;
  platform::Ref<platform::Text> shoudong_zidong_text_show;
  platform::Ref<platform::AudioSource> _audio_yindao;
  std::shared_ptr<platform::AudioClip> _clip_tishi_zidong;
  std::shared_ptr<platform::AudioClip> _clip_open_zidong;
  std::shared_ptr<platform::AudioClip> _clip_close_zidong;
  float fanye_time = 0;
  bool is_first_fanye = false;
  float first_tishi_time = kFirstTishiSeconds;
  float second_tishi_time = kSecondTishiSeconds;
  float thirt_tishi_time = kThirdTishiSeconds;
  bool isfirst = true;
  bool issecond = false;
  bool isthird = false;
  bool is_stop = false;
  std::vector<std::shared_ptr<platform::AudioClip>> yindao_clip_list;
  platform::Ref<platform::Node> yindao_trans;
  platform::Ref<platform::Node> yaokongqi_trans;
  bool isFirst = false;
  bool isSwitch = true;

  std::string TypeName() const override { return "DK_Controller"; }

  // Change card: -1 the previous, +1 the next (also the automatic page turn).
  void UpDownBtnClick(int dir);
  void InitEnglishAudioClip();
  void InitChineseAudioClip();
  void SwitchBtnClick();
  void ShowTiShiZiDong(bool show);
  void YinDaoTiShi();
  void InitTiShi();

  // Reads the card list from the study data holder (ReadJson).
  void ReadJson();
  // Whether the cards have been set up since the screen was last shown.
  bool cardsReady() const { return cards_ready_; }
  // The card at the current position, or -1 without cards.
  int CurrentCardId() const;
  // While the screen listens to the child (ShuoYiShuo), automatic play waits: no page turns and
  // the running one stops. Afterwards the next turn leaves time for the answer.
  void PauseForSpeech(bool paused);
  bool speechPaused() const { return speech_paused_; }

  BOOST_DESCRIBE_CLASS(DK_Controller, (),
                       (cardType, group_id, xuhao_index, left_kapian, right_kapian, _audio, study_index_text,
                        _today_tex, _zhuti_tex, _today_sprite, _zhuti_sprite, loadingPanel, mask,
                        shoudong_zidong_text_show, _audio_yindao, _clip_tishi_zidong, _clip_open_zidong,
                        _clip_close_zidong, yindao_clip_list, yindao_trans, yaokongqi_trans, SwitchBtnClick,
                        YinDaoTiShi, InitTiShi),
                       (), ())

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;
  void OnApplicationQuit() override;

 private:
  // When closing writes the seen list of today's cards: after the day check has answered (the
  // order closing by Back keeps), or at once, for a run that is ending and cannot wait for it.
  enum class SeenListWrite { AfterDayCheck, AtOnce };
  // What closing keeps: the seen list, and for today's cards the study index and the day check.
  void SaveProgress(SeenListWrite when);
  void Dress();
  // isFirst, the guide sequence and "first_day" saved, together.
  void StartFirstRunGuide();
  void LoadSeenList(unsigned generation);
  // The steps of a frame: the cards once the study data is read, the automatic page turn, the
  // idle hints of manual mode, the keys.
  void StartWhenDataReady();
  void UpdateAutoTurn(float dt);
  void UpdateIdleHints(float dt, bool any_key);
  void HandleKeys();
  void Init();
  void CloseLoadingPanel();
  void InitCardData();
  void FillColumns();
  void InitPos();
  void SetCounter();
  void ShowColumns(bool show);
  void TurnPage();
  void RestartChinese();
  platform::Node* Slot(platform::Node* column, int index) const;
  platform::Node* TishiNode() const;
  void PlayOn(platform::AudioSource* source, const std::shared_ptr<platform::AudioClip>& clip);
  void StopSequence(RoutineId& id);

  platform::Routine DelayUpDownGo(int dir);
  platform::Routine DelayShowChinese();
  platform::Routine DelayFanYe();
  platform::Routine DelayTiShiTime(int which);
  platform::Routine DelayShowZiDongAudio();
  platform::Routine DelayShowShouDongAudio();
  platform::Routine DelayYiDaoTiShi();

  bool cards_ready_ = false;
  bool speech_paused_ = false;
  bool waiting_ready_ = false;
  // The "first_day" answer came while the screen was hidden: the guide starts at the next showing.
  bool guide_due_ = false;
  // The run is ending and this showing's progress has been saved: the hiding at teardown does
  // not save it again.
  bool progress_kept_ = false;
  // Today's cards this showing put on screen: the seen list keeps every card ever seen, so it
  // cannot say which of today's reviews were read today.
  std::vector<int> shown_;
  // Bumped at every showing and hiding, so answers meant for an earlier showing are dropped.
  unsigned generation_ = 0;
  RoutineId slide_routine_ = 0;
  RoutineId chinese_routine_ = 0;
  RoutineId fanye_routine_ = 0;
  RoutineId tishi1_routine_ = 0;
  RoutineId tishi2_routine_ = 0;
  RoutineId yindao_routine_ = 0;
};

}  // namespace RootScene
