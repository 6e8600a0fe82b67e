#pragma once
// RawImage: a texture shown as it is (a background, a downloaded QR code), with a uv rectangle
// for showing part of it and a tint.

#include <memory>

#include "platform/Graphic.h"
#include "platform/Texture.h"

namespace platform {

class RawImage : public ComponentOf<RawImage, Graphic> {
 public:
  std::shared_ptr<Texture> texture;
  Rect uvRect{0, 0, 1, 1};

  std::string TypeName() const override { return "RawImage"; }
  void Draw(DrawContext& context) override;
  bool Drawn() const override { return texture && Graphic::Drawn(); }

  BOOST_DESCRIBE_CLASS(RawImage, (Graphic), (texture, uvRect), (), ())
};

}  // namespace platform
