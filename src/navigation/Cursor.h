#pragma once
// Cursor: the on-screen pointer of remote mode. It mirrors its graphic so that it always points
// into the screen near the right and bottom edges, and leaves a short click effect where it
// stands when OK is released.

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

  std::string TypeName() const override { return "Cursor"; }
  void ShowClick();
  // The mirroring step; public so tests can run it without a frame.
  void Mirror();

  BOOST_DESCRIBE_CLASS(Cursor, (), (_pointer, _check_point, _click_effect, ShowClick), (), ())

 protected:
  void Start() override;
  void LateUpdate() override { Mirror(); }
};

}  // namespace OTTUtils_1_0
