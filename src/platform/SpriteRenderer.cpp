/*
 * Scales a sprite's pixel rectangle into node-space bounds and draws it there, passing the
 * property block only when it holds values.
 */
#include "platform/SpriteRenderer.h"

#include "platform/Node.h"

namespace platform {

Rect SpriteRenderer::LocalBounds() const {
  if (!sprite) return {};
  Rect r = sprite->rect();
  float ppu = sprite->pixelsPerUnit();
  Vec2 pivot = sprite->pivotPixels();
  // A 200 by 100 sprite at 100 pixels per unit with a centred pivot gives {-1, -0.5, 2, 1}.
  return {-pivot.x / ppu, -pivot.y / ppu, r.width / ppu, r.height / ppu};
}

void SpriteRenderer::Draw(DrawContext& context) {
  if (!sprite || !sprite->texture()) return;
  MaterialUse use{material.get(), block_.isEmpty() ? nullptr : &block_};
  context.DrawTextureWithMaterial(*node(), sprite->texture().get(), LocalBounds(), sprite->rect(), EffectiveColor(),
                                  use);
}

}  // namespace platform
