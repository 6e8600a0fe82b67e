/*
 * Ties a subscription to a node: destroying the node disposes it, and ending earlier removes the
 * listener if the Ref still finds the node.
 */
#include "platform/rx/Subscription.h"

#include "platform/Node.h"

namespace platform::rx {

const Subscription& Subscription::AddTo(Node* node) const {
  if (!node || !node->IsAlive()) {
    Dispose();
    return *this;
  }
  if (IsDisposed()) return *this;
  Subscription self = *this;
  Node::ListenerId id = node->OnDestroyed([self] { self.Dispose(); });
  Ref<Node> owner(node);
  OnDispose([owner, id] {
    if (Node* n = owner.get()) n->RemoveOnDestroyed(id);
  });
  return *this;
}

}  // namespace platform::rx
