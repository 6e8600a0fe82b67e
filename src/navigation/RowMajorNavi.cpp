/*
 * Turns a list of targets into rows of screen positions and moves the pointer over them. Reload
 * builds the grid from vertical gaps or from the authored order; either way FindUpDown then
 * stores, for each item, the column it leads to above and below. HandleKeys follows those links
 * and hands the new position to the input helper. Positions are stored when the grid is built, so
 * items that move later need another Reload. No row in the grid is ever empty, and the clamping
 * relies on that.
 */
#include "navigation/RowMajorNavi.h"

#include <algorithm>

#include "navigation/MultiInputHelper.h"

namespace OTTUtils_1_0 {

using platform::Node;
using platform::Vec2;

int RowMajorNavi::ArgMin(const std::vector<float>& values) {
  if (values.empty()) return 0;
  float best = values[0];
  int result = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (best > values[i]) {
      best = values[i];
      result = static_cast<int>(i);
    }
  }
  return result;
}

Vec2 RowMajorNavi::ItemPos(Node* target) {
  for (size_t i = 0; i < target->childCount(); ++i) {
    Node* c = target->GetChild(i);
    if (c && c->name() == "cursorposition") return MultiInputHelper::GetScreenPos(c).xy();
  }
  return MultiInputHelper::GetScreenPos(target).xy();
}

void RowMajorNavi::Reload() {
  if (_auto_navi) AutoNavi(0);
  else ManualNavi();
}

std::vector<RowMajorNavi::Item> RowMajorNavi::SortedItems() const {
  std::vector<Item> items;
  for (auto& t : _targets) {
    Node* n = t.get();
    if (!n) continue;
    Item item;
    item.pos = ItemPos(n);
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.pos.y > b.pos.y; });
  return items;
}

void RowMajorNavi::FormRows(const std::vector<Item>& sorted, const std::vector<int>& breaks) {
  _items.clear();
  std::vector<Item> row;
  for (size_t i = 0; i < sorted.size(); ++i) {
    row.push_back(sorted[i]);
    // A break is the index of the last item in its row: five items with breaks {1} give rows 0-1
    // and 2-4. Breaks may come in any order, since each index is looked up.
    if (std::find(breaks.begin(), breaks.end(), static_cast<int>(i)) != breaks.end()) {
      _items.push_back(std::move(row));
      row.clear();
    }
  }
  if (!row.empty()) _items.push_back(std::move(row));
  for (auto& r : _items)
    std::stable_sort(r.begin(), r.end(), [](const Item& a, const Item& b) { return a.pos.x < b.pos.x; });
  FindUpDown();
}

namespace {
// Each pair holds an item's index and the drop to the next item, largest drop first; n items give
// n - 1 gaps.
std::vector<RowMajorNavi::Pair> Gaps(const std::vector<RowMajorNavi::Item>& sorted) {
  std::vector<RowMajorNavi::Pair> gaps;
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    gaps.push_back({static_cast<int>(i), sorted[i].pos.y - sorted[i + 1].pos.y});
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const RowMajorNavi::Pair& a, const RowMajorNavi::Pair& b) { return a.v > b.v; });
  return gaps;
}
}  // namespace

void RowMajorNavi::AutoNavi(int rows) {
  if (rows <= 0) rows = _auto_navi_rows;
  if (rows <= 0) {
    SuperAutoNavi(10);
    return;
  }
  _items.clear();
  auto sorted = SortedItems();
  if (sorted.empty()) return;
  auto gaps = Gaps(sorted);
  std::vector<int> breaks;
  // Splitting into rows takes rows - 1 breaks, so 3 rows use the two largest gaps. With fewer
  // items than rows the gaps run out and each item gets a row of its own.
  for (size_t k = 0; k < gaps.size() && static_cast<int>(k) < rows - 1; ++k) breaks.push_back(gaps[k].i);
  FormRows(sorted, breaks);
}

void RowMajorNavi::SuperAutoNavi(float alpha) {
  _items.clear();
  auto sorted = SortedItems();
  if (sorted.empty()) return;
  auto gaps = Gaps(sorted);
  const int n = static_cast<int>(sorted.size());
  // A closing zero gap lets gaps[k + 1] exist for the last k; it never becomes a break itself, as
  // K stops at n - 2.
  gaps.push_back({n - 1, 0});
  // The largest gaps down to the sharpest relative drop are the row breaks; alpha keeps a
  // drop between two small gaps from counting.
  float best = 1;
  int K = -1;
  for (int k = 0; k <= n - 2; ++k) {
    // With alpha 10 and heights 300, 300, 100, 100 the sorted gaps are 200, 0, 0: k = 0 gives 10 /
    // 200 = 0.05 and wins, so the one break falls after item 1. A ratio above 1 never wins, so a
    // lone gap of 5 (10 / 5 = 2) leaves a single row. The floor on the divisor avoids dividing by
    // zero.
    float r = (gaps[k + 1].v + alpha) / std::max(gaps[k].v, 0.000000001f);
    if (r <= best) {
      best = r;
      K = k;
    }
  }
  std::vector<int> breaks;
  for (int k = 0; k <= K; ++k) breaks.push_back(gaps[k].i);
  FormRows(sorted, breaks);
}

void RowMajorNavi::ManualNavi() {
  _items.clear();
  std::vector<Item> row;
  for (auto& t : _targets) {
    Node* n = t.get();
    // An empty entry in _targets ends the current row: a, b, empty, c gives {a, b} and {c}.
    // Repeated empty entries add no empty rows.
    if (!n) {
      if (!row.empty()) {
        _items.push_back(std::move(row));
        row.clear();
      }
      continue;
    }
    Item item;
    item.target = n;
    item.pos = ItemPos(n);
    row.push_back(item);
  }
  if (!row.empty()) _items.push_back(std::move(row));
  FindUpDown();
}

void RowMajorNavi::FindUpDown() {
  const int R = static_cast<int>(_items.size());
  for (int r = 0; r < R; ++r) {
    // Adding R before the modulo keeps the index from going negative: with 3 rows, row 0 has row 2
    // above it. A single row is its own neighbour both ways.
    const auto& above = _items[(r - 1 + R) % R];
    const auto& below = _items[(r + 1) % R];
    for (Item& a : _items[r]) {
      std::vector<float> d;
      for (const Item& b : above) d.push_back(std::abs(a.pos.x - b.pos.x));
      a.up = ArgMin(d);
      d.clear();
      for (const Item& b : below) d.push_back(std::abs(a.pos.x - b.pos.x));
      a.down = ArgMin(d);
    }
  }
}

// Needs at least one row, because std::clamp is undefined when the upper bound is below the lower;
// callers check _items first.
void RowMajorNavi::Clamp() {
  const int R = static_cast<int>(_items.size());
  _cur_row = std::clamp(_cur_row, 0, R - 1);
  _cur_col = std::clamp(_cur_col, 0, static_cast<int>(_items[_cur_row].size()) - 1);
}

void RowMajorNavi::SetPos(int row, int col) {
  if (!_is_active || _items.empty()) return;
  _cur_row = row;
  _cur_col = col;
  // Row first, then the column within the clamped row.
  _cur_row = std::clamp(_cur_row, 0, static_cast<int>(_items.size()) - 1);
  _cur_col = std::clamp(_cur_col, 0, static_cast<int>(_items[_cur_row].size()) - 1);
  if (MultiInputHelper* mih = _mih.get()) mih->SetPos(_items[_cur_row][_cur_col].pos, false);
}

void RowMajorNavi::SetPos(Vec2 pos) {
  if (!_is_active || _items.empty()) return;
  int best_row = 0, best_col = 0;
  float best = -1;
  for (size_t r = 0; r < _items.size(); ++r)
    for (size_t c = 0; c < _items[r].size(); ++c) {
      float d = (_items[r][c].pos - pos).Length();
      if (best < 0 || d < best) {
        best = d;
        best_row = static_cast<int>(r);
        best_col = static_cast<int>(c);
      }
    }
  SetPos(best_row, best_col);
}

void RowMajorNavi::SetPos(Node* t) {
  if (!_is_active || !t) return;
  SetPos(MultiInputHelper::GetScreenPos(t).xy());
}

void RowMajorNavi::SetPos() {
  if (!_is_active) return;
  SetPos(_cur_row, _cur_col);
}

void RowMajorNavi::SetActive(bool is_active) {
  bool was = _is_active;
  // The base call comes first because SetPos does nothing while _is_active is false.
  CursorNaviBase::SetActive(is_active);
  if (is_active && !was) SetPos(_cur_row, _cur_col);
}

void RowMajorNavi::HandleKeys() {
  if (!_is_active || _items.empty()) return;
  enum class Move { None, Up, Down, Prev, Next } move = Move::None;
  if (MultiInputHelper::GetKeyDown(MultiInputHelper::UP_KEYS)) move = Move::Up;
  else if (MultiInputHelper::GetKeyDown(MultiInputHelper::DOWN_KEYS)) move = Move::Down;
  else if (MultiInputHelper::GetKeyDown(MultiInputHelper::PREV_KEYS)) move = Move::Prev;
  else if (MultiInputHelper::GetKeyDown(MultiInputHelper::NEXT_KEYS)) move = Move::Next;
  if (move == Move::None) return;

  const int R = static_cast<int>(_items.size());
  // A grid rebuilt since the last move may have left the focus outside it.
  Clamp();
  switch (move) {
    case Move::Up:
      // The link is read before the row changes, since it belongs to the item being left.
      _cur_col = _items[_cur_row][_cur_col].up;
      _cur_row = (_cur_row - 1 + R) % R;
      break;
    case Move::Down:
      _cur_col = _items[_cur_row][_cur_col].down;
      _cur_row = (_cur_row + 1) % R;
      break;
    case Move::Prev:
      // Stepping back past column 0 lands on the last item of the row above, wrapping from the
      // first row to the last.
      if (--_cur_col < 0) {
        _cur_row = (_cur_row - 1 + R) % R;
        _cur_col = static_cast<int>(_items[_cur_row].size()) - 1;
      }
      break;
    case Move::Next:
      if (++_cur_col >= static_cast<int>(_items[_cur_row].size())) {
        _cur_row = (_cur_row + 1) % R;
        _cur_col = 0;
      }
      break;
    case Move::None:
      break;
  }
  Clamp();
  if (MultiInputHelper* mih = _mih.get()) mih->SetPos(_items[_cur_row][_cur_col].pos, true);
}

void RowMajorNavi::OnEnable() {
  if (_items.empty()) Reload();
  SetPos(_cur_row, _cur_col);
  ShowCursor();
}

void RowMajorNavi::OnDisable() { HideCursor(0.4f); }

void RowMajorNavi::OnDestroy() { DetachFromHub(); }

}  // namespace OTTUtils_1_0
