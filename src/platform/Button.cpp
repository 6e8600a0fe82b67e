/*
 * Pointer events set the hovered and pressed flags, state() ranks them against interactability and
 * selection, and LateUpdate writes the matching colour to the target graphic each time it runs.
 * Clicks and submits both end in onClick, provided the button is interactable at that moment.
 */
#include "platform/Button.h"

#include "platform/EventSystem.h"
#include "platform/Node.h"

namespace platform {

Graphic* Button::Target() const {
  if (Graphic* g = targetGraphic.get()) return g;
  return GetComponent<Graphic>();
}

SelectionState Button::state() const {
  // The order is the priority: a button that is both pressed and hovered reports Pressed, and a
  // disabled one hides both flags.
  if (!IsInteractable()) return SelectionState::Disabled;
  if (pressed_) return SelectionState::Pressed;
  if (hovered_) return SelectionState::Highlighted;
  EventSystem* es = EventSystem::current();
  if (es && es->currentSelectedGameObject() == node()) return SelectionState::Selected;
  return SelectionState::Normal;
}

void Button::LateUpdate() {
  Graphic* g = Target();
  if (!g) return;
  switch (state()) {
    case SelectionState::Normal: g->stateTint = colors.normalColor; break;
    case SelectionState::Highlighted: g->stateTint = colors.highlightedColor; break;
    case SelectionState::Pressed: g->stateTint = colors.pressedColor; break;
    case SelectionState::Selected: g->stateTint = colors.selectedColor; break;
    case SelectionState::Disabled: g->stateTint = colors.disabledColor; break;
  }
}

void Button::OnDisable() {
  // Both flags are dropped here so that a button enabled again does not come back highlighted or
  // pressed.
  hovered_ = pressed_ = false;
  if (Graphic* g = Target()) g->stateTint = colors.normalColor;
}

void Button::OnPointerEnter(const PointerEventData&) { hovered_ = true; }
void Button::OnPointerExit(const PointerEventData&) { hovered_ = false; }
void Button::OnPointerDown(const PointerEventData&) {
  if (IsInteractable()) pressed_ = true;
}
// Clears without checking IsInteractable, so a button made non-interactable during a press does
// not stay pressed.
void Button::OnPointerUp(const PointerEventData&) { pressed_ = false; }

void Button::OnPointerClick(const PointerEventData&) {
  if (IsInteractable()) onClick.Invoke();
}

void Button::OnSubmit() {
  if (IsInteractable()) onClick.Invoke();
}

}  // namespace platform
