#pragma once
// Cursor: the on-screen pointer of remote mode. It mirrors its graphic so that it always points
// into the screen near the right and bottom edges, and leaves a short click effect where it
// stands when OK is released.
//
// The cursor node stands on the emulated pointer, which the navigators keep at the focused
// control's centre, where its label usually is. With `_beside_focus` the pointer graphic's holder
// is moved each frame so that the arrow's tip stands `_tip_offset` from the focused control's
// bottom-right corner: the arrow points at the control from outside and hides none of its text.
// The mirroring then judges the moved graphic, so near the right or bottom edge it turns back
// into the screen from the same corner.

#include "platform/Canvas.h"
#include "platform/Component.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class Cursor : public platform::ComponentOf<Cursor> {
 public:
  // How long one click effect stays before it is removed.
  static constexpr float kClickEffectSeconds = 1;

  platform::Ref<platform::Node> _pointer;
  platform::Ref<platform::Node> _check_point;
  platform::Ref<platform::Node> _click_effect;
  platform::Ref<platform::Canvas> _canvas;
  bool _beside_focus = false;
  platform::Vec2 _tip_offset{0, 0};  // screen pixels from the focused control's bottom-right corner

  std::string TypeName() const override { return "Cursor"; }
  void ShowClick();
  // The mirroring step; public so tests can run it without a frame.
  void Mirror();
  // Moves the graphic's holder beside the focused control (or back onto the pointer).
  void FollowFocus();

  BOOST_DESCRIBE_CLASS(Cursor, (), (_pointer, _check_point, _click_effect, _beside_focus, _tip_offset, ShowClick), (), ())

 protected:
  void Start() override;
  void LateUpdate() override {
    FollowFocus();
    Mirror();
  }
};

}  // namespace OTTUtils_1_0
