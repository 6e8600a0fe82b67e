/*
 * Tests a local point against the node's whole rectangle; without a node nothing is hit.
 */
#include "platform/Graphic.h"

#include "platform/Node.h"

namespace platform {

bool Graphic::HitTest(Vec2 local) const { return node() && node()->LocalRect().Contains(local); }

}  // namespace platform
