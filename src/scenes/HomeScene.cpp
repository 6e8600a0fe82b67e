/*
 * Drives the home view: a strip of unit tiles with a small menu, the panels opened from them, and
 * the downloads that come before a study screen. Start hooks up input, Back and the panel
 * listeners, then InitView creates the tiles and SyncUnits gives them clicks and focus targets;
 * SyncUnits runs again when the account changes. Update polls until the day's words are known and
 * downloads them once, while a click on a tile goes through OpenUnit. Asynchronous callbacks hold
 * a Ref and test it before use, since they can outlive the scene.
 */
#include "scenes/HomeScene.h"

#include <cstdio>

#include "frame/AppConfig.h"
#include "frame/OrrGlobal3.h"
#include "json/JsonMapper.h"
#include "navigation/CursorEvent.h"
#include "navigation/DynamicNavi.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/NaviNeighbours.h"
#include "navigation/Popup.h"
#include "navigation/PopupManager.h"
#include "navigation/RowMajorNavi.h"
#include "navigation/ScrollToSelection.h"
#include "platform/App.h"
#include "platform/Button.h"
#include "platform/Log.h"
#include "platform/RawImage.h"
#include "platform/Texture.h"
#include "platform/rx/FrameStreams.h"
#include "platform/Text.h"
#include "services/CacheHelper.h"
#include "services/DownloadManager.h"
#include "scenes/DestroyOnDisable.h"
#include "study/DK_Controller.h"
#include "study/Data_Controller.h"
#include "study/XK_Controller.h"
#include "telemetry/TraceHelper.h"
#include "utilities/ResourceLookup.h"
#include "utilities/Tools.h"

using OTTUtils_1_0::PopupManager;
using OTTUtils_1_0::PopupReason;
using platform::Log;
using platform::Node;
using platform::Ref;

namespace {

// A QR code drawn crisp into a picture area of `area`: one screen pixel per texture pixel,
// centred where the area was. False when there is nothing to show.
bool PutCode(platform::RawImage* raw, const std::shared_ptr<LoginImage>& image, platform::Vec2 area) {
  if (!raw || !image) return false;
  // A QR code is square, so the smaller side of the area decides its size.
  auto texture = image->CrispTexture(static_cast<int>(std::min(area.x, area.y)));
  if (!texture) {
    Log::Warning("RootScene: QR picture: " + texture.error());
    return false;
  }
  raw->texture = texture.value();
  // This overwrites the size the area was measured from, which is why callers read it beforehand
  // and pass it in.
  raw->node()->rect().sizeDelta = {static_cast<float>(texture.value()->width()),
                                   static_cast<float>(texture.value()->height())};
  return true;
}

// Panel times are read from the audio clock, the clock the trace uploads are spaced on.
double AudioNow() {
  platform::App* a = platform::App::Current();
  return a ? a->audioClock().Now() : 0.0;
}

template <class T>
T* ComponentOn(Node* node) {
  return node ? node->GetComponent<T>() : nullptr;
}

}  // namespace

std::string HomeScene::PackageOf(const RootScene::WordAttr& word) {
  const auto slash = word.path.find('/');
  // A path "animals/cat" belongs to the package "animals.ab" under kWordsRemote. Without a slash,
  // find gives npos and the whole path is used.
  return std::string(kWordsRemote) + word.path.substr(0, slash) + ".ab";
}

// With 3 themes the strip has 5 tiles: 0 is "today", 1 to 3 are "group_00" to "group_02", and 4 is
// "more". InitView, SyncUnits and OpenUnit rely on the same numbering.
std::string HomeScene::UnitName(int index, int themes) {
  if (index == 0) return "today";
  if (index == themes + 1) return "more";
  char name[32];
  std::snprintf(name, sizeof name, "group_%02d", index - 1);
  return name;
}

// Looks up the day's card indices in word_list_all to get word ids, and the ids in the catalog. An
// empty result also stands for data that has not arrived, which is how Update reads it.
std::vector<RootScene::WordAttr> HomeScene::TodayWords(const RootScene::Data_Controller& data) {
  std::vector<RootScene::WordAttr> words;
  const auto& order = data.word_list_all;
  if (order.empty()) return words;
  const long long n = static_cast<long long>(order.size());
  for (int index : data.card_id_list) {
    // Wraps an index of either sign into the list: with n = 5, 7 gives 2 and -1 gives (-1 + 5) % 5
    // = 4. n is signed so that a negative index stays negative in the first %.
    const int id = order[static_cast<size_t>(((index % n) + n) % n)];
    auto it = data.wordAttr_all_list.find(id);
    // A day entry the catalog lacks has no package to fetch; the reading screen leaves it out too.
    if (it != data.wordAttr_all_list.end()) words.push_back(it->second);
  }
  return words;
}

// Prefers the controller on the scene's root and falls back to the shared instance; null when
// there is neither, so callers test it.
RootScene::Data_Controller* HomeScene::Data() const {
  if (Node* self = node())
    if (auto* holder = self->root()->GetComponent<RootScene::Data_Controller>()) return holder;
  return RootScene::Data_Controller::instance.get();
}

Node* HomeScene::Subview(const std::string& name) const {
  Node* self = node();
  return self ? self->Find("subviews/" + name) : nullptr;
}

void HomeScene::Start() {
  auto* navi = ComponentOn<OTTUtils_1_0::DynamicNavi>(Subview("selection"));
  if (auto* hub = dynamic_cast<OTTUtils_1_0::MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"))) {
    if (navi) hub->AttachNavi(navi, 0, -1);
  } else {
    Log::Warning("RootScene: no input hub; the home view takes no remote keys");
  }
  if (PopupManager* pm = PopupManager::GetInstance()) {
    Ref<HomeScene> self(this);
    // Back is decided here, so it never closes a panel behind the scene's back.
    pm->_cb_back = [self] {
      if (self) self->NaviBack();
    };
  }
  if (Node* loading = loadingPanel.get()) PopupManager::ShowPopup(loading);
  watching_ = true;
  ListenPanels();
  InitView();
  SyncUnits();
}

void HomeScene::Update() {
  // The address of the account object is compared, so an account set or cleared elsewhere
  // refreshes the tiles on the next frame.
  if (synced_ && CacheHelper::s_account_info.get() != synced_account_) SyncUnits();
  if (!watching_) return;
  RootScene::Data_Controller* data = Data();
  if (!data) return;
  if (!data->load_error.empty()) {
    // Unreadable content never gives a day list: the learner gets the notice and the home view
    // rather than a loading bar that never fills.
    watching_ = false;
    LoadFailed("study data: " + data->load_error);
    return;
  }
  std::vector<RootScene::WordAttr> words = TodayWords(*data);
  if (words.empty()) return;
  // Cleared before the download starts, so the next frame does not start a second one.
  watching_ = false;
  Ref<HomeScene> self(this);
  // Not kept in subs_: the download is not cancelled with the watcher, only its effects are
  // dropped when the scene has gone.
  DownloadWords(words, [self](float p) {
    if (!self) return;
    self->SetBar(p);
    Log::Info("progress: " + std::to_string(p));
  }).Subscribe(
      [self](int) {
        if (!self) return;
        self->SetBar(1);
        Log::Info("progress: Done");
        self->SetStudyScreens(0, 0);
        if (Node* reading = self->Subview(kReadingScreen)) PopupManager::ShowPopup(reading);
      },
      [self](const platform::rx::Error& e) {
        if (self) self->LoadFailed("download: " + e.message);
      });
}

void HomeScene::OnDestroy() {
  // Ends theme downloads, a pending quit timer and the account fetch. The login has its own
  // subscription because each new attempt replaces it.
  subs_.Dispose();
  login_sub_.Dispose();
  // A later scene gets the ordinary Back again.
  if (PopupManager* pm = PopupManager::GetInstance()) pm->_cb_back = nullptr;
}

void HomeScene::ListenPanels() {
  Ref<HomeScene> self(this);
  // A panel that is absent or has no Popup is skipped, so a scene without one of them still
  // starts.
  auto listen = [&](const std::string& panel, std::function<void()> on_show,
                    std::function<void(const PopupReason&)> on_hide) {
    auto* popup = ComponentOn<OTTUtils_1_0::Popup>(Subview(panel));
    if (!popup) return;
    popup->_onShow.AddListener(std::move(on_show));
    popup->_onHide.AddListener(std::move(on_hide));
  };
  // The second name is the key of the panel's show time and the tail of its trace event, as in
  // "page_login".
  for (const auto& [panel, name] : {std::pair<std::string, std::string>{"确认退出程序", "quit"},
                                    {"确认退出账号", "logout"},
                                    {"扫码登录", "login"}}) {
    listen(panel, [self, name = name] { if (self) self->OnShowPopup(name); },
           [self, name = name](const PopupReason& r) { if (self) self->OnHidePopup(name, r); });
  }
  listen(kSelectionScreen,
         [self] {
           if (!self) return;
           self->TongGaoText();
           self->SetCursorShown(false);
           self->OnShowPopup("cardlist");
         },
         [self](const PopupReason& r) {
           if (!self) return;
           self->OnHidePopup("cardlist", r);
           self->SetCursorShown(true);
         });
  listen(kReadingScreen,
         [self] {
           if (!self) return;
           self->TongGaoText();
           self->SetCursorShown(false);
           self->OnShowPopup("reading");
         },
         [self](const PopupReason& r) {
           if (!self) return;
           self->OnHidePopup("reading", r);
           // The selection screen under it has no cursor either.
           Node* selection = self->Subview(kSelectionScreen);
           if (!selection || !selection->activeInHierarchy()) self->SetCursorShown(true);
         });
  if (Node* help = helpbtn.get())
    if (auto* button = help->GetComponent<platform::Button>())
      button->onClick.AddListener([self] {
        if (!self) return;
        TraceHelper::Trace("click_help");
        self->ShowPanel("帮助");
      });
}

void HomeScene::SetCursorShown(bool shown) {
  if (auto* cursor = dynamic_cast<Node*>(OrrGlobal3::OrrGet("Cursor"))) {
    // A zero scale hides the cursor while its node stays active.
    const float s = shown ? 1.0f : 0.0f;
    cursor->SetLocalScale({s, s, s});
  }
}


void HomeScene::OnShowPopup(const std::string& name) {
  _popup_timer[name] = AudioNow();
  if (name == "cardlist" || name == "reading") {
    TraceParams p;
    p["unit"] = _current_unit;
    TraceHelper::Trace("show_" + name, p);
  }
}

void HomeScene::OnHidePopup(const std::string& name, const std::optional<std::string>& reason) {
  // A listened panel stops the voice clip as it closes, so a clip meant to survive a closing has
  // to be started after it, as DoQuit does.
  PlayAudio(nullptr);
  // -1 marks a panel hidden without a recorded start.
  double duration = -1;
  if (auto it = _popup_timer.find(name); it != _popup_timer.end()) {
    duration = AudioNow() - it->second;
  } else {
    Log::Warning("    Trace Warning: OnHidePopup no timer");
  }
  TraceParams p;
  // Back passes no reason, so a missing one is reported as "back".
  p["info"] = reason ? *reason : std::string("back");
  p["duration"] = duration;
  if (name == "login") p["from"] = TraceHelper::s_last_login_from;
  if (name == "cardlist" || name == "reading") p["unit"] = _current_unit;
  TraceHelper::Trace("page_" + name, p);
}

void HomeScene::NaviBack() {
  // When CanHide(false) finds nothing to close, Back asks whether to quit. Otherwise a panel is
  // closed only if CanHide(true) agrees; if it does not, the key does nothing.
  if (!PopupManager::CanHide(false)) ClickQuit();
  else if (PopupManager::CanHide(true)) PopupManager::HidePopup(std::nullopt);
}

void HomeScene::ShowPanel(std::string name) {
  if (Node* panel = Subview(name)) PopupManager::ShowPopup(panel);
  else Log::Error("RootScene: no panel subviews/" + name);
}

void HomeScene::HidePopup(std::string reason) { PopupManager::HidePopup(reason); }

void HomeScene::TongGaoText() {
  Node* ticker = Subview(std::string(kReadingScreen) + "/tonggao");
  if (!ticker) return;
  const bool logged_in = CacheHelper::s_account_info != nullptr;
  // The end point goes with the text: the logged-in line is longer and gets a point further left,
  // at -1808 against -1280.
  if (Node* end = ticker->Find("endpos"))
    end->rect().anchoredPosition = logged_in ? platform::Vec2{-1808, -5} : platform::Vec2{-1280, -5};
  Node* mask = ticker->Find("mask");
  if (!mask || mask->childCount() == 0) return;
  if (auto* label = mask->GetChild(0)->GetComponent<platform::Text>())
    label->text = logged_in ? "“↑↓”切换不同的单词卡片，“OK”播放单词的中文发音，“→”切换自动播放模式。"
                            : "登录即可获取每日学习报告，了解更多的主题和单词内容......";
}

void HomeScene::YongHuXieYi() { ShowPanel("用户协议"); }

void HomeScene::ClickSettings() {
  TraceHelper::Trace("click_settings");
  Node* panel = Subview("setting");
  auto* navi = ComponentOn<OTTUtils_1_0::RowMajorNavi>(panel);
  // The targets are rebuilt at each opening, as the logout entry comes and goes with the account.
  // They are added in the order in which SpreadSettingsEntries lays the entries out: logout, help,
  // agreement.
  if (navi) navi->_targets.clear();
  if (auto* label = dangqianbanben_text.get()) label->text = AppConfig::Version;
  Node* logout = quitaccount0btn.get();
  if (auto info = CacheHelper::s_account_info) {
    if (auto* label = userid.get()) label->text = std::to_string(info->account_id);
    if (logout) {
      logout->SetActive(true);
      if (navi) navi->_targets.emplace_back(logout);
    }
  } else {
    if (auto* label = userid.get()) label->text = "未登录";
    if (logout) logout->SetActive(false);
  }
  if (navi && helpbtn) navi->_targets.emplace_back(helpbtn.get());
  if (Node* agreement = yonghuxieyi_ui.get()) {
    agreement->SetActive(true);
    if (navi) navi->_targets.emplace_back(agreement);
  }
  // Runs after the SetActive calls above, because only active entries are given a place.
  SpreadSettingsEntries();
  ShowReportQr(CacheHelper::s_account_info != nullptr);
  if (navi) navi->Reload();
  if (panel) PopupManager::ShowPopup(panel);
}

void HomeScene::ShowReportQr(bool logged_in) {
  // Drops an earlier request first: its code could otherwise arrive after a logout and show the
  // box again.
  report_qr_sub_.Dispose();
  Node* box = report_qr.get();
  if (!box) return;
  box->SetActive(false);
  if (!logged_in) return;
  Ref<platform::RawImage> raw(box->GetComponentInChildren<platform::RawImage>());
  if (!raw) return;
  raw->texture = nullptr;
  const platform::Vec2 area = raw->node()->rect().sizeDelta;
  Ref<platform::Node> shown(box);
  // Shown once the code has come: an empty frame would only puzzle.
  report_qr_sub_ = platform::rx::ObserveOnMainThread(CacheHelper::ReportQrCode())
                       .Subscribe(
                           [raw, shown, area](const std::shared_ptr<LoginImage>& image) {
                             if (shown && PutCode(raw.get(), image, area)) shown->SetActive(true);
                           },
                           [](const platform::rx::Error& e) { Log::Info("RootScene: no report QR code: " + e.message); });
}

// The entries share one row; the shown ones are spread evenly about its middle, so a hidden
// logout entry leaves no empty slot.
void HomeScene::SpreadSettingsEntries() {
  std::vector<Node*> shown;
  for (const auto& entry : {quitaccount0btn, helpbtn, yonghuxieyi_ui})
    if (Node* n = entry.get(); n && n->activeSelf()) shown.push_back(n);
  // Three entries have middle 1 and stand at -1, 0 and 1 steps; two have middle 0.5 and stand at
  // -0.5 and 0.5. With none shown the loop below does not run.
  const float middle = (static_cast<float>(shown.size()) - 1) / 2;
  for (size_t i = 0; i < shown.size(); ++i)
    shown[i]->rect().anchoredPosition.x = (static_cast<float>(i) - middle) * _settings_step;
}

void HomeScene::ClickLogin(std::string from) {
  TraceHelper::ClickLogin(from);
  DoLogin();
  PlayAudio(_clip_login);
}

// Runs the QR login in two stages: CacheHelper::Login delivers the picture and then success, after
// which the account is fetched and the panel closed. Targets other than OTT return before anything
// is shown.
void HomeScene::DoLogin() {
  if (AppConfig::target_duan != Target_Duan::OTT) return;
  Node* panel = Subview("扫码登录");
  if (!panel) {
    Log::Error("RootScene: no login panel");
    return;
  }
  PopupManager::ShowPopup(panel);
  // The picture area may sit inside the panel's frame, not right under the panel.
  Ref<platform::RawImage> raw(panel->GetComponentInChildren<platform::RawImage>());
  if (!raw) Log::Warning("RootScene: the login panel has no picture for the QR code");
  if (raw) raw->texture = nullptr;
  // The area's size as laid out; the drawn code is fitted into it anew each time.
  const platform::Vec2 area = raw ? raw->node()->rect().sizeDelta : platform::Vec2{};
  Ref<HomeScene> self(this);
  login_sub_.Dispose();
  login_sub_ = CacheHelper::Login([raw, area](std::shared_ptr<LoginImage> image) { PutCode(raw.get(), image, area); })
                   .Subscribe(
      [self](int) {
        Log::Info("登录成功，即将获取用户数据");
        TraceHelper::Login();
        if (!self) return;
        // Held in subs_ rather than login_sub_, which ends when the panel is hidden: a fetch
        // already under way goes on after that.
        self->subs_.Add(platform::rx::ObserveOnMainThread(CacheHelper::GetAccountInfo(2))
                            .Subscribe(
                                [self](const std::shared_ptr<AccountInfo>&) {
                                  Log::Info("获取用户数据成功");
                                  if (!self) return;
                                  // The menu and tiles take up the account first. The reason "yes"
                                  // then sets a finished login apart from a panel left by Back. If
                                  // the fetch fails, neither step runs and the panel stays open.
                                  self->SyncUnits();
                                  PopupManager::HidePopup(std::string("yes"));
                                },
                                [](const platform::rx::Error&) { Log::Info("网络不好，获取用户数据失败，稍后再试"); }));
      },
      [](const platform::rx::Error&) { Log::Info("网络不好，登录失败，稍后再试"); });
  // Hiding the panel for any reason abandons the login.
  if (auto* tie = DestroyOnDisable::Create(panel)->GetComponent<DestroyOnDisable>()) tie->bound = login_sub_;
}

void HomeScene::ClickLogout() {
  TraceHelper::Trace("click_logout");
  ShowPanel("确认退出账号");
}

void HomeScene::DoLogout() {
  CacheHelper::Logout();
  // Comes after Logout, so SyncUnits reads the account as Logout left it. It also records that
  // state, which keeps Update from syncing again.
  SyncUnits();
  while (PopupManager::CanHide(true)) PopupManager::HidePopup(std::string("yes"));
  TraceHelper::Logout();
}

void HomeScene::ClickQuit() {
  TraceHelper::Trace("click_quit");
  ShowPanel("确认退出程序");
  PlayAudio(_clip_quit_confirm);
}

void HomeScene::DoQuit() {
  while (PopupManager::CanHide(true)) PopupManager::HidePopup(std::string("yes"));
  // Closing a listened panel silenced the player, so the farewell is what remains playing.
  PlayAudio(_clip_bye);
  TraceHelper::Trace("quit");
  // Flush follows the last trace so that it is sent too; the app quits only a second later.
  TraceHelper::Flush();
  Ref<HomeScene> self(this);
  // The wait belongs to the scene: it ends with it.
  subs_.Add(platform::rx::Timer(1.0).Subscribe([self](const platform::rx::Unit&) {
    if (!self) return;
    Log::Warning("Quit");
    if (platform::App* a = self->app()) a->Quit();
  }));
}

void HomeScene::InitView() {
  Node* content = selectioncontent.get();
  if (!content) {
    Log::Error("RootScene: no unit list content node");
    return;
  }
  // Old tiles are removed at once, from the last to the first, so that the new ones start at child
  // 0: SyncUnits and OpenUnit find a tile by its child index.
  platform::App* a = app();
  while (content->childCount() > 0) a->DestroyImmediate(content->GetChild(content->childCount() - 1));
  const int themes = static_cast<int>(_unit_images.size());
  Node* scroll_node = node()->Find("subviews/selection/Scroll View");
  Ref<OTTUtils_1_0::ScrollToSelection> scroll(ComponentOn<OTTUtils_1_0::ScrollToSelection>(scroll_node));
  content->rect().sizeDelta.x = _tile_step * static_cast<float>(themes + 2);
  for (int i = 0; i < themes + 2; ++i) {
    Node* prefab = i == 0 ? _prefab_unit_today.get() : i == themes + 1 ? _prefab_unit_more.get() : _prefab_unit.get();
    if (!prefab) {
      Log::Error("RootScene: tile template missing for " + UnitName(i, themes));
      continue;
    }
    Node* tile = Node::Instantiate(*prefab, content);
    tile->SetName(UnitName(i, themes));
    tile->SetActive(true);
    tile->rect().anchorMin = tile->rect().anchorMax = {0, 0.5f};
    // Tile centres lie half a step in: at a step of 300, tile 0 is at 150 and tile 1 at 450.
    tile->rect().anchoredPosition = {_tile_step * (static_cast<float>(i) + 0.5f), 0};
    if (i >= 1 && i <= themes)
      if (auto* image = ComponentOn<platform::Image>(tile->Find("Button/Image"))) image->sprite = _unit_images[i - 1];
    if (auto* cursor = tile->GetComponent<OTTUtils_1_0::CursorEvent>()) {
      Ref<HomeScene> self(this);
      cursor->eventOnSelect.AddListener([scroll, self, i] {
        if (scroll) scroll->Select(i);
        if (self) self->RememberTile(i);
      });
    }
  }
}

void HomeScene::SyncUnits() {
  Node* content = selectioncontent.get();
  if (!content) return;
  synced_ = true;
  synced_account_ = CacheHelper::s_account_info.get();
  const int themes = static_cast<int>(_unit_images.size());
  Ref<HomeScene> self(this);
  for (int i = 0; i < static_cast<int>(content->childCount()) && i < themes + 2; ++i) {
    Node* tile = content->GetChild(static_cast<size_t>(i));
    auto* button = ComponentOn<platform::Button>(tile->Find("Button"));
    if (!button) continue;
    // Without this each further sync would add a listener, and one click would open the unit
    // several times.
    button->onClick.RemoveAllListeners();
    if (auto* image = ComponentOn<platform::Image>(tile->Find("Button/Image"))) image->color = platform::Color::White();
    const std::string name = UnitName(i, themes);
    button->onClick.AddListener([self, i, name] {
      if (!self) return;
      // Set before the screen opens, since OnShowPopup and OnHidePopup send it with their traces.
      self->_current_unit = name;
      TraceHelper::ClickUnit(name, 1);
      self->OpenUnit(i);
    });
  }

  auto* navi = ComponentOn<OTTUtils_1_0::DynamicNavi>(Subview("selection"));
  if (!navi) return;
  navi->_targets.clear();
  if (Node* menu = menu_buttons.get()) {
    Node* account = menu->Find("account");
    Node* login = account ? account->Find("login") : nullptr;
    Node* id_entry = account ? account->Find("account") : nullptr;
    auto info = CacheHelper::s_account_info;
    if (info) {
      // With an account the entry just shows the id and is not added to the focus targets.
      if (login) login->SetActive(false);
      if (id_entry) {
        id_entry->SetActive(true);
        if (auto* label = ComponentOn<platform::Text>(id_entry->Find("Text"))) label->text = std::to_string(info->account_id);
      }
    } else {
      if (login) login->SetActive(true);
      if (id_entry) id_entry->SetActive(false);
      if (account) navi->_targets.emplace_back(account);
    }
    if (Node* settings = menu->Find("设置")) navi->_targets.emplace_back(settings);
  }
  // Copied before the tiles are appended, so it holds the menu entries alone.
  menu_entries_ = navi->_targets;
  for (size_t i = 0; i < content->childCount(); ++i) navi->_targets.emplace_back(content->GetChild(i));
  navi->Reload();
  LinkMenuAndTiles();
  // The focus goes back to the tile last focused, not to whatever the list now starts with
  // (the account entry, which would turn the next OK into a login).
  const int index = static_cast<int>(menu_entries_.size()) + last_tile_;
  // SetPos is for a navigator in use; an inactive one only has its index stored.
  if (navi->_is_active) navi->SetPos(index);
  else navi->_cur_index = index;
}

// The menu sits above the right end of a strip that scrolls far beyond the screen, so the cone
// rule of the dynamic navigator cannot reach it from most tiles, and from the menu it lands on
// whichever tile happens to lie below. Explicit neighbours give the remote a fixed map: Up from
// any tile reaches the first menu entry, Down from the menu returns to the tile last focused,
// and the keys that would leave the menu or the strip sideways or outward keep the focus.
void HomeScene::LinkMenuAndTiles() {
  Node* content = selectioncontent.get();
  if (!content) return;
  auto neighbours = [](Node* n) {
    auto* nb = n->GetComponent<OTTUtils_1_0::NaviNeighbours>();
    return nb ? nb : n->AddComponent<OTTUtils_1_0::NaviNeighbours>();
  };
  Node* first_entry = menu_entries_.empty() ? nullptr : menu_entries_.front().get();
  for (size_t i = 0; i < content->childCount(); ++i) {
    Node* tile = content->GetChild(i);
    auto* nb = neighbours(tile);
    nb->up = first_entry;
    nb->down = tile;
  }
  for (size_t k = 0; k < menu_entries_.size(); ++k) {
    Node* entry = menu_entries_[k].get();
    if (!entry) continue;
    auto* nb = neighbours(entry);
    nb->up = entry;
    // A node named as its own neighbour keeps the focus: the first entry does so backwards, the
    // last one forwards, and a lone entry both ways. The inner sides are left null.
    nb->previous = k == 0 ? entry : nullptr;
    nb->next = k + 1 == menu_entries_.size() ? entry : nullptr;
  }
  // Fills in the Down neighbour of the menu entries, which the loop above leaves out.
  RememberTile(last_tile_);
}

void HomeScene::RememberTile(int index) {
  Node* content = selectioncontent.get();
  if (!content || index < 0 || static_cast<size_t>(index) >= content->childCount()) return;
  last_tile_ = index;
  for (auto& entry : menu_entries_)
    if (Node* n = entry.get())
      if (auto* nb = n->GetComponent<OTTUtils_1_0::NaviNeighbours>()) nb->down = content->GetChild(static_cast<size_t>(index));
}

void HomeScene::OpenUnit(int index) {
  const int themes = static_cast<int>(_unit_images.size());
  Node* content = selectioncontent.get();
  if (index == 0) {
    // Nothing is fetched here: the day's packages are downloaded by Update.
    SetStudyScreens(0, 0);
    if (Node* selection = Subview(kSelectionScreen)) PopupManager::ShowPopup(selection);
  } else if (index == themes + 1) {
    PlayAudio(_clip_wait_more);
    Node* button = content ? content->GetChild(static_cast<size_t>(index))->Find("Button") : nullptr;
    if (button) {
      // The angle is reset first, so that a click during a running shake does not start from a
      // tilted button.
      button->SetLocalRotation(0);
      Orrery::Tools::DOShakeRotZ(button, 0.5f, 5, 2);
    }
  } else {
    // Tile 1 is group 0, the one UnitName calls "group_00".
    OpenTheme(index - 1);
  }
}

// Gathers a theme's words from the whole catalog, downloads their packages and then opens the
// selection screen. Without data or matching words the list is empty, and DownloadWords then
// succeeds at once.
void HomeScene::OpenTheme(int group) {
  if (Node* loading = loadingPanel.get()) PopupManager::ShowPopup(loading);
  std::vector<RootScene::WordAttr> words;
  if (RootScene::Data_Controller* data = Data())
    for (const auto& [id, word] : data->wordAttr_all_list)
      if (word.group_id == group) words.push_back(word);
  Ref<HomeScene> self(this);
  // Kept in subs_, so unlike the first download in Update this one is ended with the scene.
  subs_.Add(DownloadWords(words, [self](float p) {
              if (!self) return;
              self->SetBar(p);
              Log::Info("progress: " + std::to_string(p));
            }).Subscribe(
      [self, group](int) {
        if (!self) return;
        self->SetBar(1);
        Log::Info("progress: Done");
        self->SetStudyScreens(1, group);
        if (Node* selection = self->Subview(kSelectionScreen)) PopupManager::ShowPopup(selection);
      },
      [self](const platform::rx::Error& e) {
        if (self) self->LoadFailed("download: " + e.message);
      }));
}

void HomeScene::SetStudyScreens(int card_type, int group_id) {
  // Reading and selection get the same pair, so both work on the same list whichever is opened.
  // Their enums are separate types, hence a cast for each; callers pass 0 for the day's list and 1
  // for a theme.
  if (auto* dk = ComponentOn<RootScene::DK_Controller>(Subview(kReadingScreen))) {
    dk->cardType = static_cast<RootScene::DK_Controller::CardType>(card_type);
    dk->group_id = group_id;
  }
  if (auto* xk = ComponentOn<::XK_Controller>(Subview(kSelectionScreen))) {
    xk->cardType = static_cast<::XK_Controller::CardType>(card_type);
    xk->group_id = group_id;
  }
}

// Nothing is downloaded until the result is subscribed to, and each subscription starts its own
// download. The lambda copies paths and progress, so the caller's word list need not outlive the
// call. Success is one 0 followed by completion; the value itself carries no meaning.
platform::rx::Observable<int> HomeScene::DownloadWords(const std::vector<RootScene::WordAttr>& words,
                                                       std::function<void(float)> progress) {
  std::set<std::string> unique;
  // Words of one package share a file: "animals/cat" and "animals/dog" make one download.
  for (const auto& w : words) unique.insert(PackageOf(w));
  std::vector<std::string> paths(unique.begin(), unique.end());
  Log::Info("To download: " + JsonMapper_1_0::JsonMapper::ToJson(paths));
  return platform::rx::Observable<int>([paths, progress](const platform::rx::Subscriber<int>& s) {
    if (paths.empty()) {
      // A group without words: nothing to fetch, and the screen shows an empty list.
      s.OnNext(0);
      s.OnCompleted();
      return;
    }
    auto sub = DownloadManager::DownloadMulti(paths).Subscribe(
        [s, progress](const DownloadMultiEvent& e) {
          // Done and total come as a pair, 3 of 4 giving 0.75; a total of 0 is skipped, as it
          // cannot be divided by.
          if (e.progress && (*e.progress)[1] > 0 && progress)
            progress(static_cast<float>(static_cast<double>((*e.progress)[0]) / (*e.progress)[1]));
        },
        [s](const platform::rx::Error& e) { s.OnError(e); },
        [s] {
          // The screen about to open reads from these: their directories are read meanwhile.
          Orrery::Tools::OpenLocalBundlesAhead();
          s.OnNext(0);
          s.OnCompleted();
        });
    // Ties the inner download to the subscriber, so disposing the outer subscription ends it too.
    s.subscription().Add(sub);
  });
}

void HomeScene::PlayAudio(const std::shared_ptr<platform::AudioClip>& clip) {
  platform::AudioSource* source = _audio.get();
  if (!source) return;
  source->clip = clip;
  if (clip) source->Play();
  else source->Stop();
}

void HomeScene::SetBar(float fill) {
  if (platform::Image* bar = _loading_bar.get()) bar->fillAmount = fill;
}

void HomeScene::LoadFailed(const std::string& error) {
  Log::Error("RootScene: " + error);
  // Names the loading panel instead of closing whatever is on top, so another panel lying over it
  // is not closed in its place.
  if (Node* loading = loadingPanel.get()) PopupManager::HidePopup(loading, std::nullopt);
  OrrGlobal3::OrrDo("Error", nullptr, [](platform::Object*) {});
}
