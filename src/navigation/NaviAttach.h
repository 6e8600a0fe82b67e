#pragma once
// NaviAttach: for scenes made of scene data only (demos, test scenes) — attaches the navigator on
// its node to the input hub when it starts and takes it off again when destroyed. Screens with
// code of their own attach their navigators themselves.

#include "platform/Component.h"

namespace OTTUtils_1_0 {

class NaviAttach : public platform::ComponentOf<NaviAttach> {
 public:
  int _priority = 0;

  std::string TypeName() const override { return "NaviAttach"; }

  BOOST_DESCRIBE_CLASS(NaviAttach, (), (_priority), (), ())

 protected:
  void Start() override;
  void OnDestroy() override;
};

}  // namespace OTTUtils_1_0
