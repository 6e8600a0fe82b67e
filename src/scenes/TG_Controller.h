#pragma once
// TG_Controller: the reading screen's announcement ticker. The text crosses its mask right to
// left at a steady speed and starts over from the right once it has gone out on the left.

#include "platform/Component.h"
#include "platform/Node.h"

class TG_Controller : public platform::ComponentOf<TG_Controller> {
 public:
  static constexpr float kSpeed = 45;      // units per second
  static constexpr float kLeftEnd = -1800;  // past this the text has left the mask
  static constexpr platform::Vec2 kRestart{1573, 5};

  std::string TypeName() const override { return "TG_Controller"; }

  platform::Ref<platform::Node> tonggao_text;

  // One step of `dt` seconds; Update runs it with the frame time.
  void Advance(float dt);

  BOOST_DESCRIBE_CLASS(TG_Controller, (), (tonggao_text), (), ())

 protected:
  void Update() override;
};
