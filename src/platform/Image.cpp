/*
 * Works out the shown part of the image once, in VisiblePart, for both drawing and hit testing, so
 * the cut-off part of a filled image takes no pointer hits.
 */
#include "platform/Image.h"

#include <algorithm>

#include "platform/Node.h"

namespace platform {

void Image::VisiblePart(Rect& local, Rect& uv) const {
  local = node()->LocalRect();
  uv = {0, 0, 1, 1};
  if (type != ImageType::Filled) return;
  float f = std::clamp(fillAmount, 0.0f, 1.0f);
  if (fillMethod == FillMethod::Horizontal) {
    // At width 200, fillAmount 0.25 and origin 1, cut is 150: x moves by 150, width becomes 50,
    // and uv runs from 0.75 to 1.
    float cut = local.width * (1 - f);
    if (fillOrigin == 1) local.x += cut;
    local.width -= cut;
    if (fillOrigin == 1) uv.x = 1 - f;
    uv.width = f;
  } else {
    float cut = local.height * (1 - f);
    if (fillOrigin == 1) local.y += cut;
    local.height -= cut;
    if (fillOrigin == 1) uv.y = 1 - f;
    uv.height = f;
  }
}

void Image::Draw(DrawContext& context) {
  Rect local, uv;
  VisiblePart(local, uv);
  if (local.width <= 0 || local.height <= 0) return;
  Rect source;
  if (sprite) {
    // uv has y up; sprite pixels have y down.
    Rect r = sprite->rect();
    // For the top quarter uv.y is 0.75 and uv.height 0.25, so the source starts at the sprite's
    // first row.
    source = {r.x + uv.x * r.width, r.y + (1 - uv.y - uv.height) * r.height, uv.width * r.width,
              uv.height * r.height};
  }
  const Texture* texture = sprite ? sprite->texture().get() : nullptr;
  if (material) context.DrawTextureWithMaterial(*node(), texture, local, source, EffectiveColor(), {material.get()});
  else context.DrawTexture(*node(), texture, local, source, EffectiveColor());
}

bool Image::HitTest(Vec2 local) const {
  Rect shown, uv;
  VisiblePart(shown, uv);
  return shown.Contains(local);
}

}  // namespace platform
