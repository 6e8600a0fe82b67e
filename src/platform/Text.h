#pragma once
// Text: a label in the built-in Chinese font (it covers Latin too), placed in the node's
// rectangle by its alignment. Rendered text is cached by the renderer, so an unchanged label
// costs one texture copy per frame.
// An outline (outlineWidth > 0 and a visible outlineColor) draws the same cached glyphs in the
// outline colour around the text before the text itself: light text on a light background
// then reads from across a room. It costs eight more copies of the cached text.

#include "platform/Graphic.h"

namespace platform {

BOOST_DESCRIBE_ENUM(TextAnchor, UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight,
                    LowerLeft, LowerCenter, LowerRight)

class Text : public ComponentOf<Text, Graphic> {
 public:
  Text() { raycastTarget = false; }
  std::string text;
  int fontSize = 32;
  TextAnchor alignment = TextAnchor::MiddleCenter;
  bool wrap = false;
  Color outlineColor = Color::Clear();
  float outlineWidth = 0;  // pixels of the node's space

  std::string TypeName() const override { return "Text"; }
  void Draw(DrawContext& context) override;
  // Bindable from scene data: a button that changes a caption needs no code of its own.
  void SetText(const std::string& value) { text = value; }

  BOOST_DESCRIBE_CLASS(Text, (Graphic), (text, fontSize, alignment, wrap, outlineColor, outlineWidth, SetText), (), ())
};

}  // namespace platform
