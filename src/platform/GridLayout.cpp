/*
 * Numbers the active children with a running index, so hidden ones leave no gap, and overwrites
 * their anchors, pivot, size and position.
 */
#include "platform/GridLayout.h"

#include <algorithm>

#include "platform/Node.h"

namespace platform {

void GridLayout::Layout() {
  Node* n = node();
  if (!n) return;
  const int cols = std::max(columns, 1);
  int index = 0;
  for (size_t i = 0; i < n->childCount(); ++i) {
    Node* child = n->GetChild(i);
    if (!child->activeSelf()) continue;
    const int c = index % cols, r = index / cols;
    ++index;
    RectTransform& rect = child->rect();
    rect.anchorMin = rect.anchorMax = {0, 1};
    rect.pivot = {0.5f, 0.5f};
    rect.sizeDelta = cellSize;
    // With 3 columns, 100-unit cells, spacing 10 and no padding, index 4 is column 1, row 1,
    // centred at (160, -160).
    rect.anchoredPosition = {padding.x + c * (cellSize.x + spacing.x) + cellSize.x / 2,
                             -(padding.y + r * (cellSize.y + spacing.y) + cellSize.y / 2)};
  }
}

}  // namespace platform
