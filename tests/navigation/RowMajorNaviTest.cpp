// The grid navigator: rows formed from positions, up/down links, and focus paths under keys.
#include "navigation/RowMajorNavi.h"

#include "NavigationTestSupport.h"

namespace navtest {
namespace {

using K = KeyCode;

TEST(RowMajorNaviArgMin, FirstSmallestWins) {
  struct Case {
    std::vector<float> values;
    int expected;
  } cases[] = {{{3, 1, 1, 2}, 1}, {{5}, 0}, {{2, 2}, 0}, {{4, 3, 2, 1}, 3}, {{0, -1, -1}, 1}};
  for (auto& c : cases) EXPECT_EQ(RowMajorNavi::ArgMin(c.values), c.expected);
}

// Rows as names, top row first, each left to right.
using Rows = std::vector<std::vector<std::string>>;

class RowFormingTest : public NavFixture {
 protected:
  RowMajorNavi* Grid(const std::vector<std::pair<std::string, Vec2>>& items, bool with_empty_entries = false) {
    Node* holder = canvas->AddChild("Grid");
    holder->rect().anchorMin = {0, 0};
    holder->rect().anchorMax = {1, 1};
    holder->rect().sizeDelta = {0, 0};
    auto* navi = holder->AddComponent<RowMajorNavi>();
    for (auto& [name, at] : items) {
      if (name.empty()) {
        navi->_targets.push_back(nullptr);
        continue;
      }
      navi->_targets.push_back(Place(holder, name, at));
    }
    (void)with_empty_entries;
    return navi;
  }
  Rows RowsOf(const RowMajorNavi& navi) {
    // Auto rows keep no target: name cells by the item placed at their position.
    Rows rows;
    for (auto& row : navi._items) {
      rows.emplace_back();
      for (auto& item : row) {
        std::string name = "?";
        for (auto& [node, n] : names)
          if ((MultiInputHelper::GetScreenPos(node).xy() - item.pos).Length() < 0.01f) name = n;
        rows.back().push_back(name);
      }
    }
    return rows;
  }
};

TEST_F(RowFormingTest, AutomaticRowsFromPositions) {
  // Two visual rows of three 150 px apart with under 2 px of jitter, listed out of order.
  std::vector<std::pair<std::string, Vec2>> six = {{"a", {500, 600}},  {"b", {300, 601.5f}}, {"c", {700, 600.5f}},
                                                   {"d", {500, 450}},  {"e", {300, 451}},    {"f", {700, 449.2f}}};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Vec2>> items;
    int rows;  // _auto_navi_rows
    Rows expected;
  } cases[] = {
      {"gaps decide: two rows of three", six, 0, {{"b", "a", "c"}, {"e", "d", "f"}}},
      // The two largest gaps: the 149 px one and the largest jitter gap (1 px, b to c; the
      // equal 1 px gap e to d comes later in the stable order).
      {"three rows asked for", six, 3, {{"b"}, {"a", "c"}, {"e", "d", "f"}}},
      {"one row asked for", six, 1, {{"b", "e", "a", "d", "c", "f"}}},
      {"9 px apart: one row", {{"x", {300, 509}}, {"y", {600, 500}}}, 0, {{"x", "y"}}},
      {"10 px apart: two rows", {{"x", {300, 510}}, {"y", {600, 500}}}, 0, {{"x"}, {"y"}}},
      {"equal gaps: one row each", {{"p", {300, 700}}, {"q", {300, 600}}, {"r", {300, 500}}, {"s", {300, 400}}}, 0,
       {{"p"}, {"q"}, {"r"}, {"s"}}},
      {"one target", {{"only", {300, 300}}}, 0, {{"only"}}},
      {"empty entries skipped", {{"", {}}, {"m", {300, 300}}, {"", {}}, {"n", {600, 300}}}, 0, {{"m", "n"}}},
      {"nothing to navigate", {{"", {}}}, 0, {}},
  };
  for (auto& c : cases) {
    names.clear();
    RowMajorNavi* navi = Grid(c.items);
    navi->_auto_navi_rows = c.rows;
    navi->Reload();
    EXPECT_EQ(RowsOf(*navi), c.expected) << c.what;
    app.DestroyImmediate(navi->node());
  }
}

TEST_F(RowFormingTest, ManualRowsAsAuthored) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Vec2>> items;
    Rows expected;
  } cases[] = {
      {"empty entry ends a row", {{"A", {300, 600}}, {"B", {700, 600}}, {"", {}}, {"C", {400, 400}}},
       {{"A", "B"}, {"C"}}},
      {"leading and doubled empties", {{"", {}}, {"A", {300, 600}}, {"", {}}, {"", {}}, {"B", {300, 400}}, {"", {}}},
       {{"A"}, {"B"}}},
      // Authored order is kept even against positions.
      {"no sorting", {{"R", {900, 300}}, {"L", {100, 900}}}, {{"R", "L"}}},
  };
  for (auto& c : cases) {
    names.clear();
    RowMajorNavi* navi = Grid(c.items);
    navi->_auto_navi = false;
    navi->Reload();
    Rows rows;
    for (auto& row : navi->_items) {
      rows.emplace_back();
      for (auto& item : row) rows.back().push_back(item.target ? item.target->name() : "?");
    }
    EXPECT_EQ(rows, c.expected) << c.what;
    app.DestroyImmediate(navi->node());
  }
}

TEST_F(RowFormingTest, CursorPositionChildIsTheFocusPoint) {
  RowMajorNavi* navi = Grid({{"t", {400, 400}}});
  Node* t = navi->_targets[0].get();
  Node* mark = Place(t, "cursorposition", {450, 380}, {1, 1});
  (void)mark;
  navi->Reload();
  ASSERT_EQ(navi->_items.size(), 1u);
  EXPECT_NEAR(navi->_items[0][0].pos.x, 450, 0.01);
  EXPECT_NEAR(navi->_items[0][0].pos.y, 380, 0.01);
}

// One grid, many key sequences: each case is keys from the first cell -> the focused item.
//   a0 a1 a2      (y 800; x 200, 500, 800)
//   b0 b1 b2      (y 600)
//     c0  c1      (y 400; x 350, 650)
class GridFocusTest : public NavFixture {
 protected:
  void SetUp() override {
    NavFixture::SetUp();
    grid = canvas->AddChild("Grid");
    grid->rect().anchorMin = {0, 0};
    grid->rect().anchorMax = {1, 1};
    grid->rect().sizeDelta = {0, 0};
    grid->SetActive(false);
    navi = grid->AddComponent<RowMajorNavi>();
    // Authoring order differs from reading order on purpose.
    for (auto [name, at] : std::vector<std::pair<std::string, Vec2>>{{"c1", {650, 400}}, {"b0", {200, 600}},
                                                                     {"a2", {800, 800}}, {"a0", {200, 800}},
                                                                     {"b2", {800, 600}}, {"c0", {350, 400}},
                                                                     {"a1", {500, 800}}, {"b1", {500, 600}}}) {
      Node* n = Place(grid, name, at);
      navi->_targets.push_back(n);
      items.push_back(n);
    }
  }
  void Open() {
    grid->SetActive(true);
    mih->AttachNavi(navi, 0, -1);
    app.Step(dt);
  }
  Node* grid = nullptr;
  RowMajorNavi* navi = nullptr;
  std::vector<Node*> items;
};

TEST_F(GridFocusTest, KeySequences) {
  struct Case {
    std::vector<KeyCode> keys;
    std::string expected;
  } cases[] = {
      {{}, "a0"},
      {{K::RightArrow}, "a1"},
      {{K::RightArrow, K::RightArrow, K::RightArrow}, "b0"},        // Next past a row's end
      {{K::LeftArrow}, "c1"},                                        // Previous before the first cell
      {{K::LeftArrow, K::RightArrow}, "a0"},                         // Next after the last cell
      {{K::DownArrow}, "b0"},
      {{K::DownArrow, K::DownArrow}, "c0"},                          // nearest x below
      {{K::DownArrow, K::DownArrow, K::DownArrow}, "a0"},            // Down from the bottom row
      {{K::UpArrow}, "c0"},                                          // Up from the top row
      {{K::DownArrow, K::DownArrow, K::UpArrow}, "b0"},              // 150 px either way: the left one
      {{K::RightArrow, K::DownArrow, K::DownArrow}, "c0"},           // b1 is 150 px from c0 and c1
      {{K::RightArrow, K::RightArrow, K::DownArrow, K::DownArrow}, "c1"},
      {{K::RightArrow, K::RightArrow, K::UpArrow}, "c1"},
      {{K::S, K::D, K::W}, "a1"},                                    // the letter keys
      {{K::PageDown, K::PageDown, K::PageUp}, "a1"},
      {{K::A}, "c1"},
      {{K::Return, K::Escape, K::Space}, "a0"},                      // not navigation keys
  };
  Open();
  for (auto& c : cases) {
    navi->_cur_row = navi->_cur_col = 0;
    navi->SetPos();
    Keys(c.keys);
    std::string path;
    for (KeyCode k : c.keys) path += KeyName(k) + " ";
    EXPECT_EQ(Focused(items), c.expected) << "keys: " << path;
  }
}

TEST_F(GridFocusTest, UpAndDownWinOverPreviousAndNextInOneFrame) {
  // Both keys go down in the same frame.
  struct Both : InputDevice {
    bool sent = false;
    void Poll(InputState& state, const App&) override {
      if (sent) return;
      sent = true;
      state.PressKey(KeyCode::RightArrow);
      state.PressKey(KeyCode::DownArrow);
    }
  };
  Open();
  app.AddInputDevice(std::make_shared<Both>());
  app.Step(dt);
  EXPECT_EQ(Focused(items), "b0");
}

TEST_F(GridFocusTest, InactiveOrDetachedGridIgnoresKeys) {
  grid->SetActive(true);
  app.Step(dt);
  Keys({K::RightArrow});
  EXPECT_EQ(navi->_cur_col, 0) << "not attached";
  Open();
  auto* other = canvas->AddComponent<RecordingNavi>();
  mih->AttachNavi(other, 1, -1);
  Keys({K::RightArrow, K::DownArrow});
  EXPECT_EQ(navi->_cur_row, 0);
  EXPECT_EQ(navi->_cur_col, 0);
}

TEST_F(GridFocusTest, SetPosFormsClampAndPickNearest) {
  Open();
  struct Case {
    int row, col;
    std::string expected;
  } cells[] = {{2, 1, "c1"}, {9, 9, "c1"}, {-3, 1, "a1"}, {2, 5, "c1"}, {1, -1, "b0"}};
  for (auto& c : cells) {
    navi->SetPos(c.row, c.col);
    EXPECT_EQ(Focused(items), c.expected) << c.row << "," << c.col;
  }
  navi->SetPos(Vec2{640, 420});
  EXPECT_EQ(Focused(items), "c1");
  navi->SetPos(Vec2{350, 700});  // a0/b0/a1/b1 are all 180 px away: the first in grid order
  EXPECT_EQ(Focused(items), "a0");
  navi->SetPos(items[7]);  // b1
  EXPECT_EQ(Focused(items), "b1");
}

TEST_F(GridFocusTest, BecomingActiveAgainRestoresTheFocusedCell) {
  Open();
  Keys({K::DownArrow, K::RightArrow});
  ASSERT_EQ(Focused(items), "b1");
  auto* top = canvas->AddComponent<RecordingNavi>();
  mih->AttachNavi(top, 0, -1);
  mih->SetPos(Vec2{1500, 100}, true);
  mih->DetachNavi(top);
  EXPECT_EQ(Focused(items), "b1");
}

TEST_F(GridFocusTest, ReloadKeepsTheFocusAndClampsIt) {
  Open();
  Keys({K::DownArrow, K::DownArrow, K::RightArrow});  // c1
  navi->_targets.resize(2);  // c1 and b0 remain: one row each
  navi->Reload();
  EXPECT_EQ(navi->_cur_row, 2);
  navi->SetPos();
  EXPECT_EQ(Focused(items), "c1");  // clamped to the last row's only cell
}

}  // namespace
}  // namespace navtest
