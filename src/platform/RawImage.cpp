#include "platform/RawImage.h"

#include "platform/Node.h"

namespace platform {

void RawImage::Draw(DrawContext& context) {
  // Without a texture a raw image draws nothing (an image would draw its colour).
  if (!texture) return;
  float w = static_cast<float>(texture->width()), h = static_cast<float>(texture->height());
  Rect source{uvRect.x * w, (1 - uvRect.y - uvRect.height) * h, uvRect.width * w, uvRect.height * h};
  context.DrawTexture(*node(), texture.get(), node()->LocalRect(), source, EffectiveColor());
}

}  // namespace platform
