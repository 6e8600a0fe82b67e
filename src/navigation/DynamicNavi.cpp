#include "navigation/DynamicNavi.h"

#include <algorithm>
#include <cmath>

#include "navigation/MultiInputHelper.h"
#include "navigation/NaviNeighbours.h"

namespace OTTUtils_1_0 {

using platform::Node;
using platform::Vec2;

namespace {
// The cone's half-angle is atan(1.25), about 51.34 degrees: an item counts as ahead when its
// distance along the direction exceeds 0.8 times its distance across.
constexpr float kConeAcross = 0.8f;
constexpr float kCostAcross = 1.25f;
}  // namespace

DynamicNavi::Measure DynamicNavi::MeasureOffset(int direction, Vec2 offset) {
  float cx = c_vec[direction][0], cy = c_vec[direction][1];
  float along = cx * offset.x + cy * offset.y;
  float across = std::fabs(cy * offset.x - cx * offset.y);
  return {along - kConeAcross * across, along + kCostAcross * across};
}

int DynamicNavi::Choose(int direction, const std::vector<Vec2>& positions, int current, bool looping) {
  if (positions.empty()) return 0;
  current = std::clamp(current, 0, static_cast<int>(positions.size()) - 1);
  Vec2 p0 = positions[current];
  int best_ahead = -1, best_other = -1;
  float cost_ahead = 0, cost_other = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    Measure m = MeasureOffset(direction, positions[i] - p0);
    if (m.key > 0) {
      if (best_ahead < 0 || m.cost < cost_ahead) best_ahead = static_cast<int>(i), cost_ahead = m.cost;
    } else {
      if (best_other < 0 || m.cost < cost_other) best_other = static_cast<int>(i), cost_other = m.cost;
    }
  }
  if (best_ahead >= 0) return best_ahead;
  // Nothing ahead: the far end on the other side (the items behind cost least), or stay.
  if (looping && best_other >= 0) return best_other;
  return current;
}

void DynamicNavi::Reload() {
  _items.clear();
  _events.clear();
  item_targets_.clear();
  for (auto& t : _targets) {
    Node* n = t.get();
    if (!n) continue;
    Node* at = n;
    for (size_t i = 0; i < n->childCount(); ++i)
      if (n->GetChild(i)->name() == "cursorposition") {
        at = n->GetChild(i);
        break;
      }
    _items.emplace_back(at);
    item_targets_.emplace_back(n);
    // The event belongs to the target, not to its "cursorposition" marker.
    _events.emplace_back(n->GetComponent<CursorEvent>());
  }
  if (MultiInputHelper* mih = _mih.get()) SetPos(mih->GetPos());
}

void DynamicNavi::ClampIndex() {
  _cur_index = std::clamp(_cur_index, 0, std::max(0, static_cast<int>(_items.size()) - 1));
}

void DynamicNavi::SetPos(int index) {
  if (!_is_active || _items.empty()) return;
  _cur_index = index;
  ClampIndex();
  if (MultiInputHelper* mih = _mih.get()) mih->SetPos(_items[_cur_index].get(), false);
}

void DynamicNavi::SetPos(Vec2 pos) {
  if (!_is_active || _items.empty()) return;
  int best = 0;
  float best_d = -1;
  for (size_t i = 0; i < _items.size(); ++i) {
    Node* n = _items[i].get();
    if (!n) continue;
    float d = (MultiInputHelper::GetScreenPos(n).xy() - pos).Length();
    if (best_d < 0 || d < best_d) best_d = d, best = static_cast<int>(i);
  }
  SetPos(best);
}

void DynamicNavi::SetPos(Node* t) {
  if (!_is_active || !t) return;
  SetPos(MultiInputHelper::GetScreenPos(t).xy());
}

void DynamicNavi::HandleKeys() {
  if (!_is_active || _items.empty()) return;
  int direction = -1;
  if (MultiInputHelper::GetKeyDown(MultiInputHelper::UP_KEYS)) direction = 0;
  else if (MultiInputHelper::GetKeyDown(MultiInputHelper::DOWN_KEYS)) direction = 1;
  else if (MultiInputHelper::GetKeyDown(MultiInputHelper::PREV_KEYS)) direction = 2;
  else if (MultiInputHelper::GetKeyDown(MultiInputHelper::NEXT_KEYS)) direction = 3;
  if (direction < 0) return;

  ClampIndex();
  // Destroyed items are left out of the choice: measured at (0,0) they would draw the focus to
  // the screen's corner until the next Reload().
  std::vector<Vec2> positions;
  std::vector<int> live;
  positions.reserve(_items.size());
  int current = -1;
  for (size_t i = 0; i < _items.size(); ++i) {
    Node* item = _items[i].get();
    if (!item) continue;
    if (static_cast<int>(i) == _cur_index) current = static_cast<int>(live.size());
    live.push_back(static_cast<int>(i));
    positions.push_back(MultiInputHelper::GetScreenPos(item).xy());
  }
  if (live.empty()) return;
  // A neighbour the scene names wins over the cone; otherwise the cone, over live items only.
  const int neighbour = NeighbourIndex(direction);
  if (neighbour >= 0) {
    _cur_index = neighbour;
  } else if (current < 0) {
    // The focused item itself is gone: choose from where the pointer still is, as if the item
    // stood there, and fall back to the live item nearest to it.
    MultiInputHelper* mih = _mih.get();
    Vec2 at = mih ? mih->GetPos() : Vec2{};
    positions.push_back(at);
    int chosen = Choose(direction, positions, static_cast<int>(live.size()), _looping);
    positions.pop_back();
    if (chosen >= static_cast<int>(live.size())) {
      chosen = 0;
      float best_d = -1;
      for (size_t k = 0; k < positions.size(); ++k) {
        float d = (positions[k] - at).Length();
        if (best_d < 0 || d < best_d) best_d = d, chosen = static_cast<int>(k);
      }
    }
    _cur_index = live[chosen];
  } else {
    _cur_index = live[Choose(direction, positions, current, _looping)];
  }
  if (MultiInputHelper* mih = _mih.get()) mih->SetPos(_items[_cur_index].get(), true);
  if (CursorEvent* e = _events[_cur_index].get()) e->eventOnSelect.Invoke();
}

int DynamicNavi::NeighbourIndex(int direction) const {
  if (_cur_index < 0 || _cur_index >= static_cast<int>(item_targets_.size())) return -1;
  Node* target = item_targets_[static_cast<size_t>(_cur_index)].get();
  auto* neighbours = target ? target->GetComponent<NaviNeighbours>() : nullptr;
  Node* wanted = neighbours ? neighbours->For(direction) : nullptr;
  if (!wanted) return -1;
  for (size_t i = 0; i < item_targets_.size(); ++i)
    if (item_targets_[i].get() == wanted && _items[i]) return static_cast<int>(i);
  return -1;
}

void DynamicNavi::Track() {
  if (!_is_active || !_tracking || _items.empty()) return;
  MultiInputHelper* mih = _mih.get();
  if (!mih || !mih->IsMouseIdle()) return;
  ClampIndex();
  if (Node* item = _items[_cur_index].get()) mih->SetPos(item, false);
}

void DynamicNavi::OnEnable() {
  if (_items.empty()) Reload();
  ShowCursor();
}

void DynamicNavi::OnDisable() { HideCursor(0.4f); }

void DynamicNavi::OnDestroy() { DetachFromHub(); }

}  // namespace OTTUtils_1_0
