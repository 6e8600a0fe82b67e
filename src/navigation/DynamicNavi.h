#pragma once
// DynamicNavi: the navigator for items that move while on screen (scrolling strips, animated
// menus). It keeps no grid: on each direction key it reads the items' current screen positions
// and picks the cheapest item inside a cone around the direction, and late in every frame it
// keeps the pointer on the focused item as that item moves. Every handled key raises the focused
// item's CursorEvent, so screens can follow the focus (by scrolling, for example). A target's
// NaviNeighbours, where a screen gives one, overrides the cone rule for its directions.

#include <array>
#include <vector>

#include "navigation/CursorEvent.h"
#include "navigation/CursorNaviBase.h"
#include "platform/Math.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class DynamicNavi : public platform::ComponentOf<DynamicNavi, CursorNaviBase> {
 public:
  // Up, Down, Previous, Next; screen y grows upward.
  static constexpr std::array<std::array<float, 2>, 4> c_vec = {{{0, 1}, {0, -1}, {-1, 0}, {1, 0}}};

  // How an item stands relative to the focus for one direction.
  struct Measure {
    float key;   // > 0: inside the cone ahead
    float cost;  // distance along plus a penalty for distance across
  };
  static Measure MeasureOffset(int direction, platform::Vec2 offset);
  // The new focus among positions; `current` is the focused index.
  static int Choose(int direction, const std::vector<platform::Vec2>& positions, int current, bool looping);

  std::vector<platform::Ref<platform::Node>> _targets;
  bool _tracking = true;
  bool _looping = true;
  std::vector<platform::Ref<platform::Node>> _items;
  std::vector<platform::Ref<CursorEvent>> _events;
  int _cur_index = 0;

  std::string TypeName() const override { return "DynamicNavi"; }

  void Reload();
  void SetPos(int index);
  void SetPos(platform::Vec2 pos);
  void SetPos(platform::Node* t);

  // Frame steps, public so tests can drive them directly.
  void HandleKeys();
  void Track();

  BOOST_DESCRIBE_CLASS(DynamicNavi, (), (_targets, _tracking, _looping, Reload), (), ())

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Update() override { HandleKeys(); }
  void LateUpdate() override { Track(); }

 private:
  void ClampIndex();
  // The item index an explicit neighbour of the focused target names for `direction`, or -1.
  int NeighbourIndex(int direction) const;
  // Per item, the target it was made from (an item may be the target's "cursorposition").
  std::vector<platform::Ref<platform::Node>> item_targets_;
};

}  // namespace OTTUtils_1_0
