/*
 * Keeps one table of component types by scene name, filled with the platform's controls on the
 * first call to Instance. Later Register calls add entries or replace the one with the same name.
 */
#include "platform/scene/ComponentRegistry.h"

#include "platform/Animator.h"
#include "platform/AudioSource.h"
#include "platform/Button.h"
#include "platform/Camera.h"
#include "platform/Canvas.h"
#include "platform/EventSystem.h"
#include "platform/GridLayout.h"
#include "platform/Image.h"
#include "platform/InputModule.h"
#include "platform/Mask.h"
#include "platform/RawImage.h"
#include "platform/ScrollRect.h"
#include "platform/SpriteRenderer.h"
#include "platform/Text.h"

namespace platform::scene {

ComponentRegistry& ComponentRegistry::Instance() {
  static ComponentRegistry registry;
  return registry;
}

ComponentRegistry::ComponentRegistry() {
  Register<Canvas>("Canvas");
  Register<Camera>("Camera");
  Register<Image>("Image");
  Register<RawImage>("RawImage");
  Register<SpriteRenderer>("SpriteRenderer");
  Register<Text>("Text");
  Register<Mask>("Mask");
  Register<GridLayout>("GridLayout");
  Register<Button>("Button");
  Register<ScrollRect>("ScrollRect");
  Register<Animator>("Animator");
  Register<AudioSource>("AudioSource");
  Register<EventSystem>("EventSystem");
  Register<InputModule>("InputModule");
}

const ComponentType* ComponentRegistry::Find(const std::string& name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : &it->second;
}

// Asks each entry for its component on the same node and counts a match only when that is this
// very object. A match whose name equals TypeName() wins at once; otherwise the last match in name
// order is returned. A component without a node gives nullptr.
const ComponentType* ComponentRegistry::TypeOf(Component& component) const {
  const ComponentType* found = nullptr;
  for (auto& [name, type] : types_) {
    Node* n = component.node();
    if (n && type.find(*n) == &component) {
      if (component.TypeName() == name) return &type;
      found = &type;
    }
  }
  return found;
}

}  // namespace platform::scene
