#pragma once
// RowMajorNavi: the navigator for items that stand in rows — a popup's buttons, a settings panel.
// It works the rows out from the items' screen positions (or takes them as authored), links
// every item to the nearest item of the rows above and below, and moves the emulated pointer
// with Up/Down between rows and Previous/Next through reading order, wrapping at the ends.

#include <vector>

#include "navigation/CursorNaviBase.h"
#include "platform/Math.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class RowMajorNavi : public platform::ComponentOf<RowMajorNavi, CursorNaviBase> {
 public:
  struct Item {
    platform::Ref<platform::Node> target;  // manual mode only
    platform::Vec2 pos;
    int up = 0;
    int down = 0;
  };
  struct Pair {
    int i = 0;
    float v = 0;
  };

  std::vector<platform::Ref<platform::Node>> _targets;
  bool _auto_navi = true;
  int _auto_navi_rows = 0;
  std::vector<std::vector<Item>> _items;
  int _cur_row = 0;
  int _cur_col = 0;

  std::string TypeName() const override { return "RowMajorNavi"; }

  void Reload();
  void AutoNavi(int rows);
  void SuperAutoNavi(float alpha);
  void ManualNavi();
  void FindUpDown();

  void SetPos(int row, int col);
  void SetPos(platform::Vec2 pos);
  void SetPos(platform::Node* t);
  void SetPos();
  void SetActive(bool is_active) override;

  // Position of the first smallest element; `values` is never empty where it is used.
  static int ArgMin(const std::vector<float>& values);
  // Where the pointer goes for a target: its "cursorposition" child, else the target itself.
  static platform::Vec2 ItemPos(platform::Node* target);

  // One frame of key handling; public so tests can drive it directly.
  void HandleKeys();

  BOOST_DESCRIBE_CLASS(RowMajorNavi, (), (_targets, _auto_navi, _auto_navi_rows, Reload), (), ())

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Update() override { HandleKeys(); }

 private:
  // Items of the non-empty targets, sorted top first (stable).
  std::vector<Item> SortedItems() const;
  // Splits the sorted items into rows after the given break positions, each row by x.
  void FormRows(const std::vector<Item>& sorted, const std::vector<int>& breaks);
  void Clamp();
};

}  // namespace OTTUtils_1_0
