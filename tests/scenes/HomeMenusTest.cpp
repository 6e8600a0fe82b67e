// The home scene's menus: Back on the popup stack, the quit and logout confirmations, the
// settings panel's entries, how long each listened panel stayed open (on a hand-set audio
// clock), the announcement text, and the ticker and agreement scrollers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <thread>
#include <vector>

#include "../navigation/NavigationTestSupport.h"
#include "frame/AppConfig.h"
#include "navigation/CursorEvent.h"
#include "navigation/DummyNavi.h"
#include "navigation/DynamicNavi.h"
#include "navigation/Popup.h"
#include "navigation/RowMajorNavi.h"
#include "platform/Button.h"
#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/RawImage.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "scenes/DestroyOnDisable.h"
#include "scenes/HomeScene.h"
#include "scenes/TG_Controller.h"
#include "scenes/YHXY_Controller.h"
#include "services/CacheHelper.h"
#include "platform/Settings.h"
#include "json/JsonData.h"
#include "json/JsonMapper.h"
#include "service/ServiceProcess.h"
#include "study/Data_Controller.h"
#include "services/DownloadManager.h"
#include "telemetry/TraceHelper.h"

namespace {

using namespace navtest;

// Builds the home scene's node tree by hand under RootScene: one popup per panel below "subviews",
// the settings entries, and a HomeScene wired to them. Tests drive HomeScene or PopupManager
// directly, then read the outcome from the popup stack, the trace queue and node state. Time for
// durations comes from the hand-set clock, so it moves only when a test sets it.
class HomeMenusTest : public NavFixture {
 protected:
  // The order matters: the base fixture supplies the app and canvas, the static state is cleared
  // next, then the panels are made, and HomeScene gets its fields before the first step runs its
  // Start.
  void SetUp() override {
    NavFixture::SetUp();
    // Logging out wipes the settings store: give it a store of its own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-home-menus-XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl itself, so tmpl names the new directory
    // only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    store_dir = tmpl;
    SettingsStore::SetInstance(std::make_unique<SettingsStore>(store_dir + "/settings.db"));
    // Trace state and the account are static and outlive a test, so they are reset here and again
    // in TearDown.
    TraceHelper::ForgetRunState();
    CacheHelper::s_account_info = nullptr;
    // The clock starts at 1, so a panel shown before a test first sets the clock counts from 1:
    // closing it at 4 gives a duration of 3.0.
    clock = std::make_shared<ManualClock>(1);
    app.SetAudioClock(clock);

    root = canvas->AddChild("RootScene");
    Node* subviews = root->AddChild("subviews");
    home_navi = subviews->AddChild("selection")->AddComponent<DynamicNavi>();
    for (const char* name : {"确认退出程序", "确认退出账号", "扫码登录", "帮助", "用户协议", "选卡界面", "读卡界面"})
      Panel(subviews, name, 10);
    // The one panel that refuses Back; the last case of BackKey depends on it.
    Panel(subviews, "locked", 50)->GetComponent<Popup>()->_preventBack = true;

    // Made without a DummyNavi because it gets a real RowMajorNavi on the next line, whose targets
    // the settings tests inspect.
    Node* setting = Panel(subviews, "setting", 10, false);
    settings_navi = setting->AddComponent<RowMajorNavi>();
    logout_btn = setting->AddChild("logout");
    help_btn = setting->AddChild("help");
    help_btn->AddComponent<Button>();
    // Starts inactive, so a test that later finds it active knows that opening the settings turned
    // it on.
    agreement = setting->AddChild("agreement");
    agreement->SetActive(false);
    // The panel already exists from the loop above, so Panel hands that one back and this only
    // hangs the ticker node under it.
    Panel(subviews, "读卡界面", 10)->AddChild("tonggao");

    home = root->AddComponent<HomeScene>();
    home->helpbtn = help_btn;
    home->quitaccount0btn = logout_btn;
    home->userid = setting->AddChild("userid")->AddComponent<Text>();
    home->dangqianbanben_text = setting->AddChild("version")->AddComponent<Text>();
    home->yonghuxieyi_ui = agreement;
    report_qr = setting->AddChild("report");
    report_qr->AddChild("RawImage")->AddComponent<platform::RawImage>();
    home->report_qr = report_qr;
    app.Step(dt);  // Start: listeners and the Back handler go in
  }
  // Puts the static state back for the next test and gives up the settings store before the
  // directory holding its file is removed.
  void TearDown() override {
    TraceHelper::ForgetRunState();
    CacheHelper::s_account_info = nullptr;
    SettingsStore::SetInstance(nullptr);
    std::filesystem::remove_all(store_dir);
  }

  // Finds or makes a popup panel. An existing child of that name is returned as it is, and the
  // priority and dummy_navi arguments are then ignored. A new panel starts inactive, as a closed
  // popup would be.
  Node* Panel(Node* parent, const std::string& name, int priority, bool dummy_navi = true) {
    if (Node* existing = parent->Find(name)) return existing;
    Node* n = parent->AddChild(name);
    n->SetActive(false);
    n->AddComponent<Popup>()->_priority = priority;
    if (dummy_navi) n->AddComponent<DummyNavi>();
    return n;
  }
  // Takes a path below "subviews", so "读卡界面/tonggao" reaches a child of a panel as well.
  Node* Sub(const std::string& name) const { return root->Find("subviews/" + name); }
  // Lists the open popups from the bottom of the stack to the top, each name followed by a space.
  // That is why expected strings end in a space, and an empty stack gives "".
  std::string Stack() const {
    std::string s;
    for (auto& e : pm->_popup_stack) s += e.trans->name() + " ";
    return s;
  }
  // Tags of the records still queued, oldest first. Records already handed to an upload in flight
  // are still listed, which lets the quit test read them after the flush.
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const auto& r : TraceHelper::Queued()) tags.push_back(r.tags);
    return tags;
  }
  // The parameters of the last record with this tag, as written into the record.
  std::string MsgOf(const std::string& tag) const {
    // "(none)" stands for no such record, so a test can tell that apart from a record with empty
    // parameters. Each match overwrites the one before, which leaves the last.
    std::string msg = "(none)";
    for (const auto& r : TraceHelper::Queued())
      if (r.tags == tag) msg = r.msg;
    return msg;
  }
  // Renders expected parameters through the same ParamsJson the trace code offers, so comparisons
  // with MsgOf do not hang on how numbers or keys are written out.
  static std::string Params(std::initializer_list<std::pair<const std::string, TraceValue>> p) {
    TraceParams params;
    for (const auto& [k, v] : p) params[k] = v;
    return TraceHelper::ParamsJson(params);
  }
  // Holds back ordinary uploads so the queue stays readable; only a flush sends.
  void HoldUploads() { TraceHelper::s_tb_last_send_time = 1e9; }

  std::string store_dir;
  // Shared with the app as its audio clock; setting it here changes the time the scene reads.
  std::shared_ptr<ManualClock> clock;
  Node* root = nullptr;
  HomeScene* home = nullptr;
  DynamicNavi* home_navi = nullptr;
  RowMajorNavi* settings_navi = nullptr;
  Node* logout_btn = nullptr;
  Node* help_btn = nullptr;
  Node* agreement = nullptr;
  Node* report_qr = nullptr;
};

TEST_F(HomeMenusTest, TheCursorHidesUnderTheStudyScreensUntilTheLastOneCloses) {
  ASSERT_TRUE(cursor);
  // Hidden is judged by the cursor's scale: 0 when hidden, 1 when shown.
  auto shown = [&] { return cursor->localScale().x; };
  ASSERT_FLOAT_EQ(shown(), 1);
  PopupManager::ShowPopup(Sub("选卡界面"));
  app.Step(dt);
  EXPECT_FLOAT_EQ(shown(), 0) << "hidden under the card grid";
  PopupManager::ShowPopup(Sub("读卡界面"));
  app.Step(dt);
  EXPECT_FLOAT_EQ(shown(), 0);
  PopupManager::HidePopup(Sub("读卡界面"), std::nullopt);
  app.Step(dt);
  EXPECT_FLOAT_EQ(shown(), 0) << "the grid is still open";
  PopupManager::HidePopup(Sub("选卡界面"), std::nullopt);
  app.Step(dt);
  EXPECT_FLOAT_EQ(shown(), 1);
  // The reading screen alone (today's cards after start-up) shows it again when it closes.
  PopupManager::ShowPopup(Sub("读卡界面"));
  app.Step(dt);
  EXPECT_FLOAT_EQ(shown(), 0);
  PopupManager::HidePopup(Sub("读卡界面"), std::nullopt);
  app.Step(dt);
  EXPECT_FLOAT_EQ(shown(), 1);
}

TEST_F(HomeMenusTest, AThemeThatCannotBeDownloadedClosesTheLoadingPanelAndKeepsItsUnit) {
  // Nothing answers at the service address: the theme's package download fails.
  platform::Settings settings = platform::Settings::Current();
  platform::Settings offline = settings;
  offline.service_host = "127.0.0.1:1";
  offline.cache_dir = store_dir + "/cache";
  platform::Settings::SetCurrent(offline);
  // Forgets what earlier tests left in the download manager, so that the result comes from the
  // offline settings just installed.
  DownloadManager::ForgetRunState();
  auto* data = root->AddComponent<RootScene::Data_Controller>();
  // One word is enough to make a theme: group_id 1 turns into the unit "group_01", and the first
  // part of the path, 007, turns into the package words/007.ab that the log check expects.
  RootScene::WordAttr cat;
  cat.en = "cat";
  cat.group_id = 1;
  cat.path = "007/cat/";
  data->wordAttr_all_list[10] = cat;
  // The study data is set by hand here; the content files the holder found missing do not count.
  data->load_error.clear();
  Node* loading = Panel(root->Find("subviews"), "loading", 20);
  home->loadingPanel = loading;
  platform::ScopedLogCapture log;

  home->_current_unit = "today";
  home->_unit_images.resize(3);
  // The templates need this exact shape, since the click below looks up "group_01/Button" on a
  // tile made from one. They stay inactive so that the templates themselves are not shown.
  auto tile_template = [&](const std::string& name) {
    Node* t = canvas->AddChild(name);
    t->AddComponent<OTTUtils_1_0::CursorEvent>();
    t->AddChild("Button")->AddComponent<Button>();
    t->Find("Button")->AddChild("Image")->AddComponent<Image>();
    t->SetActive(false);
    return t;
  };
  home->_prefab_unit_today = tile_template("today-template");
  home->_prefab_unit = tile_template("unit-template");
  home->_prefab_unit_more = tile_template("more-template");
  Node* content = root->Find("subviews/selection")->AddChild("Content");
  home->selectioncontent = content;
  // The group_01 tile exists under Content only after these two calls, so the click has to follow
  // them.
  home->InitView();
  home->SyncUnits();
  content->Find("group_01/Button")->GetComponent<Button>()->onClick.Invoke();
  EXPECT_TRUE(loading->activeSelf()) << "the loading panel is up while the package is fetched";
  // The failure arrives in real time while frames are stepped by hand, so each frame also sleeps
  // half a millisecond. At most 1800 frames pass, so a panel that never closes fails the test
  // instead of hanging it.
  for (int i = 0; i < 60 * 30 && loading->activeSelf(); ++i) {
    app.Step(dt);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_FALSE(loading->activeSelf());
  EXPECT_FALSE(Sub("选卡界面")->activeSelf()) << "no grid for a theme that is not there";
  // The unit chosen by the click replaces "today" even though its grid never opened.
  EXPECT_EQ(home->_current_unit, "group_01");
  EXPECT_TRUE(log.Contains("RootScene: download:"));
  EXPECT_TRUE(log.Contains("TAVI/v1.0.1/words/007.ab"));
  // Without this, later tests in the process would go on using the dead address.
  platform::Settings::SetCurrent(settings);
  DownloadManager::ForgetRunState();
}

// Each case opens its panels in order at time 1 and presses Escape at time 3, then checks the
// stack and only those tags the key press added.
TEST_F(HomeMenusTest, BackKey) {
  struct Case {
    const char* what;
    std::vector<std::string> open;
    std::string stack;
    std::vector<std::string> new_tags;
  } cases[] = {
      {"nothing open: the quit confirmation", {}, "确认退出程序 ", {"click_quit"}},
      {"the quit confirmation closes", {"确认退出程序"}, "", {"page_quit"}},
      {"a panel closes, the one under it stays", {"帮助", "用户协议"}, "帮助 ", {}},
      {"a panel that forbids Back stays", {"帮助", "locked"}, "帮助 locked ", {}},
  };
  HoldUploads();
  // The stack is emptied first because a case may leave panels open. The first one leaves the quit
  // confirmation up, and closing it queues a page_quit of its own before the second case begins
  // counting.
  for (const auto& c : cases) {
    while (!pm->_popup_stack.empty()) pm->_HidePopup(std::nullopt);
    clock->Set(1);
    for (const auto& name : c.open) PopupManager::ShowPopup(Sub(name));
    // Counted after the panels are open, so records from the clean-up and from showing panels do
    // not pass for the effect of the key.
    const size_t before = Tags().size();
    clock->Set(3);
    Keys({KeyCode::Escape});
    EXPECT_EQ(Stack(), c.stack) << c.what;
    auto tags = Tags();
    EXPECT_EQ(std::vector<std::string>(tags.begin() + static_cast<std::ptrdiff_t>(before), tags.end()), c.new_tags)
        << c.what;
  }
  // Closed by Back: traced as "back".
  EXPECT_EQ(MsgOf("page_quit"), Params({{"info", "back"}, {"duration", 2.0}}));
}

TEST_F(HomeMenusTest, ConfirmQuitClosesEverythingFlushesAndQuitsOneSecondLater) {
  HoldUploads();
  PopupManager::ShowPopup(Sub("帮助"));
  clock->Set(10);
  home->ClickQuit();
  EXPECT_EQ(Stack(), "帮助 确认退出程序 ");
  clock->Set(12.5);
  // ClickQuit has queued its record, but HoldUploads put the last send time far in the future, so
  // no upload has started yet.
  EXPECT_FALSE(TraceHelper::s_tb_is_sending);
  // The capture must exist before DoQuit, since the "Quit" warning is looked for in everything
  // logged from here on.
  ScopedLogCapture log;
  home->DoQuit();
  EXPECT_EQ(Stack(), "");
  EXPECT_EQ(MsgOf("page_quit"), Params({{"info", "yes"}, {"duration", 2.5}}));
  auto tags = Tags();
  ASSERT_FALSE(tags.empty());
  // The quit record comes after the page_quit of the closing confirmation, so closing the panels
  // has to precede it.
  EXPECT_EQ(tags.back(), "quit");
  // The flush ignored the spacing that held every other record back and started an upload.
  EXPECT_TRUE(TraceHelper::s_tb_is_sending);
  // The flush overwrote the 1e9 from HoldUploads with the current clock time.
  EXPECT_EQ(TraceHelper::s_tb_last_send_time, 12.5);

  // The farewell lasts one second of stepped time: nothing at 0.9 s, and the request is there by
  // 1.1 s.
  app.StepSeconds(0.9);
  EXPECT_FALSE(app.quitRequested());
  app.StepSeconds(0.2);
  EXPECT_TRUE(app.quitRequested());
  bool logged = false;
  for (const auto& line : log.lines())
    if (line.text == "Quit" && line.level == LogLevel::Warning) logged = true;
  EXPECT_TRUE(logged);
}

// Confirmed while an upload is in flight, the quit still delivers its own record: the flush
// follows that upload within the second the farewell takes.
TEST_F(HomeMenusTest, QuitConfirmedDuringAnUploadReachesTheService) {
  // Runs a real service process and sends to it. HoldUploads is left out on purpose, because the
  // test needs the click's own record to start an upload at once.
  service_test::ServiceProcess svc;
  svc.Start();
  const platform::Settings settings = platform::Settings::Current();
  platform::Settings online = settings;
  online.service_host = "127.0.0.1:" + std::to_string(svc.Port());
  online.ca_file = svc.CaPath();
  platform::Settings::SetCurrent(online);
  clock->Set(10);
  home->ClickQuit();
  // Its record started an upload, whose answer can only come with a frame.
  ASSERT_TRUE(TraceHelper::s_tb_is_sending);
  clock->Set(11);
  home->DoQuit();
  // Frames are paced in real time so the service can answer. 1000 / 60 is whole-number division,
  // 16 ms, so the 120 frames allow roughly two seconds, about twice what the farewell needs.
  for (int i = 0; i < 120 && !app.quitRequested(); ++i) {
    app.Step(dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 60));
  }
  EXPECT_TRUE(app.quitRequested());
  std::string out;
  // Asks for five records although three are expected, so a duplicate or stray one would show up
  // in the comparison.
  ASSERT_EQ(svc.RunTool({"traces", "--last", "5", "--data-dir", svc.DataDir()}, out), 0);
  std::vector<std::string> tags;
  // Cuts the tool's output at each newline and reads the "tags" field of every line as JSON; text
  // after the last newline would be ignored.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    tags.push_back(*JsonMapper_1_0::JsonMapper::ToObject<JsonMapper_1_0::JsonData>(out.substr(at, end - at))
                        .ObjectValue.at("tags")
                        .StringValue);
  EXPECT_EQ(tags, (std::vector<std::string>{"click_quit", "page_quit", "quit"})) << out;
  platform::Settings::SetCurrent(settings);
}

TEST_F(HomeMenusTest, CancelQuitReturnsFocusAndStaysRunning) {
  HoldUploads();
  // The cast makes both sides the same base pointer type that TopNavi is compared by.
  ASSERT_EQ(mih->TopNavi(), static_cast<ICursorNavi*>(home_navi));
  home->ClickQuit();
  EXPECT_NE(mih->TopNavi(), static_cast<ICursorNavi*>(home_navi));
  clock->Set(4);
  home->HidePopup("no");
  EXPECT_EQ(Stack(), "");
  EXPECT_EQ(mih->TopNavi(), static_cast<ICursorNavi*>(home_navi));
  EXPECT_EQ(MsgOf("page_quit"), Params({{"info", "no"}, {"duration", 3.0}}));
  // Stepping 1.5 s goes past the one-second farewell, so a quit wrongly scheduled by the cancel
  // would have shown by now.
  app.StepSeconds(1.5);
  EXPECT_FALSE(app.quitRequested());
}

// Each listened panel records its closing reason and the time it was open; a missing reason is
// written as "back". The login page adds where the login came from and the two study pages add the
// unit, both taken from the state set before the loop.
TEST_F(HomeMenusTest, PanelDurations) {
  HoldUploads();
  struct Case {
    const char* panel;
    const char* tag;
    double shown, hidden;
    std::optional<std::string> reason;
    std::string expected;
  } cases[] = {
      {"确认退出账号", "page_logout", 2, 7.25, "no", Params({{"info", "no"}, {"duration", 5.25}})},
      {"扫码登录", "page_login", 3, 4, std::nullopt, Params({{"info", "back"}, {"duration", 1.0}, {"from", "menu"}})},
      {"选卡界面", "page_cardlist", 5, 6.5, "x", Params({{"info", "x"}, {"duration", 1.5}, {"unit", "group_01"}})},
      {"读卡界面", "page_reading", 8, 8, std::nullopt, Params({{"info", "back"}, {"duration", 0.0}, {"unit", "group_01"}})},
  };
  TraceHelper::s_last_login_from = "menu";
  home->_current_unit = "group_01";
  for (const auto& c : cases) {
    clock->Set(c.shown);
    PopupManager::ShowPopup(Sub(c.panel));
    clock->Set(c.hidden);
    PopupManager::HidePopup(Sub(c.panel), c.reason);
    EXPECT_EQ(MsgOf(c.tag), c.expected) << c.panel;
  }
  EXPECT_EQ(MsgOf("show_cardlist"), Params({{"unit", "group_01"}}));
  // A second showing overwrites the first time.
  clock->Set(20);
  PopupManager::ShowPopup(Sub("确认退出账号"));
  clock->Set(21);
  PopupManager::HidePopup(Sub("确认退出账号"), "again");
  EXPECT_EQ(MsgOf("page_logout"), Params({{"info", "again"}, {"duration", 1.0}}));
  // Hiding leaves the entry in place: it still holds 20, the time of the second showing, after the
  // panel closed at 21.
  EXPECT_EQ(home->_popup_timer.at("logout"), 20);
}

TEST_F(HomeMenusTest, HideWithoutShowRecordsMinusOneAndWarns) {
  HoldUploads();
  ScopedLogCapture log;
  // Calls the listener directly for a panel that was never shown, so no start time exists. The
  // duration is then -1 and a warning is logged, while the record is still written.
  home->OnHidePopup("quit", std::string("yes"));
  EXPECT_EQ(MsgOf("page_quit"), Params({{"info", "yes"}, {"duration", -1.0}}));
  bool warned = false;
  for (const auto& line : log.lines())
    if (line.level == LogLevel::Warning && line.text == "    Trace Warning: OnHidePopup no timer") warned = true;
  EXPECT_TRUE(warned);
}

TEST_F(HomeMenusTest, SettingsThenLogoutClearsTheAccount) {
  HoldUploads();
  CacheHelper::s_account_info = std::make_shared<AccountInfo>(AccountInfo{4711});
  home->ClickSettings();
  EXPECT_EQ(home->userid->text, "4711");
  EXPECT_EQ(home->dangqianbanben_text->text, AppConfig::Version);
  EXPECT_TRUE(logout_btn->activeSelf());
  EXPECT_TRUE(agreement->activeSelf());
  // The order of the targets is the order in which the cursor's navigation holds the entries, so
  // it is checked element by element.
  std::vector<Node*> expected = {logout_btn, help_btn, agreement};
  // Has to be an ASSERT: the loop indexes _targets by the expected length and would run past the
  // end of a shorter list.
  ASSERT_EQ(settings_navi->_targets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(settings_navi->_targets[i].get(), expected[i]) << i;

  home->ClickLogout();
  EXPECT_EQ(Stack(), "setting 确认退出账号 ");
  home->DoLogout();
  EXPECT_EQ(CacheHelper::s_account_info, nullptr);
  // Logging out closes the settings panel under the confirmation too, not just the confirmation.
  EXPECT_EQ(Stack(), "");
  auto tags = Tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), "logout");
  // rfind with start 0 matches only at the beginning of the tag, so this counts tags that start
  // with "page_".
  int pages = 0;
  for (const auto& t : tags)
    if (t.rfind("page_", 0) == 0) ++pages;
  EXPECT_EQ(pages, 1);  // only the listened confirmation records its page
  // The clock was never moved after SetUp, so the page was open for 0.0.
  EXPECT_EQ(MsgOf("page_logout"), Params({{"info", "yes"}, {"duration", 0.0}}));

  // Logged out: no logout entry, help and the agreement only.
  home->ClickSettings();
  EXPECT_EQ(home->userid->text, "未登录");
  EXPECT_FALSE(logout_btn->activeSelf());
  ASSERT_EQ(settings_navi->_targets.size(), 2u);
  EXPECT_EQ(settings_navi->_targets[0].get(), help_btn);
  EXPECT_EQ(settings_navi->_targets[1].get(), agreement);
}

// The report's code shows only once the service has drawn it: never logged out, and not as an
// empty frame while no code can come (here: no session to ask with). It takes no focus.
TEST_F(HomeMenusTest, TheReportCodeShowsOnlyOnceItHasCome) {
  struct Case {
    const char* what;
    bool logged_in;
  } cases[] = {{"logged out", false}, {"logged in, no session", true}};
  for (const auto& c : cases) {
    // Starting from a visible code makes the check mean something: opening the settings has to
    // switch it off, not merely leave it off.
    report_qr->SetActive(true);  // as an earlier showing left it
    CacheHelper::s_account_info = c.logged_in ? std::make_shared<AccountInfo>(AccountInfo{4711}) : nullptr;
    home->ClickSettings();
    // A few frames give a late request the chance to turn the code on again.
    for (int i = 0; i < 5; ++i) app.Step(dt);
    EXPECT_FALSE(report_qr->activeSelf()) << c.what;
    for (const auto& t : settings_navi->_targets) EXPECT_NE(t.get(), report_qr) << c.what;
    // Closes the settings panel so the next case opens it afresh.
    OTTUtils_1_0::PopupManager::HidePopup(std::nullopt);
  }
}

// The shown entries share their row evenly about its middle: the hidden logout entry leaves no
// empty slot, and logging in brings back all three.
TEST_F(HomeMenusTest, SettingsEntriesCloseUpWithoutTheLogoutEntry) {
  // Collects the x positions of the visible entries only, in the fixed order logout, help,
  // agreement.
  auto xs = [&] {
    std::vector<float> v;
    for (Node* n : {logout_btn, help_btn, agreement})
      if (n->activeSelf()) v.push_back(n->anchoredPosition().x);
    return v;
  };
  home->ClickSettings();
  // Entries sit 420 apart and centred on 0: two of them land at -210 and 210, and three at -420, 0
  // and 420.
  EXPECT_EQ(xs(), (std::vector<float>{-210, 210}));
  OTTUtils_1_0::PopupManager::HidePopup(std::nullopt);
  CacheHelper::s_account_info = std::make_shared<AccountInfo>(AccountInfo{4711});
  home->ClickSettings();
  EXPECT_EQ(xs(), (std::vector<float>{-420, 0, 420}));
}

TEST_F(HomeMenusTest, HelpEntryTracesAndOpensHelp) {
  HoldUploads();
  // Goes through the button's click event, so it also proves that HomeScene attached its listener
  // to helpbtn during Start.
  help_btn->GetComponent<Button>()->onClick.Invoke();
  EXPECT_EQ(Stack(), "帮助 ");
  auto tags = Tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), "click_help");
}

TEST_F(HomeMenusTest, AnnouncementFollowsTheLogin) {
  Node* ticker = Sub("读卡界面/tonggao");
  // These nodes are added after the scene's first frame, so the show listener has to find them
  // when the panel opens. The names mask, text and endpos are what it looks for.
  Node* label = ticker->AddChild("mask")->AddChild("text");
  label->AddComponent<Text>();
  Node* end = ticker->AddChild("endpos");
  struct Case {
    bool logged_in;
    Vec2 end;
    const char* text;
  } cases[] = {{true, {-1808, -5}, "“↑↓”切换不同的单词卡片，“OK”播放单词的中文发音，“→”切换自动播放模式。"},
               {false, {-1280, -5}, "登录即可获取每日学习报告，了解更多的主题和单词内容......"}};
  // Both the text and the end position of the scroll depend on the login, and the second case runs
  // on the nodes the first one changed, so each showing must set them again.
  for (const auto& c : cases) {
    CacheHelper::s_account_info = c.logged_in ? std::make_shared<AccountInfo>(AccountInfo{1}) : nullptr;
    PopupManager::ShowPopup(Sub("读卡界面"));  // the show listener sets the text
    EXPECT_EQ(label->GetComponent<Text>()->text, c.text) << c.logged_in;
    EXPECT_EQ(end->anchoredPosition().x, c.end.x) << c.logged_in;
    EXPECT_EQ(end->anchoredPosition().y, c.end.y) << c.logged_in;
    PopupManager::HidePopup(Sub("读卡界面"), std::nullopt);
  }
}

TEST_F(HomeMenusTest, LoginPanelClosedByBackAbandonsTheLogin) {
  HoldUploads();
  home->ClickLogin("menu");
  EXPECT_EQ(Stack(), "扫码登录 ");
  Node* panel = Sub("扫码登录");
  // ClickLogin hangs this child on the panel to tie the running login to it: when the panel is
  // hidden, the login ends too.
  ASSERT_NE(panel->Find("DestroyOnDisable"), nullptr);
  clock->Set(6);
  Keys({KeyCode::Escape});
  EXPECT_EQ(Stack(), "");
  EXPECT_EQ(MsgOf("page_login"), Params({{"info", "back"}, {"duration", 5.0}, {"from", "menu"}}));
  EXPECT_EQ(MsgOf("click_login"), Params({{"from", "menu"}}));
  // The tie to the panel went with it.
  EXPECT_EQ(panel->Find("DestroyOnDisable"), nullptr);
  // No "login" record means that the login was given up, not completed.
  EXPECT_EQ(MsgOf("login"), "(none)");
}

TEST_F(HomeMenusTest, LoginOnlyOnTv) {
  HoldUploads();
  // target_duan is static, so it is put back right after the call under test.
  const Target_Duan saved = AppConfig::target_duan;
  AppConfig::target_duan = Target_Duan::YiDong;
  home->ClickLogin("menu");
  AppConfig::target_duan = saved;
  EXPECT_EQ(Stack(), "");
  // The click is traced even though no panel opens, so the trace comes before the check of the
  // target.
  EXPECT_EQ(Tags(), std::vector<std::string>{"click_login"});
}

TEST(DestroyOnDisableTest, HidingTheParentEndsTheBoundSubscription) {
  App app;
  Node* panel = app.sceneRoot()->AddChild("panel");
  Node* tie = DestroyOnDisable::Create(panel);
  ASSERT_EQ(tie->parent(), panel);
  int ended = 0;
  platform::rx::Subscription sub;
  sub.OnDispose([&ended] { ++ended; });
  // The test keeps its own handle to the subscription, so the count can rise only through a
  // dispose, not because the last handle went away.
  tie->GetComponent<DestroyOnDisable>()->bound = sub;
  app.Step(1.0 / 60);
  EXPECT_EQ(ended, 0);
  panel->SetActive(false);
  // The subscription ends inside SetActive itself, with no frame in between; the removal of the
  // tie node is checked only after another step.
  EXPECT_EQ(ended, 1);
  app.Step(1.0 / 60);
  EXPECT_EQ(panel->childCount(), 0u);
}

// The text moves left by 45 units a second, and once x is below -1800 it restarts at (1573, 5).
// From -1790, 0.2 s gives -1799 and stays, while 1 s gives -1835 and wraps. Only the wrap touches
// y, as the change from 7 to 5 shows.
TEST(TickerTest, MovesLeftAndStartsOverFromTheRight) {
  App app;
  Node* n = app.sceneRoot()->AddChild("tg");
  auto* tg = n->AddComponent<TG_Controller>();
  Node* text = n->AddChild("text");
  tg->tonggao_text = text;
  struct Case {
    Vec2 from;
    float dt;
    Vec2 to;
  } cases[] = {{{0, 5}, 1, {-45, 5}},
               {{100, 3}, 0.5f, {77.5f, 3}},
               {{-1790, 5}, 0.2f, {-1799, 5}},     // not yet past the end
               {{-1790, 7}, 1, {1573, 5}},         // past it: back to the right
               {{-1800, 5}, 0, {-1800, 5}}};       // at the end exactly is not past it
  for (const auto& c : cases) {
    text->rect().anchoredPosition = c.from;
    tg->Advance(c.dt);
    EXPECT_FLOAT_EQ(text->anchoredPosition().x, c.to.x) << c.from.x << " " << c.dt;
    EXPECT_FLOAT_EQ(text->anchoredPosition().y, c.to.y) << c.from.x << " " << c.dt;
  }
}

// A page is 720 units and the position is held between 0 and the last page at 16939. So 23 pages
// give 16560, the 24th would give 17280 and is cut to 16939, and going up from 500 would give -220
// and is cut to 0.
TEST(AgreementScrollerTest, PagesBetweenTopAndLastPage) {
  App app;
  Node* n = app.sceneRoot()->AddChild("xy");
  auto* xy = n->AddComponent<YHXY_Controller>();
  Node* text = n->AddChild("text");
  xy->xieyi_text = text;
  struct Case {
    const char* what;
    float start;
    int downs, ups;
    bool both_last;
    float end;
  } cases[] = {{"23 pages down", 0, 23, 0, false, 16560},
               {"24 pages down stop at the last page", 0, 24, 0, false, 16939},
               {"up at the top stays", 0, 0, 1, false, 0},
               {"up from part of a page goes to the top", 500, 0, 1, false, 0},
               {"down then up", 0, 3, 1, false, 1440},
               {"both keys in one frame at the top: up first, then down", 0, 0, 0, true, 720}};
  for (const auto& c : cases) {
    text->rect().anchoredPosition = {0, c.start};
    for (int i = 0; i < c.downs; ++i) xy->Step(false, true);
    for (int i = 0; i < c.ups; ++i) xy->Step(true, false);
    // At the top the order shows: up is held at 0 and down then gives 720, whereas down first and
    // up second would end at 0.
    if (c.both_last) xy->Step(true, true);
    EXPECT_FLOAT_EQ(text->anchoredPosition().y, c.end) << c.what;
  }
  // Hiding the panel rewinds it.
  text->rect().anchoredPosition = {0, 7200};
  // The rewind happens as the node is switched off; no frame is stepped before the check.
  n->SetActive(false);
  EXPECT_FLOAT_EQ(text->anchoredPosition().y, 0);
}

// A text of two pages: Down stops on the second page instead of paging on into the empty
// mask, and Up comes back to the top.
TEST(AgreementScrollerTest, AShortTextStopsOnItsLastPage) {
  App app;
  Node* mask = app.sceneRoot()->AddChild("mask");
  auto* xy = mask->AddComponent<YHXY_Controller>();
  Node* text = mask->AddChild("text");
  xy->xieyi_text = text;
  // The upper limit of the scroll. With 720 there are just two stops, 0 and 720, so the second and
  // third Down are cut back from 1440 to 720.
  xy->_last_page = 720;
  std::vector<float> seen;
  for (int i = 0; i < 3; ++i) {
    xy->Step(false, true);
    seen.push_back(text->anchoredPosition().y);
  }
  xy->Step(true, false);
  seen.push_back(text->anchoredPosition().y);
  EXPECT_EQ(seen, (std::vector<float>{720, 720, 720, 0}));
}

}  // namespace
