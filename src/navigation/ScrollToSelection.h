#pragma once
// ScrollToSelection: scrolls a horizontal strip so that the item that has just taken the
// remote's focus glides to the middle of the viewport. The scroll area's first child is the
// viewport, whose first child is the strip; both have their origin at the left edge.

#include "navigation/MultiInputHelper.h"
#include "platform/Component.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class ScrollToSelection : public platform::ComponentOf<ScrollToSelection> {
 public:
  float scrollSpeed = 20;
  int cur_sel = -1;
  bool moving = false;
  platform::Ref<MultiInputHelper> _mih;
  platform::Ref<platform::Node> _container;
  platform::Ref<platform::Node> _content;

  std::string TypeName() const override { return "ScrollToSelection"; }
  // The offset that centres child x of a strip Wc wide in a viewport W wide, kept in the strip.
  static float TargetOffset(float x, float W, float Wc);
  // Bindable: select a strip child and start scrolling to it.
  void Select(int index) {
    cur_sel = index;
    moving = true;
  }
  // One frame of scrolling over `dt` seconds; public so tests can drive it.
  void Step(float dt);

  BOOST_DESCRIBE_CLASS(ScrollToSelection, (), (scrollSpeed, Select), (), ())

 protected:
  void Start() override;
  void Update() override;
};

}  // namespace OTTUtils_1_0
