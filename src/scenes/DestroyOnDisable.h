#pragma once
// DestroyOnDisable: ties a subscription to a panel's visibility. The node it sits on destroys
// itself as soon as it is disabled (it or a parent hidden), ending what was bound to it.

#include "platform/Component.h"
#include "platform/Node.h"
#include "platform/rx/Subscription.h"

class DestroyOnDisable : public platform::ComponentOf<DestroyOnDisable> {
 public:
  std::string TypeName() const override { return "DestroyOnDisable"; }

  // A new empty child of `parent` carrying the component; returns the node.
  static platform::Node* Create(platform::Node* parent);

  // Ended when the node goes.
  platform::rx::Subscription bound;

  BOOST_DESCRIBE_CLASS(DestroyOnDisable, (), (), (), ())

 protected:
  void OnDisable() override;
  void OnDestroy() override;
};
