#pragma once
// SceneTemplates: keeps a scene's templates (detached node trees, never live) for as long as the
// scene root lives; references to them are ordinary node references.

#include <memory>
#include <vector>

#include "platform/Component.h"
#include "platform/Node.h"

namespace platform::scene {

class SceneTemplates : public Component {
 public:
  std::string TypeName() const override { return "SceneTemplates"; }
  Node* Add(std::unique_ptr<Node> node) {
    templates_.push_back(std::move(node));
    return templates_.back().get();
  }
  size_t count() const { return templates_.size(); }

 private:
  std::vector<std::unique_ptr<Node>> templates_;
};

}  // namespace platform::scene
