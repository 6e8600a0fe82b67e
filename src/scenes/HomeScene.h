#pragma once
// HomeScene: the home scene's main component, known to scene files as "RootScene" (the
// study code already uses RootScene as its namespace). At start it keeps the loading panel up until the day's cards are
// known, fetches their word packages and opens the reading screen on them; behind it sits the
// unit list (today, one theme unit per word group, "more") that the home navigator moves over.
// Opening a unit fetches its packages and opens the selection screen.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/AudioClip.h"
#include "platform/AudioSource.h"
#include "platform/Component.h"
#include "platform/Node.h"
#include "platform/Image.h"
#include "platform/Sprite.h"
#include "platform/Text.h"
#include "platform/rx/Observable.h"
#include "platform/rx/Subscription.h"
#include "study/WordAttr.h"
#include "utilities/ContentPaths.h"

namespace RootScene {
class Data_Controller;
}
struct AccountInfo;

class HomeScene : public platform::ComponentOf<HomeScene> {
 public:
  std::string TypeName() const override { return "RootScene"; }

  static constexpr const char* kReadingScreen = "读卡界面";
  static constexpr const char* kSelectionScreen = "选卡界面";
  static constexpr const char* kWordsRemote = Orrery::Tools::ContentPaths::kWordsRemote;

  platform::Ref<platform::Node> _prefab_unit_today;
  platform::Ref<platform::Node> _prefab_unit;
  platform::Ref<platform::Node> _prefab_unit_more;
  std::vector<std::shared_ptr<platform::Sprite>> _unit_images;
  std::shared_ptr<platform::AudioClip> _clip_wait_more;
  platform::Ref<platform::AudioSource> _audio;
  platform::Ref<platform::Node> selectioncontent;
  platform::Ref<platform::Node> menu_buttons;
  platform::Ref<platform::Node> loadingPanel;
  platform::Ref<platform::Image> _loading_bar;
  // Tiles sit on the strip left to right, this far apart (centre to centre), the first one a
  // half step in, so the strip's width follows the number of units.
  float _tile_step = 420;
  std::string _current_unit = "today";

  // The settings panel's entries and labels.
  platform::Ref<platform::Node> helpbtn;
  platform::Ref<platform::Node> quitaccount0btn;
  platform::Ref<platform::Text> userid;
  platform::Ref<platform::Text> dangqianbanben_text;
  platform::Ref<platform::Node> yonghuxieyi_ui;
  // The QR code of the learner's report for a parent's phone, shown while logged in.
  platform::Ref<platform::Node> report_qr;
  // Centre-to-centre distance of the settings entries in their row.
  float _settings_step = 420;
  std::shared_ptr<platform::AudioClip> _clip_quit_confirm;
  std::shared_ptr<platform::AudioClip> _clip_bye;
  std::shared_ptr<platform::AudioClip> _clip_login;
  // Audio-clock time at which each named panel was last shown; kept for the scene's whole life.
  std::map<std::string, double> _popup_timer;

  // The scene data binds the buttons to these.
  void ClickSettings();
  void ClickLogin(std::string from);
  void DoLogin();
  void ClickLogout();
  void DoLogout();
  void ClickQuit();
  void DoQuit();
  void YongHuXieYi();
  void HidePopup(std::string reason);
  void ShowPanel(std::string name);

  // The popup stack's Back handler while this scene runs.
  void NaviBack();
  void TongGaoText();
  void OnShowPopup(const std::string& name);
  void OnHidePopup(const std::string& name, const std::optional<std::string>& reason);

  BOOST_DESCRIBE_CLASS(HomeScene, (),
                       (_prefab_unit_today, _prefab_unit, _prefab_unit_more, _unit_images, _clip_wait_more,
                        _audio, selectioncontent, menu_buttons, loadingPanel, _loading_bar, _tile_step,
                        helpbtn, quitaccount0btn, userid, dangqianbanben_text, yonghuxieyi_ui, report_qr, _settings_step,
                        _clip_quit_confirm, _clip_bye, _clip_login,
                        ClickSettings, ClickLogin, ClickLogout, DoLogout, ClickQuit, DoQuit, YongHuXieYi,
                        HidePopup, ShowPanel),
                       (), ())

  // The package that holds a word's files: the words root, the word path's first folder, ".ab".
  static std::string PackageOf(const RootScene::WordAttr& word);
  // Unit name of tile `index` in a list of `themes` theme units.
  static std::string UnitName(int index, int themes);
  // The day's words in their order: day index i takes the study order's entry i modulo its length.
  static std::vector<RootScene::WordAttr> TodayWords(const RootScene::Data_Controller& data);

  void InitView();
  void SyncUnits();
  // Completes with 0 once every package of `words` is on the device.
  platform::rx::Observable<int> DownloadWords(const std::vector<RootScene::WordAttr>& words,
                                              std::function<void(float)> progress);
  void PlayAudio(const std::shared_ptr<platform::AudioClip>& clip);

  bool watchingToday() const { return watching_; }

 protected:
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  RootScene::Data_Controller* Data() const;
  platform::Node* Subview(const std::string& name) const;
  void SetStudyScreens(int card_type, int group_id);
  void OpenUnit(int index);
  void OpenTheme(int group);
  void SetBar(float fill);
  void LoadFailed(const std::string& error);
  void ListenPanels();
  void SetCursorShown(bool shown);
  void LinkMenuAndTiles();
  void SpreadSettingsEntries();
  // Remembers tile `index` as the one Down from the menu and a refreshed list return to.
  void RememberTile(int index);

  bool watching_ = false;
  // The account record the menu was last synced with: the start's background fetch may answer
  // after the home view has opened (a slow network), and the menu then follows it.
  bool synced_ = false;
  const AccountInfo* synced_account_ = nullptr;
  // The menu entries in the home navigator's order, and the tile last focused (today at first).
  std::vector<platform::Ref<platform::Node>> menu_entries_;
  int last_tile_ = 0;
  platform::rx::CompositeSubscription subs_;
  // The running QR login; it ends when the login panel closes.
  platform::rx::Subscription login_sub_;
  platform::rx::Subscription report_qr_sub_;
  // Fetches the report's QR code into `report_qr` and shows it, or keeps it hidden.
  void ShowReportQr(bool logged_in);
};
