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
    context.DrawOutlinedText(*node(), request, local, fill, edge, outlineWidth);
    return;
  }
  context.DrawText(*node(), request, local, fill);
}

}  // namespace platform
