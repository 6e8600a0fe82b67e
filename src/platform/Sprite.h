#pragma once
// Sprite: a rectangle of a texture, the unit images are drawn from.

#include <memory>
#include <string>

#include "platform/Math.h"
#include "platform/Texture.h"

namespace platform {

class Sprite {
 public:
  Sprite(std::shared_ptr<Texture> texture, Rect rect, std::string name)
      : texture_(std::move(texture)), rect_(rect), name_(std::move(name)) {}
  // The whole texture.
  static std::shared_ptr<Sprite> Of(std::shared_ptr<Texture> texture);

  const std::shared_ptr<Texture>& texture() const { return texture_; }
  // Pixels of the texture, origin top-left as decoded.
  Rect rect() const { return rect_; }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<Texture> texture_;
  Rect rect_;
  std::string name_;
};

}  // namespace platform
