#pragma once
// BtnEvent: the button of one card of the selection screen. It reports the emulated pointer's
// enter, leave and click to the screen six levels up; its node is named with the card's position.

#include <boost/describe.hpp>
#include <string>

#include "platform/Component.h"

class XK_Controller;

namespace RootScene {

class BtnEvent : public platform::ComponentOf<BtnEvent> {
 public:
  static constexpr const char* kReadingScreenPath = "subviews/读卡界面";
  std::string TypeName() const override { return "BtnEvent"; }

  void PointEnterEvent();
  void PointExitEvent();
  void PointClickEvent();

  // The card position of the last click: where the reading screen is to start.
  static inline int s_chosen_position = -1;

  BOOST_DESCRIBE_CLASS(BtnEvent, (), (PointEnterEvent, PointExitEvent, PointClickEvent), (), ())

 protected:
  void Start() override;

 private:
  int Position() const;
  platform::Ref<XK_Controller> xk_;
};

}  // namespace RootScene
