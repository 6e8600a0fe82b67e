#pragma once
// YHXY_Controller: pages through the user agreement inside its mask. Up and Down move the text
// a page at a time between the top (y = 0) and the last page; hiding the panel rewinds it. The
// last page is the fixed limit, or the offset of the text's own last page where the scene data
// says it is nearer (an agreement shorter than the longest one).

#include "platform/Component.h"
#include "platform/Node.h"

class YHXY_Controller : public platform::ComponentOf<YHXY_Controller> {
 public:
  static constexpr float kPage = 720;
  static constexpr float kLastPage = 16939;

  std::string TypeName() const override { return "YHXY_Controller"; }

  platform::Ref<platform::Node> xieyi_text;
  float _last_page = kLastPage;

  // One frame's keys; both may act in the same frame, Up first.
  void Step(bool up, bool down);

  BOOST_DESCRIBE_CLASS(YHXY_Controller, (), (xieyi_text, _last_page), (), ())

 protected:
  void Update() override;
  void OnDisable() override;
};
