#pragma once
// Sprite: a rectangle of a texture, the unit images are drawn from. A sprite cut from a larger
// texture (an atlas) draws only its own rectangle. Drawn in the scene by a sprite renderer, it is
// placed by its pivot (normalised within its rectangle, origin bottom-left) and sized by its
// pixels-per-unit; a UI image ignores both and stretches it over the node's rectangle.

#include <memory>
#include <string>

#include "platform/Math.h"
#include "platform/Texture.h"

namespace platform {

class Sprite {
 public:
  Sprite(std::shared_ptr<Texture> texture, Rect rect, std::string name, Vec2 pivot = {0.5f, 0.5f},
         float pixelsPerUnit = 100)
      : texture_(std::move(texture)), rect_(rect), name_(std::move(name)), pivot_(pivot),
        pixels_per_unit_(pixelsPerUnit > 0 ? pixelsPerUnit : 100) {}
  // The whole texture.
  static std::shared_ptr<Sprite> Of(std::shared_ptr<Texture> texture);
  static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture> texture, Rect rect, Vec2 pivot,
                                        float pixelsPerUnit, std::string name) {
    return std::make_shared<Sprite>(std::move(texture), rect, std::move(name), pivot, pixelsPerUnit);
  }

  const std::shared_ptr<Texture>& texture() const { return texture_; }
  // Pixels of the texture, origin top-left as decoded.
  Rect rect() const { return rect_; }
  const std::string& name() const { return name_; }
  Vec2 pivot() const { return pivot_; }
  // The pivot in pixels from the rectangle's bottom-left corner.
  Vec2 pivotPixels() const { return {pivot_.x * rect_.width, pivot_.y * rect_.height}; }
  float pixelsPerUnit() const { return pixels_per_unit_; }

 private:
  std::shared_ptr<Texture> texture_;
  Rect rect_;
  std::string name_;
  Vec2 pivot_{0.5f, 0.5f};
  float pixels_per_unit_ = 100;
};

}  // namespace platform
