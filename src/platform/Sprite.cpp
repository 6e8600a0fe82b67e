/*
 * Wraps a whole texture as one sprite, reading its size and name before the pointer is moved away.
 */
#include "platform/Sprite.h"

namespace platform {

std::shared_ptr<Sprite> Sprite::Of(std::shared_ptr<Texture> texture) {
  if (!texture) return nullptr;
  Rect r{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
  std::string name = texture->name();
  return std::make_shared<Sprite>(std::move(texture), r, std::move(name));
}

}  // namespace platform
