/*
 * Draws a non-empty label into its node's local rectangle, in its effective colour.
 */
#include "platform/Text.h"

#include "platform/Node.h"

namespace platform {

void Text::Draw(DrawContext& context) {
  if (text.empty()) return;
  context.DrawText(*node(), {text, fontSize, alignment, wrap}, node()->LocalRect(), EffectiveColor());
}

}  // namespace platform
