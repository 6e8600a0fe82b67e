#include "study/PauseMark.h"

#include "study/DK_Controller.h"

namespace RootScene {

void PauseMark::LateUpdate() {
  platform::Node* m = mark.get();
  DK_Controller* d = dk.get();
  if (!m || !d) return;
  // A pause set in automatic mode stays set through manual mode, where nothing is paused.
  const bool paused = d->switchPower == DK_Controller::SwitchPower::zidong && d->is_stop;
  if (m->activeSelf() != paused) m->SetActive(paused);
}

void PauseMark::OnDisable() {
  if (platform::Node* m = mark.get()) m->SetActive(false);
}

}  // namespace RootScene
