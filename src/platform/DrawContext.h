#pragma once
// DrawContext: what a graphic may ask of the renderer while it is drawn. Coordinates are a
// node's local rectangle space; the context knows the node-to-screen transform and the clip.

#include <memory>
#include <string>

#include "platform/Math.h"

namespace platform {

class Node;
class Sprite;
struct MaterialUse;
class Texture;

enum class TextAnchor {
  UpperLeft, UpperCenter, UpperRight,
  MiddleLeft, MiddleCenter, MiddleRight,
  LowerLeft, LowerCenter, LowerRight,
};

struct TextRequest {
  std::string text;
  int fontSize = 32;
  TextAnchor alignment = TextAnchor::MiddleCenter;
  bool wrap = false;  // break lines at the rectangle's width
};

class DrawContext {
 public:
  virtual ~DrawContext() = default;
  // Draws the pixels `source` of a texture (top-left origin, as decoded) into `local`, a rectangle
  // in the node's space; a null texture fills the rectangle with the colour.
  virtual void DrawTexture(const Node& node, const Texture* texture, Rect local, Rect source, Color color) = 0;
  // The same, drawn with a material; a context without material effects draws it plainly.
  virtual void DrawTextureWithMaterial(const Node& node, const Texture* texture, Rect local, Rect source, Color color,
                                       const MaterialUse& /*material*/) {
    DrawTexture(node, texture, local, source, color);
  }
  virtual void DrawText(const Node& node, const TextRequest& text, Rect local, Color color) = 0;
  // Text in `fill` over an edge of `edge` reaching `width` units beyond its glyphs: the text
  // drawn in the edge colour at the eight points around it, then in its own on top. A context
  // may give the same pixels its own, cheaper way.
  virtual void DrawOutlinedText(const Node& node, const TextRequest& text, Rect local, Color fill, Color edge,
                                float width) {
    static constexpr float kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto& d : kRing)
      DrawText(node, text, {local.x + d[0] * width, local.y + d[1] * width, local.width, local.height}, edge);
    DrawText(node, text, local, fill);
  }
};

}  // namespace platform
