// The dynamic navigator: cone membership and cost, the choice with and without looping, events,
// "cursorposition" markers and tracking of moving items.
#include "navigation/DynamicNavi.h"
#include "navigation/NaviNeighbours.h"

#include "NavigationTestSupport.h"

namespace navtest {
namespace {

using K = KeyCode;
// A plain enum, so its values pass directly as the int direction that MeasureOffset and Choose
// take.
enum Dir { Up = 0, Down = 1, Prev = 2, Next = 3 };

// The rows fit key = along - 0.8 * across and cost = along + 1.25 * across, where along is the
// distance in the pressed direction and across the distance to the side. For Next and (100, 90)
// that is 100 - 72 = 28 and 100 + 112.5 = 212.5. Only the sign of the key matters, and the cost is
// measured outside the cone too.
TEST(DynamicNaviCone, MembershipAndCost) {
  struct Case {
    int dir;
    Vec2 offset;
    bool ahead;
    float cost;
  } cases[] = {
      {Next, {100, 90}, true, 212.5f},   // key 100 - 72 > 0
      {Next, {100, 130}, false, 262.5f}, // key 100 - 104 < 0
      {Next, {0, 0}, false, 0},          // the focused item itself
      {Next, {-200, 0}, false, -200},
      {Up, {0, 100}, true, 100},
      {Up, {40, 100}, true, 150},
      {Down, {30, -100}, true, 137.5f},
      {Down, {0, 100}, false, -100},
      {Prev, {-50, 0}, true, 50},
      {Prev, {-50, -60}, true, 125},     // key 50 - 48 > 0: just inside
      {Prev, {-50, -70}, false, 137.5f}, // key 50 - 56 < 0: just outside
  };
  for (auto& c : cases) {
    auto m = DynamicNavi::MeasureOffset(c.dir, c.offset);
    EXPECT_EQ(m.key > 0, c.ahead) << "dir " << c.dir << " offset " << c.offset.x << "," << c.offset.y;
    EXPECT_FLOAT_EQ(m.cost, c.cost) << "dir " << c.dir << " offset " << c.offset.x << "," << c.offset.y;
  }
}

TEST(DynamicNaviChoice, StripAndTies) {
  // With looping and nothing ahead, the lowest cost of all wins. From the last card, Next measures
  // the first at -800 and goes there; Up measures the direct neighbours at 250 and the focused
  // card at 0, so it stays. In the row on nearness, (100, 90) costs 212.5 and beats (250, 0) at
  // 250.
  std::vector<Vec2> strip = {{200, 500}, {400, 500}, {600, 500}, {800, 500}, {1000, 500}};
  struct Case {
    const char* what;
    std::vector<Vec2> positions;
    int current, dir;
    bool looping;
    int expected;
  } cases[] = {
      {"next", strip, 2, Next, true, 3},
      {"previous", strip, 2, Prev, true, 1},
      {"up finds nothing, stays (own cost 0)", strip, 2, Up, true, 2},
      {"down finds nothing, stays", strip, 2, Down, true, 2},
      {"next on the last loops to the first", strip, 4, Next, true, 0},
      {"previous on the first loops to the last", strip, 0, Prev, true, 4},
      {"next on the last without looping stays", strip, 4, Next, false, 4},
      {"equal costs: the earlier", {{0, 0}, {100, 50}, {100, -50}}, 0, Next, true, 1},
      {"cheapest ahead, not nearest in x", {{0, 0}, {100, 90}, {250, 0}}, 0, Next, true, 1},
      {"out-of-range focus is clamped", strip, 9, Prev, true, 3},
  };
  for (auto& c : cases) EXPECT_EQ(DynamicNavi::Choose(c.dir, c.positions, c.current, c.looping), c.expected) << c.what;
}

// Five cards in a row, at x = 200 to 1000 and y = 500, each recording its number when its select
// event is raised.
class DynamicStripTest : public NavFixture {
 protected:
  void SetUp() override {
    NavFixture::SetUp();
    strip = canvas->AddChild("Strip");
    strip->rect().anchorMin = {0, 0};
    strip->rect().anchorMax = {1, 1};
    strip->rect().sizeDelta = {0, 0};
    // The strip stays inactive until Open, so a test can still add markers or targets beforehand.
    strip->SetActive(false);
    navi = strip->AddComponent<DynamicNavi>();
    for (int i = 0; i < 5; ++i) {
      Node* card = Place(strip, "card" + std::to_string(i), {200.f + 200 * i, 500});
      auto* ev = card->AddComponent<CursorEvent>();
      // The number is captured by value, so a card reports the same one even after others have
      // been taken out of the list.
      ev->eventOnSelect.AddListener([this, i] { selected.push_back(i); });
      navi->_targets.push_back(card);
      cards.push_back(card);
    }
  }
  // Puts the focus on card2. Tests that check events clear the record afterwards, so that nothing
  // raised while opening is counted.
  void Open() {
    strip->SetActive(true);
    mih->AttachNavi(navi, 0, -1);
    navi->SetPos(2);
    app.Step(dt);
  }
  Node* strip = nullptr;
  DynamicNavi* navi = nullptr;
  std::vector<Node*> cards;
  std::vector<int> selected;
};

// A key that leads nowhere still raises the event of the card that keeps the focus: Up and Down
// give 2 twice, and a third Right without looping gives 4 again.
TEST_F(DynamicStripTest, KeysMoveAndRaiseTheItemsEvent) {
  struct Case {
    bool looping;
    std::vector<KeyCode> keys;
    std::string focus;
    std::vector<int> events;
  } cases[] = {
      {true, {K::RightArrow}, "card3", {3}},
      {true, {K::LeftArrow}, "card1", {1}},
      {true, {K::UpArrow, K::DownArrow}, "card2", {2, 2}},
      {true, {K::RightArrow, K::RightArrow, K::RightArrow}, "card0", {3, 4, 0}},
      {false, {K::RightArrow, K::RightArrow, K::RightArrow}, "card4", {3, 4, 4}},
      {true, {K::Return}, "card2", {}},  // OK is the pointer's business, not the navigator's
  };
  Open();
  for (auto& c : cases) {
    navi->_looping = c.looping;
    navi->SetPos(2);
    selected.clear();
    Keys(c.keys);
    EXPECT_EQ(Focused(cards), c.focus);
    EXPECT_EQ(selected, c.events);
  }
}

TEST_F(DynamicStripTest, CursorPositionMarkerIsMeasuredButTheTargetsEventIsRaised) {
  Node* mark = Place(cards[3], "cursorposition", {800, 560}, {1, 1});
  // The marker was added after the targets were listed; Reload puts it in _items in place of
  // card3, which stays the target whose event is raised.
  navi->Reload();
  Open();
  selected.clear();
  Keys({K::RightArrow});
  EXPECT_NEAR(mih->GetPos().x, 800, 0.01);
  EXPECT_NEAR(mih->GetPos().y, 560, 0.01);
  EXPECT_EQ(selected, std::vector<int>{3});
  EXPECT_EQ(navi->_items[3].get(), mark);
}

TEST_F(DynamicStripTest, TrackingFollowsAMovingItemInRemoteModeOnly) {
  Open();
  Keys({K::RightArrow});  // card3
  // No key is pressed: moving the strip takes card3 from (800, 500) to (650, 540), and one step
  // has to bring the pointer along.
  strip->SetLocalPosition({-150, 40, 0});
  app.Step(dt);
  EXPECT_NEAR(mih->GetPos().x, 650, 0.01);
  EXPECT_NEAR(mih->GetPos().y, 540, 0.01);

  navi->_tracking = false;
  // This puts card3 back at x = 800, so a pointer still at 650 shows that it was not followed.
  strip->SetLocalPosition({0, 0, 0});
  app.Step(dt);
  EXPECT_NEAR(mih->GetPos().x, 650, 0.01) << "tracking off";

  navi->_tracking = true;
  input->MoveMouse({1700, 900});  // far: mouse mode
  app.StepFrames(2, dt);
  // Fatal, because in remote mode the pointer would rightly follow the card and the last check
  // would mean nothing.
  ASSERT_FALSE(mih->IsMouseIdle());
  strip->SetLocalPosition({-300, 0, 0});
  app.Step(dt);
  EXPECT_NEAR(mih->GetPos().x, 1700, 0.01) << "the pointer follows the mouse, not the item";
}

TEST_F(DynamicStripTest, ReloadWhileInactiveKeepsTheIndexAndTrackingPlacesIt) {
  Open();
  Keys({K::RightArrow});  // card3
  auto* top = canvas->AddComponent<RecordingNavi>();
  mih->AttachNavi(top, 1, -1);
  // The pointer is now nearest to card0, so a Reload that refocused by distance would change the
  // index from 3 to 0.
  mih->SetPos(Vec2{100, 100}, false);
  navi->Reload();
  EXPECT_EQ(navi->_cur_index, 3);
  // With the upper navigator gone, the strip is in charge again and the next step moves the
  // pointer to its kept index.
  mih->DetachNavi(top);
  app.Step(dt);
  EXPECT_EQ(Focused(cards), "card3");
}

TEST_F(DynamicStripTest, ShrinkingReloadClampsTheIndex) {
  Open();
  Keys({K::RightArrow, K::RightArrow});  // card4
  // The index is 4 but only items 0 and 1 remain. The pointer stands at x = 1000, so card1 at 400
  // is nearer than card0 at 200.
  navi->_targets.resize(2);
  navi->Reload();  // active: refocuses near the pointer, the nearest left is card1
  app.Step(dt);
  EXPECT_EQ(Focused(cards), "card1");
  navi->_targets.clear();
  navi->Reload();
  Keys({K::LeftArrow});  // no items: nothing happens, nothing breaks
  EXPECT_TRUE(navi->_items.empty());
}

// The destroyed field is an index into the cards; the events hold the numbers the cards were given
// at the start.
struct LostItemCase {
  const char* what;
  int destroyed;
  KeyCode key;
  std::string focus;
  std::vector<int> events;
};
// Lets GoogleTest print a row by its description. It is found through the namespace of its
// argument, so it has to stay beside the struct.
void PrintTo(const LostItemCase& c, std::ostream* os) { *os << c.what; }

class DynamicStripLostItemTest : public DynamicStripTest, public ::testing::WithParamInterface<LostItemCase> {};

TEST_P(DynamicStripLostItemTest, DestroyedTargetsAreLeftOutOfTheChoice) {
  const LostItemCase& c = GetParam();
  Open();
  selected.clear();
  // The navigator gets no Reload, so it meets the dead target by itself on the next key. In the
  // first row, card0 taken at (0, 0) would be 500 below card2 and 600 to the side, a key of 500 -
  // 480 = 20, and so would count as ahead.
  app.DestroyImmediate(cards[c.destroyed]);
  // Focused must not be handed a destroyed node. Later cards move up one place in the list, but
  // their names and event numbers stay.
  cards.erase(cards.begin() + c.destroyed);
  Keys({c.key});
  EXPECT_EQ(Focused(cards), c.focus) << c.what;
  EXPECT_EQ(selected, c.events) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicStripLostItemTest,
    ::testing::Values(
        // Measured at (0,0), the lost card0 would lie ahead of card2 for Down.
        LostItemCase{"a lost neighbour draws no focus", 0, K::DownArrow, "card2", {2}},
        LostItemCase{"a lost focus moves on from where it stood", 2, K::RightArrow, "card3", {3}},
        LostItemCase{"a lost focus moves back from where it stood", 2, K::LeftArrow, "card1", {1}}),
    [](const ::testing::TestParamInfo<LostItemCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace navtest

namespace navtest {
namespace {

// A menu entry far above the right end of the strip, out of every card's cone: explicit
// neighbours take the cards up to it and it back down to the card last chosen, keep Down on
// the strip, and leave the other directions to the cone rule.
TEST_F(DynamicStripTest, NeighboursOverrideTheConeRule) {
  Node* menu = Place(strip, "menu", {1300, 950});
  navi->_targets.push_back(menu);
  auto* menu_nb = menu->AddComponent<NaviNeighbours>();
  // A neighbour that is the node itself holds the focus there, so a second Up stays on the menu;
  // the cards do the same for Down.
  menu_nb->up = menu;
  for (Node* card : cards) {
    auto* nb = card->AddComponent<NaviNeighbours>();
    nb->up = menu;
    nb->down = card;
  }
  Node* stranger = canvas->AddChild("stranger");
  // Left from card4 must therefore still reach card3.
  cards[4]->GetComponent<NaviNeighbours>()->previous = stranger;  // not an item: the cone decides
  navi->Reload();
  Open();
  struct Case {
    int from;
    Node* menu_down;
    std::vector<KeyCode> keys;
    std::string focus;
  } cases[] = {
      {0, cards[0], {K::UpArrow}, "menu"},
      {0, cards[0], {K::UpArrow, K::DownArrow}, "card0"},
      {2, cards[3], {K::UpArrow, K::DownArrow}, "card3"},
      {1, cards[1], {K::DownArrow}, "card1"},
      {1, cards[1], {K::UpArrow, K::UpArrow}, "menu"},
      {4, cards[4], {K::LeftArrow}, "card3"},
      {2, cards[2], {K::RightArrow}, "card3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.focus);
    navi->SetPos(c.from);
    // Changed without another Reload: the neighbour is looked up when the key is handled, so Down
    // from the menu leads to whichever card was set last.
    menu_nb->down = c.menu_down;
    Keys(c.keys);
    EXPECT_EQ(Focused({cards[0], cards[1], cards[2], cards[3], cards[4], menu}), c.focus);
  }
}

}  // namespace
}  // namespace navtest
