#pragma once
// DummyNavi: a navigator that navigates nothing. On top of the hub's stack it hides the cursor
// and keeps OK from pressing, so a panel without a focusable item swallows the remote.

#include "navigation/CursorNaviBase.h"

namespace OTTUtils_1_0 {

class DummyNavi : public platform::ComponentOf<DummyNavi, CursorNaviBase> {
 public:
  std::string TypeName() const override { return "DummyNavi"; }
  bool IsCursorVisible() override { return false; }

  BOOST_DESCRIBE_CLASS(DummyNavi, (), (), (), ())
};

}  // namespace OTTUtils_1_0
