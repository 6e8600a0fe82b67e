#pragma once
// NaviNeighbours: explicit neighbours of one item of a dynamic navigator, for the directions
// where the cone rule picks the wrong item because of how the screen is laid out (a menu above
// a long scrolled strip, say). A neighbour that is the item itself keeps the focus in place;
// an empty neighbour, or one that is not among the navigator's items, leaves the direction to
// the cone rule.

#include "platform/Component.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

class NaviNeighbours : public platform::ComponentOf<NaviNeighbours> {
 public:
  platform::Ref<platform::Node> up;
  platform::Ref<platform::Node> down;
  platform::Ref<platform::Node> previous;
  platform::Ref<platform::Node> next;

  std::string TypeName() const override { return "NaviNeighbours"; }
  // Direction as the dynamic navigator numbers them: 0 Up, 1 Down, 2 Previous, 3 Next.
  platform::Node* For(int direction) const {
    switch (direction) {
      case 0: return up.get();
      case 1: return down.get();
      case 2: return previous.get();
      case 3: return next.get();
      default: return nullptr;
    }
  }

  BOOST_DESCRIBE_CLASS(NaviNeighbours, (), (up, down, previous, next), (), ())
};

}  // namespace OTTUtils_1_0
