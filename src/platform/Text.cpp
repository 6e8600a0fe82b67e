#include "platform/Text.h"

#include "platform/Node.h"

namespace platform {

void Text::Draw(DrawContext& context) {
  if (text.empty()) return;
  const TextRequest request{text, fontSize, alignment, wrap};
  const Rect local = node()->LocalRect();
  const Color fill = EffectiveColor();
  if (outlineWidth > 0 && outlineColor.a > 0) {
    // The text's own alpha fades its outline with it.
    Color edge = outlineColor;
    edge.a *= fill.a;
    const float w = outlineWidth;
    static constexpr float kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto& d : kRing)
      context.DrawText(*node(), request, {local.x + d[0] * w, local.y + d[1] * w, local.width, local.height}, edge);
  }
  context.DrawText(*node(), request, local, fill);
}

}  // namespace platform
