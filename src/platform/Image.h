#pragma once
// Image: a sprite (or a plain colour when there is none) stretched over the node's rectangle,
// tinted by its colour. A filled image shows only part of itself — a progress bar's fill —
// cut horizontally or vertically from the chosen origin. It draws with its material (null: the
// plain sprite shader); UI images take no property blocks, so an image that needs values of its
// own needs a material of its own.

#include <memory>

#include "platform/Graphic.h"
#include "platform/Material.h"
#include "platform/Sprite.h"

namespace platform {

enum class ImageType { Simple, Filled };
enum class FillMethod { Horizontal, Vertical };
BOOST_DESCRIBE_ENUM(ImageType, Simple, Filled)
BOOST_DESCRIBE_ENUM(FillMethod, Horizontal, Vertical)

class Image : public ComponentOf<Image, Graphic> {
 public:
  std::shared_ptr<Sprite> sprite;
  ImageType type = ImageType::Simple;
  FillMethod fillMethod = FillMethod::Horizontal;
  // 0: fill from the left (horizontal) or bottom (vertical); 1: from the right or top.
  int fillOrigin = 0;
  float fillAmount = 1;
  std::shared_ptr<Material> material;

  std::string TypeName() const override { return "Image"; }
  void Draw(DrawContext& context) override;
  bool HitTest(Vec2 local) const override;
  // The part of the local rectangle that is shown, and the matching part of the sprite (0..1).
  void VisiblePart(Rect& local, Rect& uv) const;

  BOOST_DESCRIBE_CLASS(Image, (Graphic), (sprite, type, fillMethod, fillOrigin, fillAmount, material), (), ())
};

}  // namespace platform
