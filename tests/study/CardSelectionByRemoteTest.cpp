// The card selection screen as the running application wires it: the input hub, the emulated
// pointer, the event system's raycast and the popup stack, with a card grid laid out on screen.
// Keys and mouse go in through a scripted input device only; nothing calls the card buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "navigation/DynamicNavi.h"
#include "platform/Button.h"
#include "platform/Canvas.h"
#include "platform/GraphicWalker.h"
#include "platform/GridLayout.h"
#include "platform/Mask.h"
#include "platform/Text.h"
#include "study/BtnEvent.h"
#include "study/ReadingFixture.h"
#include "study/SeenList.h"
#include "study/XK_Controller.h"

namespace study_test {
namespace {

class CardSelectionByRemoteTest : public ReadingFixture {
 protected:
  void SetUp() override {
    ReadingFixture::SetUp();
    Store("first_day", "1");  // no first-run guide on the reading screen
    Build();
    Node* root = app_->sceneRoot()->Find("RootScene");
    root->AddComponent<Canvas>();
    Node* subviews = root->Find("subviews");
    subviews->rect().anchorMin = {0, 0};
    subviews->rect().anchorMax = {1, 1};
    screen_xk_ = Full(subviews->AddChild("选卡界面"));
    screen_xk_->SetActive(false);
    screen_xk_->AddComponent<OTTUtils_1_0::Popup>()->_priority = 20;
    auto* dn = screen_xk_->AddComponent<OTTUtils_1_0::DynamicNavi>();
    xk_ = screen_xk_->AddComponent<XK_Controller>();
    // Two rows of 420-unit cards, 518 apart, fit the viewport; the third lies below it.
    Node* panel = screen_xk_->AddChild("Panel");
    panel->rect().sizeDelta = {1728, 960};
    Node* scroll = Full(panel->AddChild("ScrollView"));
    Node* viewport = Full(scroll->AddChild("Viewport"));
    viewport->AddComponent<Image>()->color = {1, 1, 1, 0};
    viewport->AddComponent<Mask>();
    content_ = viewport->AddChild("Content");
    content_->rect().anchorMin = content_->rect().anchorMax = content_->rect().pivot = {0.5f, 1};
    content_->rect().sizeDelta = {1728, 960};
    auto* grid = content_->AddComponent<GridLayout>();
    grid->cellSize = {300, 420};
    grid->spacing = {57, 98};
    grid->columns = 5;
    grid->padding = {0, 20};
    Node* dots = screen_xk_->AddChild("Dots");
    for (int i = 0; i < 3; ++i) {
      Node* dot = dots->AddChild("Dot" + std::to_string(i));
      dot->AddChild("Base");
      dot->AddChild("Highlight");
    }
    Node* tmpl = root->AddChild("CardTemplate");
    tmpl->rect().sizeDelta = {300, 420};
    tmpl->AddChild("Shadow");
    Node* button = Full(tmpl->AddChild("Button"));
    button->AddComponent<Image>();
    button->AddComponent<Button>();
    button->AddComponent<RootScene::BtnEvent>();
    Node* frame = button->AddChild("Frame");
    frame->rect().sizeDelta = {280, 280};
    frame->AddComponent<Image>();
    frame->AddChild("Picture")->AddComponent<Image>();
    Node* back = button->AddChild("LabelBack");
    back->AddComponent<Image>();
    back->AddChild("Label")->AddComponent<Text>();
    tmpl->SetActive(false);

    xk_->dn = Ref<OTTUtils_1_0::DynamicNavi>(dn);
    xk_->card_parent = Ref<Node>(scroll);
    xk_->card_group = Ref<Node>(content_);
    xk_->card_prefab = Ref<Node>(tmpl);
    xk_->dian_group = Ref<Node>(dots);

    // Today's list: fifteen cards, three rows; card i is word id 100 + i.
    for (int i = 0; i < 300 && holder_->word_list_all.empty(); ++i) Step();
    ASSERT_FALSE(holder_->word_list_all.empty());
    holder_->card_id_list.clear();
    for (int i = 0; i < 15; ++i) holder_->card_id_list.push_back(i);
  }

  static Node* Full(Node* n) {
    n->rect().anchorMin = {0, 0};
    n->rect().anchorMax = {1, 1};
    n->rect().sizeDelta = {0, 0};
    return n;
  }

  void OpenSelection(size_t cards = 15) {
    xk_->cardType = XK_Controller::CardType::today;
    PopupManager::ShowPopup(screen_xk_);
    for (int i = 0; i < 300 && content_->childCount() < cards; ++i) Step();
    ASSERT_EQ(content_->childCount(), cards);
    StepSeconds(0.2);
  }
  // The card lies wholly inside the viewport (which is 960 tall, its cards 420).
  bool InView(int position) const {
    Node* viewport = content_->parent();
    const float vy = OTTUtils_1_0::MultiInputHelper::GetScreenPos(viewport).y;
    const float cy = OTTUtils_1_0::MultiInputHelper::GetScreenPos(content_->GetChild(static_cast<size_t>(position))).y;
    return std::fabs(cy - vy) + 210 <= 480;
  }
  // Waits for the reading screen to come up with its cards.
  bool ReadingOpened() {
    for (int i = 0; i < 300 && !(screen_->activeInHierarchy() && dk_->cardsReady()); ++i) Step();
    return screen_->activeInHierarchy() && dk_->cardsReady();
  }
  int Focused() const { return xk_->dn->_cur_index; }
  std::vector<bool> Highlights() const {
    std::vector<bool> v;
    for (size_t i = 0; i < xk_->dian_group->childCount(); ++i) v.push_back(xk_->dian_group->GetChild(i)->GetChild(1)->activeSelf());
    return v;
  }

  Node* screen_xk_ = nullptr;
  XK_Controller* xk_ = nullptr;
  Node* content_ = nullptr;
};

// The remote: the focus starts on the first card, Down twice reaches the third row, which
// scrolls into view with the page dot following, and OK opens the reading screen at that card.
TEST_F(CardSelectionByRemoteTest, OkOnACardInTheThirdRowOpensTheReadingScreenThere) {
  OpenSelection();
  EXPECT_EQ(Focused(), 0);
  struct Step {
    KeyCode key;
    int focused, hovered;
    float group_y;
    std::vector<bool> dots;
  } steps[] = {
      {KeyCode::DownArrow, 5, 5, 0, {true, false, false}},
      {KeyCode::DownArrow, 10, 10, 518, {false, true, false}},
      {KeyCode::RightArrow, 11, 11, 518, {false, true, false}},
      {KeyCode::UpArrow, 6, 6, 518, {true, false, false}},
      {KeyCode::DownArrow, 11, 11, 518, {false, true, false}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("to card " + std::to_string(s.focused));
    Press(s.key);
    StepSeconds(0.1);
    EXPECT_EQ(Focused(), s.focused);
    EXPECT_TRUE(xk_->isEnter);
    EXPECT_EQ(xk_->_now_index, s.hovered);
    EXPECT_FLOAT_EQ(content_->anchoredPosition().y, s.group_y);
    EXPECT_EQ(Highlights(), s.dots);
  }
  Press(KeyCode::Return);
  ASSERT_TRUE(ReadingOpened());
  EXPECT_EQ(dk_->xuhao_index, 11);
  EXPECT_EQ(dk_->CurrentCardId(), 111);
  EXPECT_TRUE(screen_xk_->activeInHierarchy()) << "the grid stays under the reading screen";
}

// Down held from the first row moves at once and again 0.4 s later, and the two-row window
// follows the focus into the third row just as it does for two presses; a quick OK (down and up
// in one frame) then opens the card.
TEST_F(CardSelectionByRemoteTest, AHeldDownScrollsWithTheFocusAndAQuickOkOpensTheCard) {
  OpenSelection();
  input_->KeyDown(KeyCode::DownArrow);
  StepSeconds(0.45);
  input_->KeyUp(KeyCode::DownArrow);
  StepSeconds(0.1);
  EXPECT_EQ(Focused(), 10);
  EXPECT_EQ(xk_->_now_index, 10);
  EXPECT_FLOAT_EQ(content_->anchoredPosition().y, 518);
  EXPECT_EQ(Highlights(), (std::vector<bool>{false, true, false}));
  input_->Tap(KeyCode::Return);
  ASSERT_TRUE(ReadingOpened());
  EXPECT_EQ(dk_->xuhao_index, 10);
  EXPECT_EQ(dk_->CurrentCardId(), 110);
}

// Grids of 23 cards (five rows, the last of three, three pages) and 17 (four rows, the last of
// two, two pages). Whatever the navigator does at the grid's edges (wrap round, as a navigator
// does by default, or stay), the focused card is on one of the two rows on screen, the pointer is
// on it and the dot of its page is lit.
TEST_F(CardSelectionByRemoteTest, TheFocusStaysOnTheRowsOnScreenAtTheGridsEdges) {
  struct Case {
    int cards;
    bool looping;
    std::vector<std::pair<KeyCode, int>> keys;  // key, then the focused card
  } cases[] = {
      {23, true,
       {{KeyCode::DownArrow, 5}, {KeyCode::DownArrow, 10}, {KeyCode::DownArrow, 15}, {KeyCode::DownArrow, 20},
        {KeyCode::DownArrow, 0}, {KeyCode::UpArrow, 20}, {KeyCode::UpArrow, 15}, {KeyCode::RightArrow, 16},
        {KeyCode::DownArrow, 21}, {KeyCode::DownArrow, 1}}},
      {23, false,
       {{KeyCode::DownArrow, 5}, {KeyCode::DownArrow, 10}, {KeyCode::DownArrow, 15}, {KeyCode::DownArrow, 20},
        {KeyCode::DownArrow, 20}, {KeyCode::UpArrow, 15}, {KeyCode::UpArrow, 10}, {KeyCode::UpArrow, 5},
        {KeyCode::UpArrow, 0}, {KeyCode::UpArrow, 0}, {KeyCode::RightArrow, 1}}},
      {17, true,
       {{KeyCode::UpArrow, 15}, {KeyCode::RightArrow, 16}, {KeyCode::DownArrow, 1}, {KeyCode::DownArrow, 6},
        {KeyCode::DownArrow, 11}, {KeyCode::DownArrow, 16}, {KeyCode::UpArrow, 11}, {KeyCode::UpArrow, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cards) + (c.looping ? " cards, looping" : " cards, not looping"));
    holder_->card_id_list.clear();
    for (int i = 0; i < c.cards; ++i) holder_->card_id_list.push_back(i);
    xk_->dn->_looping = c.looping;
    OpenSelection(static_cast<size_t>(c.cards));
    ASSERT_EQ(Focused(), 0);
    for (const auto& [key, focused] : c.keys) {
      SCOPED_TRACE("to card " + std::to_string(focused));
      Press(key);
      StepSeconds(0.1);
      ASSERT_EQ(Focused(), focused);
      EXPECT_TRUE(InView(focused));
      EXPECT_TRUE(xk_->isEnter);
      EXPECT_EQ(xk_->_now_index, focused) << "the pointer is on the focused card";
      std::vector<bool> dots(3, false);
      dots[static_cast<size_t>(focused / 5 / 2)] = true;
      EXPECT_EQ(Highlights(), dots);
    }
    PopupManager::HidePopup(screen_xk_, std::nullopt);
    StepSeconds(0.2);
  }
}

// Until its cards are set up (the day check may answer late), a grid shows no page dots: not the
// ones the last opening left lit.
TEST_F(CardSelectionByRemoteTest, AReopenedGridShowsNoDotsBeforeItsCardsAreSetUp) {
  holder_->card_id_list.clear();
  for (int i = 0; i < 23; ++i) holder_->card_id_list.push_back(i);
  OpenSelection(23);
  ASSERT_EQ(Highlights(), (std::vector<bool>{true, false, false}));
  PopupManager::HidePopup(screen_xk_, std::nullopt);
  StepSeconds(0.2);
  PopupManager::ShowPopup(screen_xk_);  // shown; its set-up runs in a later update
  for (size_t i = 0; i < xk_->dian_group->childCount(); ++i)
    EXPECT_FALSE(xk_->dian_group->GetChild(i)->activeInHierarchy()) << "dot " << i;
}

// Back before a study screen has set itself up: the screen closes, and the loading panel under it
// goes with it (it forbids Back, and only the screen's set-up would have closed it). Nothing is
// built on the closed screen, and the next opening sets up as usual.
TEST_F(CardSelectionByRemoteTest, BackBeforeAStudyScreenIsSetUpClosesTheLoadingPanelToo) {
  Node* loading = Full(app_->sceneRoot()->Find("RootScene/subviews")->AddChild("loadingPanel"));
  auto* popup = loading->AddComponent<OTTUtils_1_0::Popup>();
  popup->_priority = 5;
  popup->_preventBack = true;
  loading->SetActive(false);
  dk_->loadingPanel = Ref<Node>(loading);
  xk_->loadingPanel = Ref<Node>(loading);
  // Both screens stand above the loading panel, as in the home scene.
  if (!screen_->GetComponent<OTTUtils_1_0::Popup>()) screen_->AddComponent<OTTUtils_1_0::Popup>()->_priority = 20;
  for (Node* screen : {screen_, screen_xk_}) {
    SCOPED_TRACE(screen->name());
    PopupManager::ShowPopup(loading);
    input_->Press(KeyCode::Escape);
    Step();  // Back goes down
    PopupManager::ShowPopup(screen);
    Step();  // and comes up before the screen's first update
    StepSeconds(0.5);
    EXPECT_FALSE(screen->activeSelf());
    EXPECT_FALSE(loading->activeSelf());
    EXPECT_EQ(PopupManager::GetCount(), 0);
    EXPECT_EQ(content_->childCount(), 0u);
    EXPECT_FALSE(dk_->cardsReady());
  }
  OpenSelection();
  Press(KeyCode::Return);
  EXPECT_TRUE(ReadingOpened());
}

// Only the cards on the rows in view are walked for drawing and hit-testing and run their
// updates; the cards below are made but cost nothing until a scroll brings them into view, and a
// row scrolled out stops costing. A row only partly in view counts as in view.
TEST_F(CardSelectionByRemoteTest, OnlyTheCardsInViewAreWalkedAndUpdated) {
  OpenSelection();
  auto card_of = [&](Node* n) {
    for (; n && n->parent() != content_; n = n->parent()) {}
    for (size_t i = 0; n && i < content_->childCount(); ++i)
      if (content_->GetChild(i) == n) return static_cast<int>(i);
    return -1;
  };
  auto walked = [&] {
    std::vector<bool> cards(15, false);
    GraphicWalker::Walk(*app_, [&](const GraphicVisit& v) {
      if (int i = card_of(v.graphic->node()); i >= 0) cards[static_cast<size_t>(i)] = true;
    });
    return cards;
  };
  auto updating = [&] {
    std::vector<bool> cards;
    for (size_t i = 0; i < content_->childCount(); ++i)
      cards.push_back(content_->GetChild(i)->GetChild(1)->GetComponent<Button>()->isActiveAndEnabled());
    return cards;
  };
  auto rows = [](int first, int last) {
    std::vector<bool> cards(15, false);
    for (int i = first * 5; i < (last + 1) * 5; ++i) cards[static_cast<size_t>(i)] = true;
    return cards;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<bool> in_view;
  };
  const Step steps[] = {
      {"opened", [] {}, rows(0, 1)},
      {"Down into the second row", [&] { Press(KeyCode::DownArrow); }, rows(0, 1)},
      {"Down into the third row", [&] { Press(KeyCode::DownArrow); }, rows(1, 2)},
      {"moved half a row back by hand", [&] { content_->SetAnchoredPosition({0, 259}); }, rows(0, 2)},
      {"moved back to the third row", [&] { content_->SetAnchoredPosition({0, 518}); }, rows(1, 2)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    StepSeconds(0.1);
    EXPECT_EQ(walked(), s.in_view);
    EXPECT_EQ(updating(), s.in_view);
    EXPECT_EQ(xk_->culledCount(), static_cast<int>(std::count(s.in_view.begin(), s.in_view.end(), false)));
  }
  // A repaint reaches the cards out of view too: card 2, scrolled out, shows its seen colours
  // once it is back in view, as card 12 in view does at once.
  auto back_colour = [&](int i) {
    return content_->GetChild(static_cast<size_t>(i))->GetChild(1)->GetChild(1)->GetComponent<Image>()->color;
  };
  const Color unseen = back_colour(2);
  xk_->LoadDataColor(RootScene::SeenList::Format({102, 112}));
  EXPECT_NE(back_colour(12), unseen);
  const Color seen_even = back_colour(12);
  content_->SetAnchoredPosition({0, 0});
  StepSeconds(0.1);
  EXPECT_EQ(walked(), rows(0, 1));
  EXPECT_EQ(back_colour(2), seen_even);
  content_->SetAnchoredPosition({0, 518});
  StepSeconds(0.1);
  // A card scrolled into view is hit by the mouse and opens the reading screen at itself.
  Vec3 at = OTTUtils_1_0::MultiInputHelper::GetScreenPos(content_->GetChild(12));
  input_->MoveMouse({at.x - 50, at.y - 50});
  StepSeconds(0.1);
  input_->Click({at.x, at.y});
  StepSeconds(0.1);
  EXPECT_EQ(xk_->_now_index, 12);
  ASSERT_TRUE(ReadingOpened());
  EXPECT_EQ(dk_->xuhao_index, 12);
}

// The real mouse over a card and its click reach the same card button.
TEST_F(CardSelectionByRemoteTest, AMouseClickOnACardOpensTheReadingScreenThere) {
  OpenSelection();
  Node* card = content_->GetChild(3);
  Vec3 at = OTTUtils_1_0::MultiInputHelper::GetScreenPos(card);
  input_->MoveMouse({at.x - 100, at.y - 100});
  StepSeconds(0.1);
  input_->Click({at.x, at.y});
  StepSeconds(0.1);
  EXPECT_EQ(xk_->_now_index, 3);
  ASSERT_TRUE(ReadingOpened());
  EXPECT_EQ(dk_->xuhao_index, 3);
  EXPECT_EQ(dk_->CurrentCardId(), 103);
}

}  // namespace
}  // namespace study_test
