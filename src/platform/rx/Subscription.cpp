#include "platform/rx/Subscription.h"

#include "platform/Node.h"

namespace platform::rx {

const Subscription& Subscription::AddTo(Node* node) const {
  if (!node || !node->IsAlive()) {
    Dispose();
    return *this;
  }
  Subscription self = *this;
  node->OnDestroyed([self] { self.Dispose(); });
  return *this;
}

}  // namespace platform::rx
