/*
 * Makes the outline component known to the registry, under the name "Sprites_Stroke" that scene
 * files use.
 */
#include "utilities/ShaderComponents.h"

#include "platform/scene/ComponentRegistry.h"
#include "utilities/Sprites_Stroke.h"

namespace CommonShaders_1_0 {

void ShaderComponents::Register() {
  platform::scene::ComponentRegistry::Instance().Register<Sprites_Stroke>("Sprites_Stroke");
}

}  // namespace CommonShaders_1_0
