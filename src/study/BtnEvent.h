#pragma once
// BtnEvent: the button of one card of the selection screen. It takes the pointer's enter, leave
// and click from the event system like any other pointer handler (the emulated pointer of the
// remote and the real mouse alike) and reports them to the screen six levels up; its node is
// named with the card's position.

#include <boost/describe.hpp>
#include <string>

#include "platform/Component.h"
#include "platform/PointerEvents.h"

class XK_Controller;

namespace RootScene {

class BtnEvent : public platform::ComponentOf<BtnEvent>,
                 public platform::IPointerEnterHandler,
                 public platform::IPointerExitHandler,
                 public platform::IPointerClickHandler {
 public:
  static constexpr const char* kReadingScreenName = "读卡界面";
  std::string TypeName() const override { return "BtnEvent"; }

  void PointEnterEvent();
  void PointExitEvent();
  void PointClickEvent();

  void OnPointerEnter(const platform::PointerEventData&) override { PointEnterEvent(); }
  void OnPointerExit(const platform::PointerEventData&) override { PointExitEvent(); }
  void OnPointerClick(const platform::PointerEventData&) override { PointClickEvent(); }

  BOOST_DESCRIBE_CLASS(BtnEvent, (), (PointEnterEvent, PointExitEvent, PointClickEvent), (), ())

 protected:
  void Start() override;

 private:
  int Position() const;
  platform::Ref<XK_Controller> xk_;
};

}  // namespace RootScene
