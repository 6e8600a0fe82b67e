/*
 * Looks up named drawing values and reports an unset name as empty instead of inventing a default.
 * MaterialUse decides name by name, asking the block first and then the material, so a block can
 * override one value and leave the rest alone. Either pointer may be null.
 */
#include "platform/Material.h"

namespace platform {

std::optional<Color> MaterialProperties::FindColor(const std::string& name) const {
  auto it = colors_.find(name);
  return it == colors_.end() ? std::nullopt : std::optional<Color>(it->second);
}

std::optional<float> MaterialProperties::FindFloat(const std::string& name) const {
  auto it = floats_.find(name);
  return it == floats_.end() ? std::nullopt : std::optional<float>(it->second);
}

std::shared_ptr<Texture> MaterialProperties::FindTexture(const std::string& name) const {
  auto it = textures_.find(name);
  // A texture stored as null reads like an unset one; HasTexture tells them apart.
  return it == textures_.end() ? nullptr : it->second;
}

void MaterialProperties::Clear() {
  colors_.clear();
  floats_.clear();
  textures_.clear();
}

std::optional<Color> MaterialUse::FindColor(const std::string& name) const {
  if (block)
    if (auto c = block->FindColor(name)) return c;
  return material ? material->FindColor(name) : std::nullopt;
}

std::optional<float> MaterialUse::FindFloat(const std::string& name) const {
  if (block)
    if (auto f = block->FindFloat(name)) return f;
  return material ? material->FindFloat(name) : std::nullopt;
}

}  // namespace platform
