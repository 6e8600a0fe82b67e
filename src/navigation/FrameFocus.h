#pragma once
// FrameFocus: a focus frame made from a template under its own node, hidden at first and
// shown or hidden by UI events bound in scene data.

#include "platform/Component.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class FrameFocus : public platform::ComponentOf<FrameFocus> {
 public:
  platform::Ref<platform::Node> _prefab;
  platform::Ref<platform::Node> _go;

  std::string TypeName() const override { return "FrameFocus"; }
  bool GetShow() const;
  void SetShow(bool show);
  // Bindable forms for scene events.
  void ShowFrame() { SetShow(true); }
  void HideFrame() { SetShow(false); }

  BOOST_DESCRIBE_CLASS(FrameFocus, (), (_prefab, ShowFrame, HideFrame), (), ())

 protected:
  void Start() override;
};

}  // namespace OTTUtils_1_0
