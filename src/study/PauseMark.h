#pragma once
// PauseMark: shows a node of the reading screen while automatic play is paused. Without it a
// paused screen looks exactly like a running one, and a child cannot tell why nothing turns.

#include "platform/Component.h"
#include "platform/Node.h"

namespace RootScene {

class DK_Controller;

class PauseMark : public platform::ComponentOf<PauseMark> {
 public:
  platform::Ref<DK_Controller> dk;
  platform::Ref<platform::Node> mark;

  std::string TypeName() const override { return "PauseMark"; }

  BOOST_DESCRIBE_CLASS(PauseMark, (), (dk, mark), (), ())

 protected:
  void LateUpdate() override;
  void OnDisable() override;
};

}  // namespace RootScene
