// The home scene's own rules: tile names, package paths of words, the day's words, the unit list
// it builds from its templates and the focus order over menu and tiles.
#include "scenes/HomeScene.h"

#include <gtest/gtest.h>

#include "navigation/CursorEvent.h"
#include "navigation/DynamicNavi.h"
#include "navigation/NaviNeighbours.h"
#include "platform/App.h"
#include "platform/Button.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "services/CacheHelper.h"
#include "study/Data_Controller.h"
#include "telemetry/TraceHelper.h"

namespace {

using namespace platform;

RootScene::WordAttr Word(const std::string& en, const std::string& path, int group = 0) {
  RootScene::WordAttr w;
  w.en = en;
  w.path = path;
  w.group_id = group;
  return w;
}

TEST(HomeSceneTest, UnitNamesByIndex) {
  struct Case {
    int index, themes;
    const char* name;
  } cases[] = {{0, 3, "today"}, {1, 3, "group_00"}, {3, 3, "group_02"}, {4, 3, "more"},
               {11, 12, "group_10"}, {13, 12, "more"}, {101, 120, "group_100"}, {1, 0, "more"}};
  for (const auto& c : cases) EXPECT_EQ(HomeScene::UnitName(c.index, c.themes), c.name) << c.index << "/" << c.themes;
}

TEST(HomeSceneTest, PackageOfAWordIsItsFirstFolder) {
  struct Case {
    const char* path;
    const char* package;
  } cases[] = {{"012/apple/", "TAVI/v1.0.1/words/012.ab"},
               {"000/cat/", "TAVI/v1.0.1/words/000.ab"},
               {"7/x/y/", "TAVI/v1.0.1/words/7.ab"}};
  for (const auto& c : cases) EXPECT_EQ(HomeScene::PackageOf(Word("w", c.path)), c.package) << c.path;
}

TEST(HomeSceneTest, DownloadAsksForEachPackageOnce) {
  App app;
  auto* home = app.sceneRoot()->AddChild("Home")->AddComponent<HomeScene>();
  ScopedLogCapture log;
  // Cold: nothing is fetched without a subscriber, but the list is logged as it is made.
  home->DownloadWords({Word("apple", "012/apple/"), Word("pear", "012/pear/"), Word("cat", "000/cat/")}, {});
  bool found = false;
  for (const auto& line : log.lines())
    if (line.text == R"(To download: ["TAVI/v1.0.1/words/000.ab","TAVI/v1.0.1/words/012.ab"])") found = true;
  EXPECT_TRUE(found);
}

TEST(HomeSceneTest, TodayWordsWrapAroundTheStudyOrder) {
  App app;
  auto* data = app.sceneRoot()->AddChild("Data")->AddComponent<RootScene::Data_Controller>();
  data->wordAttr_all_list = {};
  data->word_list_all = {100, 101, 102, 999};  // 999 is not in the catalog
  for (int id : {100, 101, 102}) data->wordAttr_all_list[id] = Word("w" + std::to_string(id), "000/w/");
  struct Case {
    std::vector<int> day;
    std::vector<std::string> words;
  } cases[] = {{{}, {}},
               {{0, 1, 2}, {"w100", "w101", "w102"}},
               {{4, 9, 6}, {"w100", "w101", "w102"}},  // 4 % 4 = 0, 9 % 4 = 1, 6 % 4 = 2
               {{3, 7, 1}, {"w101"}}};                 // indices 3 and 7 land on the missing id
  for (const auto& c : cases) {
    data->card_id_list = c.day;
    std::vector<std::string> got;
    for (const auto& w : HomeScene::TodayWords(*data)) got.push_back(w.en);
    EXPECT_EQ(got, c.words);
  }
}

// A home view built in code: the scene data's layout, three theme pictures.
class HomeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceHelper::ForgetRunState();
    root_ = app_.sceneRoot()->AddChild("RootScene");
    Node* selection = root_->AddChild("subviews")->AddChild("selection");
    navi_ = selection->AddComponent<OTTUtils_1_0::DynamicNavi>();
    content_ = selection->AddChild("Scroll View")->AddChild("Viewport")->AddChild("Content");
    Node* menu = selection->AddChild("menu_buttons");
    account_ = menu->AddChild("account");
    account_->AddChild("login");
    account_->AddChild("account")->AddChild("Text")->AddComponent<Text>();
    settings_ = menu->AddChild("设置");

    home_ = root_->AddComponent<HomeScene>();
    home_->_prefab_unit_today = Template("today-template");
    home_->_prefab_unit = Template("unit-template");
    home_->_prefab_unit_more = Template("more-template");
    for (int i = 0; i < 3; ++i) {
      sprites_.push_back(std::make_shared<Sprite>(nullptr, Rect{}, "theme" + std::to_string(i)));
      home_->_unit_images.push_back(sprites_.back());
    }
    home_->selectioncontent = content_;
    home_->menu_buttons = menu;
    // A stale child from a previous showing goes when the list is built.
    content_->AddChild("stale");
  }
  void TearDown() override { TraceHelper::ForgetRunState(); }

  Node* Template(const std::string& name) {
    Node* t = app_.sceneRoot()->AddChild(name);
    t->AddComponent<OTTUtils_1_0::CursorEvent>();
    Node* button = t->AddChild("Button");
    button->AddComponent<Button>();
    button->AddChild("Image")->AddComponent<Image>();
    t->SetActive(false);
    return t;
  }
  Node* Tile(size_t i) const { return content_->GetChild(i); }
  int ClickUnitTraces(const std::string& unit) const {
    int n = 0;
    for (const auto& r : TraceHelper::Queued())
      if (r.tags == "click_unit" && r.msg.find("\"" + unit + "\"") != std::string::npos) ++n;
    return n;
  }

  App app_;
  Node* root_ = nullptr;
  Node* content_ = nullptr;
  Node* account_ = nullptr;
  Node* settings_ = nullptr;
  OTTUtils_1_0::DynamicNavi* navi_ = nullptr;
  HomeScene* home_ = nullptr;
  std::vector<std::shared_ptr<Sprite>> sprites_;
};

TEST_F(HomeViewTest, ListHoldsTodayThemesAndMoreWithPicturesAndFocusOrder) {
  home_->InitView();
  home_->SyncUnits();
  const std::vector<std::string> names = {"today", "group_00", "group_01", "group_02", "more"};
  ASSERT_EQ(content_->childCount(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Tile(i)->name(), names[i]);
    EXPECT_TRUE(Tile(i)->activeSelf());
    if (i > 0) { EXPECT_LT(Tile(i - 1)->anchoredPosition().x, Tile(i)->anchoredPosition().x) << i; }
  }
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(Tile(k + 1)->Find("Button/Image")->GetComponent<Image>()->sprite, sprites_[k]) << k;
  EXPECT_EQ(Tile(0)->Find("Button/Image")->GetComponent<Image>()->sprite, nullptr);

  // Logged out: the account entry, settings, then every tile in list order.
  std::vector<Node*> expected = {account_, settings_};
  for (size_t i = 0; i < names.size(); ++i) expected.push_back(Tile(i));
  ASSERT_EQ(navi_->_targets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(navi_->_targets[i].get(), expected[i]) << i;
  EXPECT_TRUE(account_->Find("login")->activeSelf());
  EXPECT_FALSE(account_->Find("account")->activeSelf());

  // Syncing again replaces rather than adds.
  home_->SyncUnits();
  EXPECT_EQ(navi_->_targets.size(), expected.size());
}

// The home navigator starts (and, after a refresh, returns) on the tile last focused, not on
// the account entry at the head of its list; Up from every tile leads to the first menu entry,
// Down from the menu leads back to the tile last focused, Down on a tile stays.
TEST_F(HomeViewTest, MenuAndTilesAreLinkedAndTheFocusStartsOnToday) {
  using OTTUtils_1_0::NaviNeighbours;
  home_->InitView();
  home_->SyncUnits();
  EXPECT_EQ(navi_->_cur_index, 2) << "today, after the account entry and settings";
  for (size_t i = 0; i < content_->childCount(); ++i) {
    auto* nb = Tile(i)->GetComponent<NaviNeighbours>();
    ASSERT_NE(nb, nullptr) << i;
    EXPECT_EQ(nb->up.get(), account_) << i;
    EXPECT_EQ(nb->down.get(), Tile(i)) << i;
  }
  for (Node* entry : {account_, settings_}) EXPECT_EQ(entry->GetComponent<NaviNeighbours>()->down.get(), Tile(0));
  EXPECT_EQ(account_->GetComponent<NaviNeighbours>()->previous.get(), account_);
  EXPECT_EQ(settings_->GetComponent<NaviNeighbours>()->next.get(), settings_);

  // The focus moves to group_01: the menu now leads down to it, and a refresh keeps it there
  // even when the account entry leaves the list (logged in).
  Tile(2)->GetComponent<OTTUtils_1_0::CursorEvent>()->eventOnSelect.Invoke();
  EXPECT_EQ(settings_->GetComponent<NaviNeighbours>()->down.get(), Tile(2));
  CacheHelper::s_account_info = std::make_shared<AccountInfo>(AccountInfo{7});
  home_->SyncUnits();
  CacheHelper::s_account_info = nullptr;
  EXPECT_EQ(navi_->_targets[static_cast<size_t>(navi_->_cur_index)].get(), Tile(2));
  EXPECT_EQ(Tile(4)->GetComponent<NaviNeighbours>()->up.get(), settings_);
  EXPECT_EQ(settings_->GetComponent<NaviNeighbours>()->previous.get(), settings_);
}

// The start's background fetch of the account may answer after the home view has opened (on a
// slow network): the menu then shows the account, not the login entry, without any key pressed;
// and goes back to the login entry when the record goes.
TEST_F(HomeViewTest, TheMenuFollowsAnAccountRecordThatComesAfterTheViewOpened) {
  CacheHelper::s_account_info = nullptr;
  home_->InitView();
  home_->SyncUnits();
  Node* login = account_->Find("login");
  Node* id_entry = account_->Find("account");
  EXPECT_TRUE(login->activeSelf());
  EXPECT_FALSE(id_entry->activeSelf());
  EXPECT_EQ(navi_->_targets.front().get(), account_);

  CacheHelper::s_account_info = std::make_shared<AccountInfo>(AccountInfo{42});
  app_.Step(1.0 / 60);
  EXPECT_FALSE(login->activeSelf());
  EXPECT_TRUE(id_entry->activeSelf());
  EXPECT_EQ(id_entry->Find("Text")->GetComponent<Text>()->text, "42");
  EXPECT_EQ(navi_->_targets.front().get(), settings_) << "the login entry leaves the focus order";

  CacheHelper::s_account_info = nullptr;
  app_.Step(1.0 / 60);
  EXPECT_TRUE(login->activeSelf());
  EXPECT_FALSE(id_entry->activeSelf());
}

TEST_F(HomeViewTest, MoreTileOpensNothingButRecordsItsClickOnce) {
  home_->InitView();
  home_->SyncUnits();
  home_->SyncUnits();  // listeners are replaced, so one click is one trace
  Tile(4)->Find("Button")->GetComponent<Button>()->onClick.Invoke();
  EXPECT_EQ(home_->_current_unit, "more");
  EXPECT_EQ(ClickUnitTraces("more"), 1);
  EXPECT_EQ(ClickUnitTraces("today"), 0);
}

}  // namespace
