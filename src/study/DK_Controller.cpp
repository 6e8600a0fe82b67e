/*
 * Runs the reading screen, which slides a picture column and a word column through a card list,
 * speaks each card and records what was seen. OnEnable raises waiting_ready_; Update then waits
 * for the data holder and starts the chain of day, day check and seen list that ends in Init,
 * where cards_ready_ opens the way for page turns. Each enable and disable raises generation_, so
 * an answer meant for an earlier showing is dropped. switchPower chooses between manual keys with
 * idle hints and timed automatic turns, and both move through UpDownBtnClick. OnDisable resets the
 * modes and saves progress unless OnApplicationQuit has just done so.
 */
#include "study/DK_Controller.h"

#include <algorithm>

#include "navigation/MultiInputHelper.h"
#include "navigation/PopupManager.h"
#include "platform/Animator.h"
#include "platform/App.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/RawImage.h"
#include "platform/Tween.h"
#include "services/CacheHelper.h"
#include "study/Data_Controller.h"
#include "study/GetDayIndexManager.h"
#include "study/ISeenListView.h"
#include "study/SeenList.h"
#include "telemetry/TraceHelper.h"
#include "utilities/ResourceLookup.h"

namespace RootScene {

using OTTUtils_1_0::MultiInputHelper;
using OTTUtils_1_0::PopupManager;
using platform::Color;
using platform::Log;
using platform::Node;
using platform::Ref;
using platform::Routine;
using platform::Text;
using platform::Vec3;
using platform::WaitFrames;
using platform::WaitSeconds;
using platform::WaitUntil;

namespace {

// A missing clip counts as 0 seconds, so the waits and turn times built on it pass straight on.
float LengthOf(const std::shared_ptr<platform::AudioClip>& clip) { return clip ? clip->length() : 0.0f; }

// English texts keep their words together on one line.
std::string WithNoBreakSpaces(const std::string& text) {
  // Each space becomes U+00A0, two bytes in UTF-8, so "ice cream" grows from 9 bytes to 10. Going
  // byte by byte cannot split other characters, because no byte of a multi-byte UTF-8 character
  // equals 0x20.
  std::string out;
  for (char c : text) {
    if (c == ' ') out += "\xC2\xA0";
    else out += c;
  }
  return out;
}

template <class T>
T* ComponentOn(Node* node) {
  return node ? node->GetComponent<T>() : nullptr;
}

// The holder on this node's own root goes before the shared instance. The result can still be
// null, so callers check it.
Data_Controller* FindHolder(Node* node) {
  if (auto* holder = Data_Controller::OnRootOf(node)) return holder;
  return Data_Controller::instance.get();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

void DK_Controller::Awake() {
  // The first-run guide is decided once per creation of the screen.
  Ref<DK_Controller> self(this);
  CacheHelper::LoadData(GetDayIndexManager::kFirstDayKey, 1)
      .Subscribe(
          [self](const std::string& text) {
            DK_Controller* dk = self.get();
            // A null dk means the screen was destroyed before the answer came; stored text means a
            // first day is already on record, so no guide is due.
            if (!dk || !text.empty()) return;
            // An answer that finds the screen closed again keeps the guide for its next showing:
            // a hidden screen runs no sequence, and the guide must not count as seen unplayed.
            if (!dk->isActiveAndEnabled()) {
              dk->guide_due_ = true;
              return;
            }
            dk->StartFirstRunGuide();
          },
          [](const platform::rx::Error& e) {
            Log::Warning("DK_Controller: first_day could not be read, no guide: " + e.message);
          });
}

void DK_Controller::OnEnable() {
  ++generation_;
  progress_kept_ = false;
  cards_ready_ = false;
  Dress();
  // The cards are not read here because the holder may still be loading; Update polls it each
  // frame through StartWhenDataReady. The guide below does not wait for that.
  waiting_ready_ = true;
  if (guide_due_) {
    guide_due_ = false;
    StartFirstRunGuide();
  }
}

void DK_Controller::StartFirstRunGuide() {
  Log::Info("DK_Controller: first opening, playing the guide");
  isFirst = true;
  YinDaoTiShi();
  // Saved as the guide starts, not as it ends, so a guide the learner cuts short with a key has
  // been recorded too.
  GetDayIndexManager::SaveFirstDay();
}

void DK_Controller::OnDisable() {
  // Closed before its cards were set up: the answers that would have closed the loading panel
  // are dropped below, and the panel forbids Back, so it goes with the screen.
  if (!cards_ready_) CloseLoadingPanel();
  ++generation_;
  waiting_ready_ = false;
  cards_ready_ = false;
  StopAllRoutines();
  // The routines are gone but their ids would remain; zero means "none running", so a later
  // StopSequence does not act on a stale id.
  slide_routine_ = chinese_routine_ = fanye_routine_ = tishi1_routine_ = tishi2_routine_ = yindao_routine_ = 0;

  // A slide or a raised word may have been cut off half-way, so the words go back to their rest
  // places and the Chinese is hidden before the next showing.
  InitPos();
  InitTiShi();
  switchPower = SwitchPower::shoudong;
  TraceHelper::ExitAutoPlay();
  if (Node* guide = yindao_trans.get()) guide->SetActive(false);
  isSwitch = true;
  isFirst = false;
  speech_paused_ = false;

  std::string text = SeenList::Format(card_old_list);
  // When OnApplicationQuit has already saved this showing, a second save and a second progress
  // report are skipped.
  if (!progress_kept_) SaveProgress(SeenListWrite::AfterDayCheck);
  progress_kept_ = false;

  // The selection screen gets the list from memory: for today's cards the stored copy is written
  // only after the day check answers, so reading the store here could give the older list.
  if (Node* self = node(); self && self->parent())
    if (Node* selection = self->parent()->Find(kSelectionNodeName))
      if (auto* view = selection->GetComponent<ISeenListView>()) view->LoadDataColor(text);

  ShowColumns(false);
  if (Node* guide = yindao_trans.get()) guide->SetActive(false);
}

void DK_Controller::OnApplicationQuit() {
  // The TV box is stopping the app (it sends a stop signal when the learner switches apps or the
  // box goes to sleep): what closing would keep is saved now, while the run can still send it.
  Log::Info("DK_Controller: the app is stopping; saving as closing does");
  SaveProgress(SeenListWrite::AtOnce);
  progress_kept_ = true;
}

void DK_Controller::SaveProgress(SeenListWrite when) {
  // With nothing seen there is nothing to store, and an empty text must not replace the list
  // already kept.
  if (card_old_list.empty()) return;
  std::string text = SeenList::Format(card_old_list);
  // The text is captured by value and the screen not at all, so this can run from a late callback
  // after the screen has closed or been destroyed.
  auto save_list = [text] {
    CacheHelper::SaveData(SeenList::kStoreKey, text)
        .Subscribe({}, [](const platform::rx::Error& e) { Log::Warning("DK_Controller: seen list not saved: " + e.message); });
  };
  // A zhuti showing adds to the seen list only; the study index and the day check are left to
  // today's cards.
  if (cardType == CardType::zhuti) {
    save_list();
    return;
  }
  int total = static_cast<int>(card_id_list.size());
  // The seen list can also hold ids added by zhuti showings, so its length is not the day's
  // progress; only ids that are in this card list count.
  int seen = SeenList::CountCommon(card_old_list, card_id_list);
  Log::Info("DK_Controller: closing with " + std::to_string(seen) + "/" + std::to_string(total) + " seen");
  // How far the day got, for the parent's report (the stored values keep only the latest).
  TraceParams progress{{"seen", seen}, {"total", total}};
  if (Data_Controller* holder = FindHolder(node()); holder && holder->isReadOK) {
    progress.Add("day", holder->study_day);
    progress.Add("shown", SeenList::Format(shown_));
  }
  // Emptied with each report, so the next one names only cards shown since.
  shown_.clear();
  TraceHelper::Trace("study_progress", progress);
  // The day check reads the study index, so it starts only once that write has ended.
  GetDayIndexManager::SaveStudyIndex(seen, [total, save_list, when] {
    GetDayIndexManager::DayPassYesOrNo(total, [save_list, when](int day) {
      Log::Info("DK_Controller: day check on closing gives day " + std::to_string(day));
      if (when == SeenListWrite::AfterDayCheck) save_list();
    });
  });
  // AfterDayCheck stores the list last, once both callbacks above have run. AtOnce does not wait
  // for them, because a stopping app may end before their answers arrive.
  if (when == SeenListWrite::AtOnce) save_list();
}

void DK_Controller::Dress() {
  bool today = cardType == CardType::today;
  // Outside today mode the counter has alpha 0: its text is still set, but it cannot be seen.
  if (Text* counter = study_index_text.get()) counter->color = today ? Color{1, 0, 0, 1} : Color{1, 1, 1, 0};
  if (Node* n = node()) {
    if (Node* first = n->GetChild(0))
      if (auto* image = first->GetComponent<platform::Image>()) image->sprite = today ? _today_sprite : _zhuti_sprite;
    if (auto* background = n->GetComponent<platform::RawImage>()) background->texture = today ? _today_tex : _zhuti_tex;
  }
  if (Node* m = mask.get())
    if (auto* tint = ComponentOn<platform::Image>(m->GetChild(1)))
      tint->color = today ? Color{80 / 255.0f, 202 / 255.0f, 1, 1} : Color{1, 95 / 255.0f, 95 / 255.0f, 1};
}

// ---------------------------------------------------------------------------------------------
// Reading the list and setting up

void DK_Controller::ReadJson() {
  // These lists are parallel: entry i of each belongs to card i, so they are cleared and filled
  // together. One opening reads them twice, first for the card count DayCheck needs and again in
  // Init, after the answers have come. Without a holder they stay empty and Init shows "0/0".
  card_id_list.clear();
  wordAttr_list.clear();
  card_sprite_list.clear();
  card_english_name_list.clear();
  card_chinese_name_list.clear();
  card_english_clip_list.clear();
  card_chinese_clip_list.clear();
  Data_Controller* holder = FindHolder(node());
  if (!holder) {
    Log::Error("DK_Controller: no study data holder");
    return;
  }
  if (cardType == CardType::today) {
    const auto& order = holder->word_list_all;
    if (!order.empty()) {
      const long long n = static_cast<long long>(order.size());
      // The holder's entries are positions in word_list_all, not word ids, and they wrap at both
      // ends: with 100 words, 103 gives position 3 and -1 gives 99. The second modulo is needed
      // because % keeps the sign of a negative value in C++.
      for (int index : holder->card_id_list) card_id_list.push_back(order[static_cast<size_t>(((index % n) + n) % n)]);
    }
  } else {
    for (const auto& [id, word] : holder->wordAttr_all_list)
      if (word.group_id == group_id) card_id_list.push_back(id);
  }
  std::vector<int> kept;
  for (int id : card_id_list) {
    auto it = holder->wordAttr_all_list.find(id);
    if (it == holder->wordAttr_all_list.end()) {
      // A card without a record could not be shown at all; leave it out of this showing.
      Log::Warning("DK_Controller: word " + std::to_string(id) + " is not in the catalog; left out");
      continue;
    }
    const WordAttr& word = it->second;
    kept.push_back(id);
    wordAttr_list.push_back(word);
    card_english_name_list.push_back(word.en);
    card_chinese_name_list.push_back(word.zh);
    const std::string base = "words/" + word.path;
    auto en = Orrery::Tools::LoadResourceByPath<platform::AudioClip>(base + "aud_en.mp3");
    auto zh = Orrery::Tools::LoadResourceByPath<platform::AudioClip>(base + "aud_zh.mp3");
    auto pic = Orrery::Tools::LoadResourceByPath<platform::Sprite>(base + "pic.png");
    if (!en || !zh || !pic) Log::Warning("DK_Controller: files of word " + std::to_string(id) + " missing under " + base);
    // A missing file is still pushed, as a null entry; skipping it would shift every later card's
    // sound or picture by one.
    card_english_clip_list.push_back(std::move(en));
    card_chinese_clip_list.push_back(std::move(zh));
    card_sprite_list.push_back(std::move(pic));
  }
  // The ids left out above must leave this list too: if 7 has no record in {5, 7, 9}, the list
  // becomes {5, 9}, and index 1 means word 9 in every list.
  card_id_list = std::move(kept);
}

void DK_Controller::LoadSeenList(unsigned generation) {
  Ref<DK_Controller> self(this);
  // Success and failure both end here, so Init runs and takes down the loading panel either way.
  // The generation check stops an answer that outlived its showing from setting up a newer one.
  auto apply = [self, generation](const std::vector<int>& seen) {
    DK_Controller* dk = self.get();
    if (!dk || dk->generation_ != generation) return;
    dk->card_old_list = seen;
    dk->Init();
  };
  CacheHelper::LoadData(SeenList::kStoreKey, 1)
      .Subscribe([apply](const std::string& text) { apply(SeenList::Parse(text)); },
                 [apply](const platform::rx::Error& e) {
                   // Reading on with an empty list beats a screen stuck on its loading panel.
                   Log::Warning("DK_Controller: seen list could not be read, starting empty: " + e.message);
                   apply({});
                 });
}

void DK_Controller::Init() {
  ReadJson();
  if (card_id_list.empty()) {
    Log::Warning("DK_Controller: no cards to show");
    if (Text* counter = study_index_text.get()) counter->text = "0/0";
    CloseLoadingPanel();
    // cards_ready_ stays false on this path, so page turns, Confirm's Chinese and the idle hints
    // remain off.
    return;
  }
  const int n = static_cast<int>(card_id_list.size());
  // The clicked position can lie past the end once cards were left out: position 12 of 10 cards
  // becomes 2. The wrap must come before the steps below, since the card lists are indexed with
  // xuhao_index directly.
  xuhao_index = ((xuhao_index % n) + n) % n;
  InitCardData();
  FillColumns();
  InitPos();
  ShowColumns(true);
  // Set only after the columns are filled and placed, because from here Update lets keys and
  // automatic turns use them.
  cards_ready_ = true;
  Log::Info("DK_Controller: " + std::to_string(n) + " cards, at " + std::to_string(xuhao_index));
  // During the guide the card stays silent so that the two do not speak at once; DelayYiDaoTiShi
  // plays this clip when it ends.
  if (!isFirst) InitEnglishAudioClip();
  CloseLoadingPanel();
}

void DK_Controller::CloseLoadingPanel() {
  // Opened from the selection grid, the screen finds the panel closed already.
  if (Node* loading = loadingPanel.get(); loading && loading->activeSelf()) PopupManager::HidePopup(loading, std::nullopt);
}

void DK_Controller::InitCardData() {
  const int current = CurrentCardId();
  const bool known = std::find(card_old_list.begin(), card_old_list.end(), current) != card_old_list.end();
  if (cardType == CardType::zhuti) {
    if (known) return;
    card_old_list.push_back(current);
    if (Text* counter = study_index_text.get())
      counter->text = std::to_string(SeenList::CountCommon(card_old_list, card_id_list));
    return;
  }
  // Opened at position 4 of 10 with nothing seen, the seen list gets the id at position 0, shown_
  // gets the one at position 4, and the counter reads "1/10".
  if (card_old_list.empty()) {
    // A first reading of the day starts its seen list with the day's first card, as the
    // selection screen does, wherever the screen opens.
    card_old_list.push_back(card_id_list.front());
    shown_.push_back(current);
    if (Text* counter = study_index_text.get()) counter->text = "1/" + std::to_string(card_id_list.size());
    return;
  }
  if (!known) card_old_list.push_back(current);
  SetCounter();
}

void DK_Controller::SetCounter() {
  // shown_ takes each id once, in the order of first showing, and unlike the seen list it holds
  // only what was on screen. CurrentCardId gives -1 for an empty list, which the >= 0 test keeps
  // out.
  if (int current = CurrentCardId(); cardType == CardType::today && current >= 0 &&
                                     std::find(shown_.begin(), shown_.end(), current) == shown_.end())
    shown_.push_back(current);
  if (Text* counter = study_index_text.get())
    counter->text = std::to_string(SeenList::CountCommon(card_old_list, card_id_list)) + "/" +
                    std::to_string(card_id_list.size());
}

int DK_Controller::CurrentCardId() const {
  if (card_id_list.empty()) return -1;
  const int n = static_cast<int>(card_id_list.size());
  return card_id_list[static_cast<size_t>(((xuhao_index % n) + n) % n)];
}

// A null column gives null, so nested Slot calls and ComponentOn can be chained without a check at
// each level.
Node* DK_Controller::Slot(Node* column, int index) const { return column ? column->GetChild(index) : nullptr; }

void DK_Controller::FillColumns() {
  const int n = static_cast<int>(card_id_list.size());
  if (n == 0) return;
  // The columns slide in opposite directions, so their neighbours are in opposite order. With 5
  // cards at p = 0, q is 4 and r is 1: the pictures are {4, 0, 1} and the words {1, 0, 4}, and
  // slot 1 holds the current card in both. With a single card the three slots show the same one.
  const int p = xuhao_index, q = (p + n - 1) % n, r = (p + 1) % n;
  const int pictures[3] = {q, p, r};
  const int words[3] = {r, p, q};
  for (int slot = 0; slot < 3; ++slot) {
    if (auto* image = ComponentOn<platform::Image>(Slot(Slot(left_kapian.get(), slot), 0)))
      image->sprite = card_sprite_list[pictures[slot]];
    Node* word_slot = Slot(right_kapian.get(), slot);
    if (auto* en = ComponentOn<platform::Text>(Slot(word_slot, 0))) en->text = WithNoBreakSpaces(card_english_name_list[words[slot]]);
    if (auto* zh = ComponentOn<platform::Text>(Slot(word_slot, 1))) zh->text = card_chinese_name_list[words[slot]];
  }
}

void DK_Controller::InitPos() {
  for (int slot = 0; slot < 3; ++slot) {
    Node* word_slot = Slot(right_kapian.get(), slot);
    Node* en = Slot(word_slot, 0);
    Node* rest = Slot(word_slot, 2);
    if (en && rest) {
      // A tween still running on the word would move it away again after it is put back.
      platform::Tweens::Kill(en);
      en->SetWorldPosition(rest->WorldPosition());
    }
    if (Node* zh = Slot(word_slot, 1)) zh->SetActive(false);
  }
}

void DK_Controller::ShowColumns(bool show) {
  if (Node* left = left_kapian.get()) left->SetActive(show);
  if (Node* right = right_kapian.get()) right->SetActive(show);
  if (Text* counter = study_index_text.get()) counter->node()->SetActive(show);
}

// ---------------------------------------------------------------------------------------------
// Every frame

void DK_Controller::Update() {
  // The data check comes first, so the steps below see this frame's state. Keys are handled after
  // the automatic turn, so a pause or a mode switch takes effect on turning from the next frame.
  if (waiting_ready_) StartWhenDataReady();

  const float dt = app() ? static_cast<float>(app()->deltaTime()) : 0.0f;
  const bool any_key = MultiInputHelper::GetAnyKeyDown();

  UpdateAutoTurn(dt);
  UpdateIdleHints(dt, any_key);
  HandleKeys();

  // 4. Any key starts the idle count again.
  if (any_key) InitTiShi();
}

void DK_Controller::StartWhenDataReady() {
  Data_Controller* holder = FindHolder(node());
  if (!holder || !holder->isReadOK) return;
  // Lowered before the requests go out, so one showing starts the chain once instead of on every
  // frame.
  waiting_ready_ = false;
  ReadJson();
  const unsigned generation = generation_;
  Ref<DK_Controller> self(this);
  GetDayIndexManager::LoadDay([self, generation](int day) {
    DK_Controller* dk = self.get();
    // Checked after each answer, since the screen can be closed, reopened or destroyed between the
    // two.
    if (!dk || dk->generation_ != generation) return;
    // Day 0 goes straight to the seen list, with no day check and no day written back.
    if (day == 0) {
      dk->LoadSeenList(generation);
      return;
    }
    GetDayIndexManager::DayCheck(static_cast<int>(dk->card_id_list.size()), [self, generation](int checked, bool read_service) {
      DK_Controller* again = self.get();
      if (!again || again->generation_ != generation) return;
      again->LoadSeenList(generation);
      // A day that came from the local copy may be older than the service's: writing it
      // back would undo progress made on another TV or not yet confirmed here.
      if (read_service) GetDayIndexManager::SaveDay(checked);
    });
  });
}

// 1. Automatic page turns.
void DK_Controller::UpdateAutoTurn(float dt) {
  // fanye_time stands still while play is paused, while the prompt of a mode switch is heard
  // (isSwitch is false) and during speech, so the countdown goes on from where it stopped.
  if (switchPower != SwitchPower::zidong || is_stop || !isSwitch || speech_paused_) return;
  // Automatic play that starts from idling changes only switchPower, so the caption is brought up
  // to date here.
  if (Text* caption = shoudong_zidong_text_show.get()) caption->text = kCaptionAuto;
  if (!cards_ready_) return;
  // DelayShowZiDongAudio clears this flag, so the first turn follows its prompt at once; later
  // turns wait for fanye_time to run out.
  if (!is_first_fanye) {
    is_first_fanye = true;
    TurnPage();
  } else {
    fanye_time -= dt;
    if (fanye_time < 0) TurnPage();
  }
}

// 2. Idle hints in manual mode. Until the cards are set up the screen is its loading panel: a
// learner waiting there is not idle, and automatic play must not start on cards not yet shown.
void DK_Controller::UpdateIdleHints(float dt, bool any_key) {
  if (switchPower == SwitchPower::shoudong && cards_ready_) {
    // The stages run in a chain: this timer shows hint 1, whose routine sets issecond when its
    // clip ends; the second timer shows hint 2, whose routine sets isthird; the third starts
    // automatic play. This timer goes on falling below zero, and isfirst keeps the hint from
    // showing again.
    first_tishi_time -= dt;
    if (first_tishi_time < 0 && isfirst) {
      ShowTiShiZiDong(true);
      isfirst = false;
      tishi1_routine_ = StartRoutine(DelayTiShiTime(1));
    }
    if (issecond) {
      second_tishi_time -= dt;
      if (second_tishi_time < 0) {
        ShowTiShiZiDong(true);
        issecond = false;
        tishi2_routine_ = StartRoutine(DelayTiShiTime(2));
      }
    }
    if (isthird) {
      thirt_tishi_time -= dt;
      if (thirt_tishi_time < 0) {
        Log::Info("DK_Controller: idle, automatic play starts");
        switchPower = SwitchPower::zidong;
        TraceHelper::EnterAutoPlay("idle");
        isthird = false;
      }
    }
  }
  if (switchPower != SwitchPower::shoudong || !any_key) return;
  Node* tishi = TishiNode();
  if (tishi && tishi->activeSelf()) {
    // A hint routine left running would set issecond or isthird after the key had started the idle
    // count again.
    StopSequence(tishi1_routine_);
    StopSequence(tishi2_routine_);
    ShowTiShiZiDong(false);
  }
  Node* guide = yindao_trans.get();
  if (guide && guide->activeSelf()) {
    // Any key in manual mode also skips the guide, and its voice is stopped apart from its routine
    // because the clip plays on by itself.
    StopSequence(yindao_routine_);
    guide->SetActive(false);
    if (auto* yindao = _audio_yindao.get()) yindao->Stop();
  }
}

// 3. The keys.
void DK_Controller::HandleKeys() {
  if (switchPower == SwitchPower::shoudong) {
    if (MultiInputHelper::GetKeyDown(MultiInputHelper::UP_KEYS)) UpDownBtnClick(-1);
    else if (MultiInputHelper::GetKeyDown(MultiInputHelper::DOWN_KEYS)) UpDownBtnClick(+1);
    if (MultiInputHelper::GetKeyDown(MultiInputHelper::CONFIRM_KEYS)) RestartChinese();
  } else if (MultiInputHelper::GetKeyDown(MultiInputHelper::CONFIRM_KEYS)) {
    // The pause holds back the next turn only; a DelayFanYe already running speaks the current
    // card to its end.
    is_stop = !is_stop;
    Log::Info(std::string("DK_Controller: automatic play ") + (is_stop ? "paused" : "resumed"));
  }
  // Right switches the mode: holding it switches once, its repeats would flip the mode back and forth.
  if (MultiInputHelper::GetKeyDown(MultiInputHelper::RIGHT_KEYS, platform::KeyRepeats::Ignore)) SwitchBtnClick();
}

void DK_Controller::PauseForSpeech(bool paused) {
  // A repeated call with the same state changes nothing, so a second "false" cannot lengthen the
  // wait again.
  if (paused == speech_paused_) return;
  speech_paused_ = paused;
  if (paused) {
    StopSequence(fanye_routine_);
    return;
  }
  // The answer (a cheer, the word again, a hint) is heard before the next automatic turn.
  constexpr float kAfterAnswerSeconds = 3;
  // Raises a short wait and leaves a longer one alone: 1.2 s becomes 3 s, 8 s stays 8 s.
  if (fanye_time < kAfterAnswerSeconds) fanye_time = kAfterAnswerSeconds;
}

void DK_Controller::InitTiShi() {
  first_tishi_time = kFirstTishiSeconds;
  second_tishi_time = kSecondTishiSeconds;
  thirt_tishi_time = kThirdTishiSeconds;
  // Only the first stage is armed; DelayTiShiTime arms the other two in turn.
  isfirst = true;
  issecond = false;
  isthird = false;
}

// ---------------------------------------------------------------------------------------------
// Manual reading

void DK_Controller::UpDownBtnClick(int dir) {
  const int n = static_cast<int>(card_id_list.size());
  if (!cards_ready_ || n == 0) return;
  // The index moves at once and the slide follows, so quick presses each count. The list is a
  // ring: with 5 cards, up from 0 gives 4 and down from 4 gives 0.
  xuhao_index = ((xuhao_index + dir) % n + n) % n;
  // Ending the earlier slide also drops the English clip waiting at its end, so a card passed
  // quickly is not spoken.
  StopSequence(slide_routine_);
  slide_routine_ = StartRoutine(DelayUpDownGo(dir));
  const int current = CurrentCardId();
  // An empty seen list is not started here, because InitCardData decides its first entry.
  if (!card_old_list.empty() && std::find(card_old_list.begin(), card_old_list.end(), current) == card_old_list.end())
    card_old_list.push_back(current);
  SetCounter();
}

Routine DK_Controller::DelayUpDownGo(int dir) {
  Node* left = left_kapian.get();
  Node* right = right_kapian.get();
  for (Node* column : {left, right}) {
    if (!column) continue;
    // Stopping the slide routine does not end its tween, which would pull against the new start
    // position.
    platform::Tweens::Kill(column);
    Vec3 at = column->localPosition();
    const float offset = column == left ? -kSlideOffset * dir : kSlideOffset * dir;
    column->SetLocalPosition(Vec3(at.x, offset, at.z));
  }
  // Filled after the jump, while the columns stand off by one offset. For dir = +1 the card just
  // left is now in slot 0 on the left and slot 2 on the right, and the move back to y = 0 brings
  // the new card's slot 1 into place.
  FillColumns();
  for (Node* column : {left, right}) {
    if (!column) continue;
    Vec3 at = column->localPosition();
    platform::Tweens::Move(column, Vec3(at.x, 0, at.z), kSlideSeconds)->SetEase(platform::Ease::InQuad);
  }
  co_await WaitSeconds(kSlideSeconds);
  // The English word may still be raised and the Chinese shown from the previous card; both are
  // reset before the new card speaks.
  InitPos();
  InitEnglishAudioClip();
}

void DK_Controller::RestartChinese() {
  if (!cards_ready_) return;
  // Confirm pressed again starts the meaning over instead of running two sequences on the same
  // label.
  StopSequence(chinese_routine_);
  chinese_routine_ = StartRoutine(DelayShowChinese());
}

Routine DK_Controller::DelayShowChinese() {
  co_await WaitFrames(1);
  Node* word_slot = Slot(right_kapian.get(), 1);
  Node* en = Slot(word_slot, 0);
  Node* raised = Slot(word_slot, 3);
  Node* zh = Slot(word_slot, 1);
  if (en && raised) {
    platform::Tweens::Kill(en);
    en->SetWorldPosition(raised->WorldPosition());
  }
  // Made transparent before the node is activated below, so the word fades in from nothing instead
  // of flashing at full strength.
  if (auto* label = ComponentOn<platform::Text>(zh)) label->color = Color{1, 1, 1, 0};
  co_await WaitFrames(1);
  if (auto* animator = ComponentOn<platform::Animator>(en)) animator->SetTrigger("tan");
  if (zh) zh->SetActive(true);
  InitChineseAudioClip();
  if (auto* label = ComponentOn<platform::Text>(zh)) {
    // The tween can outlast the label, so its callbacks hold a Ref and test it rather than keep
    // the raw pointer.
    Ref<platform::Text> target(label);
    platform::Tweens::Color(
        zh, [target] { return target ? target->color : Color::White(); },
        [target](Color c) {
          if (target) target->color = c;
        },
        Color::White(), 0.2f)
        ->SetEase(platform::Ease::Linear);
  }
}

void DK_Controller::PlayOn(platform::AudioSource* source, const std::shared_ptr<platform::AudioClip>& clip) {
  if (!source) return;
  // Card sounds, mode prompts and hints share _audio, so starting one cuts off whatever it was
  // playing.
  source->Stop();
  source->clip = clip;
  source->Play();
}

void DK_Controller::InitEnglishAudioClip() {
  if (card_english_clip_list.empty()) return;
  PlayOn(_audio.get(), card_english_clip_list[xuhao_index]);
  // This card's meaning and the cards either side are the next to speak: their sounds are made
  // ready in the background.
  const int n = static_cast<int>(card_english_clip_list.size());
  for (int step : {0, 1, -1}) {
    // At position 0 of 5 the steps give cards 0, 1 and 4.
    const size_t j = static_cast<size_t>(((xuhao_index + step) % n + n) % n);
    for (const auto* list : {&card_english_clip_list, &card_chinese_clip_list})
      if (j < list->size() && (*list)[j]) (*list)[j]->Prefetch();
  }
  // And the prompts Right plays at once, switching the mode: kept once decoded.
  for (const auto* prompt : {&_clip_open_zidong, &_clip_close_zidong})
    if (*prompt) {
      (*prompt)->KeepResident();
      (*prompt)->Prefetch();
    }
}

void DK_Controller::InitChineseAudioClip() {
  if (card_chinese_clip_list.empty()) return;
  PlayOn(_audio.get(), card_chinese_clip_list[xuhao_index]);
}

void DK_Controller::StopSequence(RoutineId& id) {
  // The id is taken by reference and zeroed, so calling this twice, or with nothing running, does
  // no harm.
  if (id) StopRoutine(id);
  id = 0;
}

// ---------------------------------------------------------------------------------------------
// Automatic play

void DK_Controller::TurnPage() {
  StopSequence(fanye_routine_);
  fanye_routine_ = StartRoutine(DelayFanYe());
  // Time until the next turn: with a 1.5 s Chinese and a 1 s English clip it is 3 + 2 + 2 = 7 s.
  // DelayFanYe plays both clips twice and adds kSlideSeconds, 0.1 s and 1.5 s of its own.
  fanye_time = 2 * LengthOf(card_chinese_clip_list[xuhao_index]) + 2 * LengthOf(card_english_clip_list[xuhao_index]) +
               0.5f + 1.5f;
}

Routine DK_Controller::DelayFanYe() {
  UpDownBtnClick(+1);
  // The first English clip is not played here: the slide routine started by UpDownBtnClick plays
  // it when the slide ends, and the next wait lets it finish.
  co_await WaitSeconds(kSlideSeconds);
  co_await WaitSeconds(LengthOf(card_english_clip_list[xuhao_index]));
  RestartChinese();
  // DelayShowChinese lets two frames pass before its clip starts; this short wait makes up for
  // them.
  co_await WaitSeconds(0.1);
  co_await WaitSeconds(LengthOf(card_chinese_clip_list[xuhao_index]));
  co_await WaitSeconds(1.5);
  InitEnglishAudioClip();
  co_await WaitSeconds(LengthOf(card_english_clip_list[xuhao_index]));
  InitChineseAudioClip();
  co_await WaitSeconds(LengthOf(card_chinese_clip_list[xuhao_index]));
}

void DK_Controller::SwitchBtnClick() {
  // Ends the turn, slide, hint and guide sequences together, so none of them can speak over the
  // prompt or change the mode's flags afterwards.
  StopAllRoutines();
  slide_routine_ = chinese_routine_ = fanye_routine_ = tishi1_routine_ = tishi2_routine_ = yindao_routine_ = 0;
  if (auto* audio = _audio.get()) audio->Stop();
  // Holds back automatic turns until the prompt's routine sets it again at its end.
  isSwitch = false;
  if (switchPower == SwitchPower::shoudong) StartRoutine(DelayShowZiDongAudio());
  else StartRoutine(DelayShowShouDongAudio());
}

Routine DK_Controller::DelayShowZiDongAudio() {
  PlayOn(_audio.get(), _clip_open_zidong);
  // Set before the prompt is waited out, so Right pressed during the prompt already sees the new
  // mode and switches back.
  switchPower = SwitchPower::zidong;
  Log::Info("DK_Controller: automatic play switched on");
  TraceHelper::EnterAutoPlay("manual");
  co_await WaitSeconds(LengthOf(_clip_open_zidong));
  if (Text* caption = shoudong_zidong_text_show.get()) caption->text = kCaptionAuto;
  is_first_fanye = false;
  isSwitch = true;
}

Routine DK_Controller::DelayShowShouDongAudio() {
  PlayOn(_audio.get(), _clip_close_zidong);
  switchPower = SwitchPower::shoudong;
  Log::Info("DK_Controller: automatic play switched off");
  TraceHelper::ExitAutoPlay();
  co_await WaitSeconds(LengthOf(_clip_close_zidong));
  if (Text* caption = shoudong_zidong_text_show.get()) caption->text = kCaptionManual;
  // With this set, automatic play that later starts from idling counts down what is left in
  // fanye_time instead of taking the immediate first turn.
  is_first_fanye = true;
  isSwitch = true;
}

// ---------------------------------------------------------------------------------------------
// Idle hints

Node* DK_Controller::TishiNode() const {
  Node* self = node();
  return self && self->parent() ? self->parent()->Find(kTishiNodeName) : nullptr;
}

void DK_Controller::ShowTiShiZiDong(bool show) {
  Node* tishi = TishiNode();
  if (show) {
    if (!tishi) {
      Log::Warning(std::string("DK_Controller: no hint panel \"") + kTishiNodeName + "\"");
      return;
    }
    PopupManager::ShowPopup(tishi);
    return;
  }
  // Only the hint panel itself is closed: closing "the top panel" blindly could close the
  // reading screen when the hint is no longer on top.
  if (tishi && tishi->activeSelf()) PopupManager::HidePopup(tishi, std::nullopt);
}

Routine DK_Controller::DelayTiShiTime(int which) {
  Log::Info("DK_Controller: idle hint " + std::to_string(which));
  PlayOn(_audio.get(), _clip_tishi_zidong);
  co_await WaitSeconds(LengthOf(_clip_tishi_zidong));
  // The next stage is armed only after the clip has ended, so the time the hint is speaking does
  // not count as idle.
  if (which == 1) issecond = true;
  else isthird = true;
  ShowTiShiZiDong(false);
}

// ---------------------------------------------------------------------------------------------
// First-run guide

void DK_Controller::YinDaoTiShi() {
  StopSequence(yindao_routine_);
  yindao_routine_ = StartRoutine(DelayYiDaoTiShi());
}

Routine DK_Controller::DelayYiDaoTiShi() {
  Node* guide = yindao_trans.get();
  Node* remote = yaokongqi_trans.get();
  // Switches every child off before lighting the listed ones, so an empty list clears the remote's
  // picture.
  auto highlights = [remote](std::initializer_list<int> shown) {
    if (!remote) return;
    for (size_t i = 0; i < remote->childCount(); ++i) remote->GetChild(i)->SetActive(false);
    for (int i : shown)
      if (Node* h = remote->GetChild(static_cast<size_t>(i))) h->SetActive(true);
  };
  // A list with fewer than three clips gives null for the rest; such a step waits for no decode
  // and lasts 0 seconds.
  auto clip = [this](size_t i) { return i < yindao_clip_list.size() ? yindao_clip_list[i] : nullptr; };
  // The guide's prompts were decoded when the scene loaded, but the sound budget may have let
  // their PCM go since: they are decoded again in the background, and each is played once its
  // decode is done (or after a few frames, when it is decoded at once as before), so the decode
  // never falls in the frame that opens the screen.
  for (size_t i = 0; i < 3; ++i)
    if (auto c = clip(i)) c->Prefetch();
  auto decoded = [](const std::shared_ptr<platform::AudioClip>& c, int& frames) {
    // Polls are counted only while the clip is not ready. With a limit of 3, the fourth poll would
    // let the prompt go ahead anyway; waited is set back to 0 before each prompt so that each has
    // the full allowance.
    return !c || c->ready() || ++frames > kPromptDecodeFrames;
  };
  if (guide) guide->SetActive(true);
  highlights({});
  co_await WaitFrames(1);
  int waited = 0;
  // The references stay valid across the wait because the locals they name live in the coroutine's
  // frame.
  co_await WaitUntil([&] { return decoded(clip(0), waited); });
  highlights({0, 1});
  PlayOn(_audio_yindao.get(), clip(0));
  co_await WaitSeconds(LengthOf(clip(0)));
  waited = 0;
  co_await WaitUntil([&] { return decoded(clip(1), waited); });
  highlights({2});
  PlayOn(_audio_yindao.get(), clip(1));
  co_await WaitSeconds(LengthOf(clip(1)));
  waited = 0;
  co_await WaitUntil([&] { return decoded(clip(2), waited); });
  highlights({3});
  PlayOn(_audio_yindao.get(), clip(2));
  co_await WaitSeconds(LengthOf(clip(2)));
  if (guide) guide->SetActive(false);
  // The routine clears its own id at its end, so a later key press does not try to stop a finished
  // one.
  yindao_routine_ = 0;
  // Plays the card's English, which Init held back for the guide.
  if (isFirst) InitEnglishAudioClip();
}

}  // namespace RootScene
