#pragma once
// FocusMark: the one focus style of the application, drawn over whatever control the pointer is
// on (with the remote, the navigators keep the emulated pointer on their focused item, so this
// is the remote's focus): a bright frame around the control and a slight scale-up, both eased
// in over a tenth of a second. A child on the sofa cannot follow a small arrow alone.
// It lives on a node of the top-most canvas, anchored at the screen's bottom-left corner.

#include <array>

#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class FocusMark : public platform::ComponentOf<FocusMark> {
 public:
  platform::Color color{1.0f, 0.84f, 0.0f, 1.0f};
  float thickness = 10;
  float gap = 4;           // between the control's edge and the frame
  float scaleUp = 1.06f;   // the focused control's scale, relative to its own
  float easeSeconds = 0.1f;

  std::string TypeName() const override { return "FocusMark"; }
  platform::Node* marked() const { return marked_.get(); }

  BOOST_DESCRIBE_CLASS(FocusMark, (), (color, thickness, gap, scaleUp, easeSeconds), (), ())

 protected:
  void Awake() override;
  void LateUpdate() override;
  void OnDisable() override;

 private:
  void Release();
  void PlaceFrame(float eased);

  std::array<platform::Ref<platform::Node>, 4> bars_;
  platform::Ref<platform::Node> marked_;
  platform::Vec3 base_scale_{1, 1, 1};
  float progress_ = 0;
};

}  // namespace OTTUtils_1_0
