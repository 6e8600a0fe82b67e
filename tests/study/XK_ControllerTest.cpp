// The card selection screen on a hand-built tree: grid, rows, pages and dots for several list
// sizes, row scrolling through the card buttons' pointer events, seen colours and repaints, the
// showing path through the local store, and the reset on hiding. The screen driven by the
// remote and the mouse through the event system is CardSelectionByRemoteTest.
#include "study/XK_Controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "navigation/DynamicNavi.h"
#include "platform/Button.h"
#include "platform/GridLayout.h"
#include "platform/Image.h"
#include "platform/Text.h"
#include "study/BtnEvent.h"
#include "study/Data_Controller.h"
#include "study/SeenList.h"
#include "StudyStoreFixture.h"
#include "study/KeyValuePeer.h"

namespace {

using namespace platform;
using RootScene::BtnEvent;
using RootScene::Data_Controller;

constexpr double dt = 1.0 / 60;
constexpr Color kTemplateFrame{0.5f, 0.f, 0.f, 1.f};
constexpr Color kTemplateBack{0.f, 0.5f, 0.f, 1.f};
Color Rgb(int r, int g, int b, int a = 255) { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
// Contrast ratio of two opaque colours by their relative luminance (sRGB), 1 to 21.
double Contrast(Color a, Color b) {
  auto lum = [](Color c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class XK_ControllerTest : public study_test::StudyStoreFixture {
 protected:
  // Builds the tree the controller expects. Child order is part of the set-up, because the
  // accessors below find nodes by position and not by name.
  void SetUp() override {
    StudyStoreFixture::SetUp();
    Node* root = app_->sceneRoot();
    Node* data = root->AddChild("Data");
    dc_ = data->AddComponent<Data_Controller>();
    // One frame passes before the lists are replaced, so the hand-made words go in after the
    // holder's first frame.
    app_->Step(dt);
    // Study data by hand: ids 100.. in study order, words "word k", theme k % 3.
    dc_->word_list_all.clear();
    dc_->wordAttr_all_list = {};
    for (int k = 0; k < 30; ++k) {
      int id = 100 + k;
      dc_->word_list_all.push_back(id);
      RootScene::WordAttr w;
      w.en = k == 1 ? "ice cream" : "word " + std::to_string(k);
      // Themes repeat every three words, so theme 2 holds k = 2, 5, … 29, which is ten words.
      w.group_id = k % 3;
      w.path = "w" + std::to_string(k) + "/";
      dc_->wordAttr_all_list[id] = w;
    }

    // subviews / 选卡界面 / Panel / ScrollView / Viewport / Content / card / button
    screen_ = data->AddChild("subviews")->AddChild("选卡界面");
    // The screen stays inactive while the controller is attached and its references are set, so
    // the showing path first runs when a test activates it.
    screen_->SetActive(false);
    Node* scroll = screen_->AddChild("Panel")->AddChild("ScrollView");
    content_ = scroll->AddChild("Viewport")->AddChild("Content");
    dots_ = screen_->AddChild("Dots");
    for (int i = 0; i < 4; ++i) {
      Node* dot = dots_->AddChild("Dot" + std::to_string(i));
      dot->AddChild("Base");
      // Highlight has to be the second child, since Highlights() reads child 1 of each dot.
      dot->AddChild("Highlight");
    }
    Node* tmpl = root->AddChild("CardTemplate");
    // Shadow takes position 0 and pushes Button to position 1, which is where ButtonOf() looks.
    // Inside the button, Frame is 0 and LabelBack is 1.
    tmpl->AddChild("Shadow");
    Node* button = tmpl->AddChild("Button");
    button->AddComponent<Button>();
    button->AddComponent<BtnEvent>();
    Node* frame = button->AddChild("Frame");
    frame->AddComponent<Image>()->color = kTemplateFrame;
    frame->AddChild("Picture")->AddComponent<Image>();
    Node* back = button->AddChild("LabelBack");
    back->AddComponent<Image>()->color = kTemplateBack;
    back->AddChild("Label")->AddComponent<Text>();
    tmpl->SetActive(false);

    xk_ = screen_->AddComponent<XK_Controller>();
    xk_->dn = Ref<OTTUtils_1_0::DynamicNavi>(screen_->AddComponent<OTTUtils_1_0::DynamicNavi>());
    xk_->card_parent = Ref<Node>(scroll);
    xk_->card_group = Ref<Node>(content_);
    xk_->card_prefab = Ref<Node>(tmpl);
    xk_->dian_group = Ref<Node>(dots_);
  }

  // Today's list of `n` cards: word indices 0..n-1, so card i is word id 100 + i.
  void TodayList(int n) {
    dc_->card_id_list.clear();
    for (int i = 0; i < n; ++i) dc_->card_id_list.push_back(i);
  }
  Node* Card(int i) const { return content_->GetChild(static_cast<size_t>(i)); }
  Node* ButtonOf(int i) const { return Card(i)->GetChild(1); }
  Color FrameColor(int i) const { return ButtonOf(i)->GetChild(0)->GetComponent<Image>()->color; }
  Color PictureColor(int i) const { return ButtonOf(i)->GetChild(0)->GetChild(0)->GetComponent<Image>()->color; }
  Color BackColor(int i) const { return ButtonOf(i)->GetChild(1)->GetComponent<Image>()->color; }
  Color LabelColor(int i) const { return LabelOf(i)->color; }
  Text* LabelOf(int i) const { return ButtonOf(i)->GetChild(1)->GetChild(0)->GetComponent<Text>(); }
  std::string LabelText(int i) const { return ButtonOf(i)->GetChild(1)->GetChild(0)->GetComponent<Text>()->text; }
  std::vector<bool> DotsShown() const {
    std::vector<bool> v;
    for (size_t i = 0; i < dots_->childCount(); ++i) v.push_back(dots_->GetChild(i)->activeSelf());
    return v;
  }
  std::vector<bool> Highlights() const {
    std::vector<bool> v;
    for (size_t i = 0; i < dots_->childCount(); ++i) v.push_back(dots_->GetChild(i)->GetChild(1)->activeSelf());
    return v;
  }
  // Builds the grid the way a showing does, without the store.
  void Build(int n) {
    TodayList(n);
    screen_->SetActive(true);
    xk_->SetEnabled(false);  // no showing path: the test drives the set-up itself
    xk_->card_old_list = {999};  // keeps the first-card rule out of the layout cases
    xk_->Init();
    app_->Step(dt);  // the card buttons start and find the screen
  }
  float GroupY() const { return content_->anchoredPosition().y; }

  Data_Controller* dc_ = nullptr;
  XK_Controller* xk_ = nullptr;
  Node* screen_ = nullptr;
  Node* content_ = nullptr;
  Node* dots_ = nullptr;
};

// The cards are in their grid places in the frame they are made: left where they were made
// until the grid's next update, a theme's hundreds of cards were drawn over each other once.
TEST_F(XK_ControllerTest, CardsArePlacedInTheFrameTheyAreMade) {
  auto* grid = content_->AddComponent<platform::GridLayout>();
  grid->cellSize = {300, 420};
  grid->spacing = {57, 98};
  grid->columns = 5;
  TodayList(12);
  screen_->SetActive(true);
  xk_->SetEnabled(false);
  xk_->Init();  // no frame stepped since
  ASSERT_EQ(content_->childCount(), 12u);
  std::vector<platform::Vec2> made;
  for (int i = 0; i < 12; ++i) made.push_back(Card(i)->anchoredPosition());
  grid->Layout();
  for (int i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(made[i].x, Card(i)->anchoredPosition().x) << "card " << i;
    EXPECT_FLOAT_EQ(made[i].y, Card(i)->anchoredPosition().y) << "card " << i;
  }
  EXPECT_NE(made[0].x, made[1].x);
  EXPECT_NE(made[0].y, made[5].y);
}

// Cards fill rows of five and rows pair up into pages. With 12 cards the rows hold 5, 5 and 2, and
// the pages are {0, 1} and {2}. Dots appear only from two pages on, so 7 cards, with two rows on a
// single page, show none.
TEST_F(XK_ControllerTest, RowsPagesAndDotsByListSize) {
  using Rows = std::vector<std::vector<int>>;
  struct Case {
    int n;
    Rows rows;
    Rows pages;
    std::vector<bool> dots, highlights;
  } cases[] = {
      {20, {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13, 14}, {15, 16, 17, 18, 19}}, {{0, 1}, {2, 3}},
       {true, true, false, false}, {true, false, false, false}},
      {12, {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11}}, {{0, 1}, {2}},
       {true, true, false, false}, {true, false, false, false}},
      {7, {{0, 1, 2, 3, 4}, {5, 6}}, {{0, 1}}, {false, false, false, false}, {false, false, false, false}},
      {5, {{0, 1, 2, 3, 4}}, {{0}}, {false, false, false, false}, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Build(c.n);
    EXPECT_EQ(xk_->hang_index_list, c.rows);
    EXPECT_EQ(xk_->ye_index_list, c.pages);
    // After Init this field holds the number of pages, not the current page, which is
    // now_ye_index.
    EXPECT_EQ(xk_->ye_index, static_cast<int>(c.pages.size()));
    EXPECT_EQ(DotsShown(), c.dots);
    EXPECT_EQ(Highlights(), c.highlights);
    // The same screen is rebuilt from 20 cards down to 5, so this also fails if cards of the
    // previous case stay behind.
    ASSERT_EQ(content_->childCount(), static_cast<size_t>(c.n));
    EXPECT_EQ(xk_->dn->_targets.size(), static_cast<size_t>(c.n));
    for (int i = 0; i < c.n; ++i) {
      EXPECT_EQ(ButtonOf(i)->name(), std::to_string(i));
      EXPECT_EQ(xk_->dn->_targets[static_cast<size_t>(i)].get(), Card(i));
      EXPECT_EQ(xk_->card_id_list[static_cast<size_t>(i)], 100 + i);
    }
    // Spaces in a word become no-break spaces, which keeps a two-word label from being split
    // across lines.
    EXPECT_EQ(LabelText(1), "ice\u00A0cream");
    EXPECT_EQ(LabelText(0), "word\u00A00");
  }
}

// Two rows are visible at a time and one row is 518 units high. The steps share one screen, so
// each starts from the window the previous one left, and their order matters.
TEST_F(XK_ControllerTest, RowScrollingFollowsTheFocusAtTheWindowEdges) {
  Build(12);
  auto enter = [&](int i) { ButtonOf(i)->GetComponent<BtnEvent>()->PointEnterEvent(); };
  struct Step {
    const char* what;
    int enter_card;  // -1: none
    bool down, up;
    float y;
    // The page follows the row of the entered card, two rows to a page. Card 7 is in row 1 and
    // gives page 0 although the window has moved to rows 1 and 2, while card 11 in row 2 gives
    // page 1.
    int up_row, down_row, page;
  } steps[] = {
      {"Down on row 0 (upper row)", 2, true, false, 0, 0, 1, 0},
      {"Down on row 1 (lower row)", 7, true, false, 518, 1, 2, 0},
      {"Down on row 2 (the last row)", 11, true, false, 518, 1, 2, 1},
      {"Up on row 2 (lower row)", 10, false, true, 518, 1, 2, 1},
      {"Up on row 1 (upper row)", 5, false, true, 0, 0, 1, 0},
      {"Up on row 0", 0, false, true, 0, 0, 1, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.enter_card >= 0) enter(s.enter_card);
    EXPECT_TRUE(xk_->isEnter);
    EXPECT_EQ(xk_->_now_index, s.enter_card);
    xk_->ScrollRows(s.down, s.up);
    EXPECT_FLOAT_EQ(GroupY(), s.y);
    EXPECT_EQ(xk_->up_hang_index, s.up_row);
    EXPECT_EQ(xk_->down_hang_index, s.down_row);
    EXPECT_EQ(xk_->now_ye_index, s.page);
    // Builds the full expected pattern, so a highlight left on from the previous page fails as
    // well as a missing one.
    std::vector<bool> hl(4, false);
    hl[static_cast<size_t>(s.page)] = true;
    EXPECT_EQ(Highlights(), hl);
  }
  // The pointer off the grid: no scrolling even on the lower row.
  enter(7);
  // The last step left the window at rows 0 and 1, so Down on card 7 would move the grid to 518 if
  // leaving the card did not stop it.
  ButtonOf(7)->GetComponent<BtnEvent>()->PointExitEvent();
  xk_->ScrollRows(true, false);
  EXPECT_FLOAT_EQ(GroupY(), 0);
}

TEST_F(XK_ControllerTest, TwoRowsNeverScroll) {
  Build(7);
  // Card 6 is in row 1, which is both the lower visible row and the last one, so Down has no
  // further row to bring in.
  ButtonOf(6)->GetComponent<BtnEvent>()->PointEnterEvent();
  EXPECT_EQ(xk_->hang_index, 1);
  xk_->ScrollRows(true, false);
  xk_->ScrollRows(false, true);
  EXPECT_FLOAT_EQ(GroupY(), 0);
}

TEST_F(XK_ControllerTest, SeenColoursAndRepaints) {
  const Color unseen_frame = Rgb(169, 216, 235), unseen_picture = Rgb(0, 0, 0, 40);
  const Color pink = Rgb(255, 135, 215), yellow = Rgb(255, 235, 4), white = Color::White();
  TodayList(6);
  screen_->SetActive(true);
  xk_->SetEnabled(false);
  xk_->card_old_list = {100, 103};  // the ids at positions 0 and 3
  xk_->Init();
  EXPECT_EQ(BackColor(0), pink);
  EXPECT_EQ(BackColor(3), yellow);
  for (int i : {0, 3}) {
    EXPECT_EQ(FrameColor(i), white);
    EXPECT_EQ(PictureColor(i), white);
    EXPECT_EQ(LabelColor(i), white);
    // White on the seen yellow or pink is faint (1.2:1 and 2.2:1); the label's dark edge must
    // stand out from both the background and the letters to read across a room.
    EXPECT_GE(LabelOf(i)->outlineWidth, 3.f) << i;
    EXPECT_EQ(LabelOf(i)->outlineColor.a, 1.f) << i;
    EXPECT_GE(Contrast(LabelOf(i)->outlineColor, BackColor(i)), 7.0) << i;
    EXPECT_GE(Contrast(LabelOf(i)->outlineColor, white), 7.0) << i;
  }
  for (int i : {1, 2, 4, 5}) {
    EXPECT_EQ(FrameColor(i), kTemplateFrame) << i;
    EXPECT_EQ(BackColor(i), kTemplateBack) << i;
  }

  xk_->LoadDataColor("[");  // the reading screen closing with nothing seen
  EXPECT_TRUE(xk_->card_old_list.empty());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(FrameColor(i), unseen_frame) << i;
    EXPECT_EQ(PictureColor(i), unseen_picture) << i;
    EXPECT_EQ(BackColor(i), white) << i;
    EXPECT_EQ(LabelColor(i), unseen_frame) << i;
    EXPECT_EQ(LabelOf(i)->outlineWidth, 0.f) << "faded cards stay plain, " << i;
  }

  xk_->LoadDataColor("[101,104]");
  EXPECT_EQ(BackColor(1), yellow);
  EXPECT_EQ(BackColor(4), pink);
  EXPECT_EQ(BackColor(0), white) << "cards not in the list keep their previous paint";
  EXPECT_EQ(FrameColor(0), unseen_frame);
}

TEST_F(XK_ControllerTest, SeenListText) {
  // The empty list is written as a lone "[", which parses back to no ids. Parsing also accepts a
  // doubled bracket and skips an entry that is not a number, so "[1,x,2]" still yields 1 and 2.
  struct Case {
    const char* text;
    std::vector<int> ids;
  } cases[] = {{"", {}}, {"[", {}}, {"[12,5,40]", {12, 5, 40}}, {"[7]", {7}}, {"[[3,4]", {3, 4}}, {"[]", {}},
               {"[1,x,2]", {1, 2}}};
  for (const auto& c : cases) EXPECT_EQ(RootScene::SeenList::Parse(c.text), c.ids) << c.text;
  EXPECT_EQ(RootScene::SeenList::Format({}), "[");
  EXPECT_EQ(RootScene::SeenList::Format({12, 5, 40}), "[12,5,40]");
}

// Showing reads the stored seen list (the local copy: nobody is logged in) and builds the grid;
// today's first showing with nothing seen marks nothing, a later showing marks the previous
// list's first card; a theme shows its words in catalog order.
TEST_F(XK_ControllerTest, ShowingBuildsFromTheStoreAndHidingResets) {
  TodayList(12);
  // Ids 102 and 107 sit at positions 2 and 7, one even and one odd, so both seen colours are
  // checked.
  Store("card_old_list", "[102,107]");
  screen_->SetActive(true);
  ASSERT_TRUE([&] {
    // The stored list arrives some frames after activation, so the wait is for the cards
    // themselves, limited to 300 frames or five seconds of stepped time.
    for (int i = 0; i < 300 && content_->childCount() < 12; ++i) app_->Step(dt);
    return content_->childCount() == 12;
  }());
  EXPECT_EQ(xk_->card_old_list, (std::vector<int>{102, 107}));
  EXPECT_EQ(BackColor(2), Rgb(255, 135, 215));
  EXPECT_EQ(BackColor(7), Rgb(255, 235, 4));

  app_->Step(dt);  // the new card buttons start
  ButtonOf(7)->GetComponent<BtnEvent>()->PointEnterEvent();
  // Scrolls away from the start first, so the checks after hiding show a real reset and not values
  // that never changed.
  xk_->ScrollRows(true, false);
  ASSERT_FLOAT_EQ(GroupY(), 518);
  screen_->SetActive(false);
  // No frame is stepped after hiding, so the cards must be gone as soon as SetActive returns.
  EXPECT_EQ(content_->childCount(), 0u);
  EXPECT_FLOAT_EQ(GroupY(), 0);
  EXPECT_EQ(xk_->up_hang_index, 0);
  EXPECT_EQ(xk_->down_hang_index, 1);
  EXPECT_EQ(xk_->hang_index, 0);
  EXPECT_EQ(xk_->ye_index, 0);
  EXPECT_EQ(xk_->_card_index, 0);
  EXPECT_TRUE(xk_->isEnter) << "kept across a hide";

  // Nothing stored as seen: today's showing marks the first card of the previous list.
  Store("card_old_list", "[");
  xk_->cardType = XK_Controller::CardType::today;
  screen_->SetActive(true);
  for (int i = 0; i < 300 && content_->childCount() < 12; ++i) app_->Step(dt);
  ASSERT_EQ(content_->childCount(), 12u);
  // The first-card rule adds the id to the list itself as well as painting the card.
  EXPECT_EQ(xk_->card_old_list, (std::vector<int>{100}));
  EXPECT_EQ(BackColor(0), Rgb(255, 135, 215));
  screen_->SetActive(false);

  xk_->cardType = XK_Controller::CardType::zhuti;
  xk_->group_id = 2;
  xk_->card_old_list.clear();
  screen_->SetActive(true);
  // Hiding emptied the grid, so the count starts from zero again and ten cards can only come from
  // this showing.
  for (int i = 0; i < 300 && content_->childCount() < 10; ++i) app_->Step(dt);
  ASSERT_EQ(content_->childCount(), 10u);
  std::vector<int> expected;
  for (int k = 2; k < 30; k += 3) expected.push_back(100 + k);
  EXPECT_EQ(xk_->card_id_list, expected);
  EXPECT_TRUE(xk_->card_old_list.empty()) << "the first-card rule is for today's list only";
}

TEST_F(XK_ControllerTest, TheHolderComesFromTheRootOfTheScreensTree) {
  // A holder created later elsewhere is the static instance; the grid still reads its own tree's.
  Data_Controller* other = app_->sceneRoot()->AddChild("Elsewhere")->AddComponent<Data_Controller>();
  app_->Step(dt);
  ASSERT_EQ(Data_Controller::instance.get(), other);
  other->word_list_all = {100};
  // If the grid read the static instance, it would show three cards of word 100 instead of the
  // four expected below.
  other->card_id_list = {0, 0, 0};
  Build(4);
  EXPECT_EQ(xk_->card_id_list, (std::vector<int>{100, 101, 102, 103}));
  EXPECT_EQ(LabelText(3), "word\u00A03");
}

TEST_F(XK_ControllerTest, WordsMissingFromTheCatalogAreLeftOutAsOnTheReadingScreen) {
  // Id 102 stays in the study order and only its catalog entry goes. The five listed words give
  // four cards, and the later ones move up, so word 3 lands at position 2 and the row is built
  // from four positions.
  dc_->wordAttr_all_list.erase(102);
  Build(5);
  EXPECT_EQ(xk_->card_id_list, (std::vector<int>{100, 101, 103, 104}));
  ASSERT_EQ(content_->childCount(), 4u);
  EXPECT_EQ(LabelText(2), "word\u00A03") << "the card at position 2 is the reading screen's card 2";
  EXPECT_EQ(xk_->hang_index_list, (std::vector<std::vector<int>>{{0, 1, 2, 3}}));
}

TEST_F(XK_ControllerTest, AFailedSeenListReadStillBuildsTheGrid) {
  study_test::KeyValuePeer peer;
  peer.Refuse("card_old_list");
  // A theme keeps the first-card rule out, which would otherwise put an id into the empty list
  // checked below.
  xk_->cardType = XK_Controller::CardType::zhuti;
  xk_->group_id = 2;
  // Word 102 is the first card of theme 2, so if this old list survived the failed read, card 0
  // would get the white frame of a seen card.
  xk_->card_old_list = {102};
  screen_->SetActive(true);
  // The peer's answer takes real time and not a number of frames, so the limit is on the steady
  // clock and the loop sleeps between steps.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (content_->childCount() < 10 && std::chrono::steady_clock::now() < deadline) {
    app_->Step(dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(content_->childCount(), 10u) << "the grid comes up without the seen list";
  EXPECT_TRUE(xk_->card_old_list.empty()) << "starts empty rather than with a stale list";
  // One entry means the refused read was not asked again by the time the grid came up.
  EXPECT_EQ(peer.Answered(), std::vector<std::string>{"card_old_list"});
  EXPECT_EQ(FrameColor(0), Rgb(169, 216, 235)) << "every card painted unseen";
}

}  // namespace
