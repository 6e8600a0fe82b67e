#pragma once
// Button: a clickable control. It tints its target graphic by state (normal, highlighted under
// the pointer, pressed, selected by key navigation, disabled when not interactable) and raises
// onClick on a click — or on Return while selected, when the event system navigates by itself.

#include "platform/Component.h"
#include "platform/Event.h"
#include "platform/Graphic.h"
#include "platform/PointerEvents.h"

namespace platform {

struct ColorBlock {
  Color normalColor = Color::White();
  Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1};
  Color selectedColor{0.96f, 0.96f, 0.96f, 1};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
};
BOOST_DESCRIBE_STRUCT(ColorBlock, (), (normalColor, highlightedColor, pressedColor, selectedColor, disabledColor))

enum class SelectionState { Normal, Highlighted, Pressed, Selected, Disabled };

class Button : public ComponentOf<Button>,
               public IPointerEnterHandler,
               public IPointerExitHandler,
               public IPointerDownHandler,
               public IPointerUpHandler,
               public IPointerClickHandler,
               public ISubmitHandler {
 public:
  bool interactable = true;
  ColorBlock colors;
  // Null: the graphic on the button's own node.
  Ref<Graphic> targetGraphic;
  Event<> onClick;

  std::string TypeName() const override { return "Button"; }
  SelectionState state() const;
  bool IsInteractable() const { return interactable && isActiveAndEnabled(); }

  void OnPointerEnter(const PointerEventData&) override;
  void OnPointerExit(const PointerEventData&) override;
  void OnPointerDown(const PointerEventData&) override;
  void OnPointerUp(const PointerEventData&) override;
  void OnPointerClick(const PointerEventData&) override;
  void OnSubmit() override;

  BOOST_DESCRIBE_CLASS(Button, (), (interactable, colors, targetGraphic, onClick), (), ())

 protected:
  void LateUpdate() override;
  void OnDisable() override;

 private:
  Graphic* Target() const;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace platform
