#pragma once
// Text: a label in the built-in Chinese font (it covers Latin too), placed in the node's
// rectangle by its alignment. Rendered text is cached by the renderer, so an unchanged label
// costs one texture copy per frame.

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

  std::string TypeName() const override { return "Text"; }
  void Draw(DrawContext& context) override;
  // Bindable from scene data: a button that changes a caption needs no code of its own.
  void SetText(const std::string& value) { text = value; }

  BOOST_DESCRIBE_CLASS(Text, (Graphic), (text, fontSize, alignment, wrap, SetText), (), ())
};

}  // namespace platform
